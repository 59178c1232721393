// The failure message drawn on the window in the real face: wrapped with the
// face's own widths inside the margins, whatever the window's size.
#include "platform/failure_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessara {
namespace {

TEST(DrawFailureScreen, KeepsTheWrappedMessageInsideTheMarginsAtEverySize) {
  const std::string message =
      "Tessara cannot open for writing the file "
      "\"/home/someone/a/rather/long/path/that/has/no/break/in/it/at/all/tessara.ico\": "
      "Permission denied";
  const struct { int width, height; } sizes[] = {{640, 480}, {1920, 1080}, {200, 150}, {40, 30}};
  WindowFont font;
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Surface image(size.width, size.height);
    ASSERT_TRUE(DrawFailureScreen(image, font, message));
    const int margin = std::max(4, std::min(size.width, size.height) / 24);
    int lit = 0, outside = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (image.Pixel(x, y) == 0) continue;
        ++lit;
        if (x < margin || x >= size.width - margin || y < margin) ++outside;
      }
    }
    EXPECT_GT(lit, 0) << "nothing drawn";
    EXPECT_EQ(outside, 0) << "pixels left of, right of or above the margins";
  }
}

}  // namespace
}  // namespace tessara
