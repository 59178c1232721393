// The window's bold face as this machine's fontconfig and SDL2_ttf give it.
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/sdl/sdl_font.h"

namespace tessara {
namespace {

TEST(WindowFont, ChoosesABoldFaceMetricCompatibleWithTheWindowsSansSerif) {
  // fonts-liberation2 is among the program's dependencies.
  const auto face = ChooseWindowFace();
  ASSERT_TRUE(face);
  EXPECT_EQ(face->family, "Liberation Sans") << face->file;
  EXPECT_TRUE(face->bold) << face->file;
}

TEST(WindowFont, TheCaptionAtFortyEightPointsFitsInTheBand) {
  WindowFont font;
  std::string file, reason;
  const auto caption = font.Render(kCaption, kCaptionPoints, file, reason);
  ASSERT_TRUE(caption) << file << ": " << reason;
  // Drawn at (84,216) on the band (64,216)–(575,295).
  EXPECT_LE(84 + caption->width - 1, 575);
  EXPECT_LE(216 + caption->height - 1, 295);
  // 48 points at 96 dots per inch: letters some 64 pixels high, a line a little more.
  EXPECT_GE(caption->height, 64);
  int covered = 0;
  for (const std::uint8_t c : caption->coverage) covered += c > 0;
  EXPECT_GT(covered, 3000);
}

}  // namespace
}  // namespace tessara
