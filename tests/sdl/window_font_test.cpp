// The window's bold face as this machine's fontconfig and SDL2_ttf give it,
// and the closing screen's caption drawn in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "platform/sdl/sdl_font.h"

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

}  // namespace
}  // namespace tessara
