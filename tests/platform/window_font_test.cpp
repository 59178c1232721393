// The window's bold face as this machine's fontconfig and FreeType give it,
// and the closing screen's caption drawn in it.
#include "platform/window_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace tessara {
namespace {

// Whichever family fontconfig offers, the face is a bold one the program
// can read.
TEST(WindowFont, ChoosesABoldFace) {
  const auto face = ChooseWindowFace();
  ASSERT_TRUE(face) << "fontconfig offers no face";
  EXPECT_TRUE(face->bold) << face->family << " in " << face->file;
  EXPECT_EQ(::access(face->file.c_str(), R_OK), 0) << face->file;
}

// 48 points at 96 dots per inch make an em of 64 pixels. Drawn at (84,216),
// every pixel of the caption lies inside the navy band (64,216)-(575,295).
TEST(WindowFont, TheCaptionAtFortyEightPointsLiesInsideTheBand) {
  WindowFont font;
  const auto caption = font.Render("Tessara Ending", 48.0);
  ASSERT_TRUE(caption) << caption.error().file << ": " << caption.error().reason;
  const std::string file = ChooseWindowFace().value_or(FaceChoice{}).file;

  int top = caption->height, bottom = -1, left = caption->width, right = -1;
  for (int y = 0; y < caption->height; ++y) {
    for (int x = 0; x < caption->width; ++x) {
      if (caption->At(x, y) == 0) continue;
      top = std::min(top, y), bottom = std::max(bottom, y);
      left = std::min(left, x), right = std::max(right, x);
      EXPECT_TRUE(84 + x >= 64 && 84 + x <= 575 && 216 + y >= 216 && 216 + y <= 295)
          << "caption pixel at " << 84 + x << "," << 216 + y << " outside the band";
    }
  }
  ASSERT_GE(bottom, 0) << "nothing drawn";
  // From the top of the capitals to the bottom of the "g": some 0.9 em in a
  // sans-serif face, far from the 48 or 85 pixels of 36 or 64 points.
  const int inkHeight = bottom - top + 1;
  EXPECT_GE(inkHeight, 52) << file;
  EXPECT_LE(inkHeight, 68) << file;
  // Fourteen letters of a bold sans-serif face: some seven em wide.
  const int inkWidth = right - left + 1;
  EXPECT_GE(inkWidth, 330) << file;
  EXPECT_LE(inkWidth, 491) << file;
  std::cout << "[ caption ] " << file << ": " << caption->width << "x" << caption->height
            << ", ink " << inkWidth << "x" << inkHeight << " from " << left << "," << top << "\n";
}

// Rows and columns of `mask` that hold ink, or -1 for none.
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Ink InkOf(const CoverageMask& mask) {
  Ink ink;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.At(x, y) == 0) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      ink.left = ink.left < 0 ? x : std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

// Lines are stacked by the box's height, so every text at one size has
// the same box, with the baseline at the same depth in it; the wrapping
// measures with Width what Render then draws, so the two agree. Bytes that
// are not UTF-8 draw as a stand-in glyph instead of failing.
TEST(WindowFont, EveryTextHasTheLineBoxAndTheWidthItIsMeasuredAt) {
  WindowFont font;
  const auto line = font.Render("Tg", 12.0);
  ASSERT_TRUE(line) << line.error().file << ": " << line.error().reason;
  const Ink tg = InkOf(*line);
  const std::string texts[] = {".", "T", "a b", " ", "\xC3 caf\xC3\xA9 \xFF\xFE", "\xE2\x82\xAC"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto mask = font.Render(text, 12.0);
    ASSERT_TRUE(mask) << mask.error().reason;
    EXPECT_EQ(mask->height, line->height);
    EXPECT_EQ(mask->coverage.size(), static_cast<std::size_t>(mask->width * mask->height));
    EXPECT_EQ(font.Width(text, 12.0).value_or(-1), mask->width);
  }
  // A full stop sits on the baseline, low in the box where the capital T
  // ends; the T reaches up near the box's top.
  const Ink stop = InkOf(*font.Render(".", 12.0));
  const Ink capital = InkOf(*font.Render("T", 12.0));
  EXPECT_EQ(stop.bottom, capital.bottom);
  EXPECT_GT(stop.top, line->height / 2);
  EXPECT_LE(capital.top, line->height / 4);
  EXPECT_GT(tg.bottom, capital.bottom) << "the g descends below the baseline";
  // The pen starts at the box's left edge: a space before a letter moves it.
  EXPECT_GT(InkOf(*font.Render(" T", 12.0)).left, capital.left);
  // A larger size is a larger box.
  EXPECT_GT(font.Render("Tg", 18.0)->height, line->height);
}

// Closed, the font opens again on the next use, with the same result.
TEST(WindowFont, DrawsTheSameAfterItWasClosed) {
  WindowFont font;
  const auto before = font.Render("Tessara", 9.0);
  ASSERT_TRUE(before) << before.error().reason;
  font.Close();
  const auto after = font.Render("Tessara", 9.0);
  ASSERT_TRUE(after) << after.error().reason;
  EXPECT_EQ(after->width, before->width);
  EXPECT_EQ(after->coverage, before->coverage);
}

}  // namespace
}  // namespace tessara
