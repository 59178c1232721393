// The closing screen's caption on the real program reads "Tessara Ending":
// its ink on the band is the words as the window's own face renders them,
// not only some yellow of the right amount.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/window_font.h"
#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

// The caption's top-left corner and size.
constexpr int kCaptionX = 84;
constexpr int kCaptionY = 216;
constexpr double kCaptionPoints = 48.0;

// Yellow letters over navy, whose red is 0: a band pixel's red is the
// letters' coverage there. Counts the band pixels whose red differs from
// the coverage `expected` gives at (kCaptionX, kCaptionY) by more than a
// rounding step.
std::string CaptionIsTheRendering(const Image& img, const CoverageMask& expected) {
  int differ = 0;
  std::ostringstream first;
  for (int y = kBand.y0; y <= kBand.y1; ++y) {
    for (int x = kBand.x0; x <= kBand.x1; ++x) {
      const int column = x - kCaptionX, row = y - kCaptionY;
      const bool inside =
          column >= 0 && row >= 0 && column < expected.width && row < expected.height;
      const int cover = inside ? expected.At(column, row) : 0;
      if (std::abs(Red(img.At(x, y)) - cover) > 1 && differ++ < 8) {
        first << "\n  (" << x << "," << y << ") " << Hex(img.At(x, y)) << ", the face's coverage "
              << cover;
      }
    }
  }
  if (differ == 0) return {};
  return "band pixels unlike \"Tessara Ending\" in the window's face: " + std::to_string(differ) +
         first.str();
}

class CaptionTest : public XSession {};

TEST_F(CaptionTest, TheCaptionIsTessaraEndingInTheWindowsFace) {
  WindowFont font;
  const auto words = font.Render("Tessara Ending", kCaptionPoints);
  ASSERT_TRUE(words.has_value()) << words.error().file << ": " << words.error().reason;

  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());
  Click(Connection(), 900, 700, 1);
  Clock::time_point seen;
  const Image img = WaitForClosing(&seen);
  ASSERT_FALSE(img.Empty());
  ExpectClean(CaptionIsTheRendering(img, *words), img, "caption");
}

}  // namespace
}  // namespace tessara::e2e
