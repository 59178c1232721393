// How the backing image's pixels are written for the X server's visuals.
#include "platform/x11/pixel_format.h"

#include <gtest/gtest.h>

namespace tessara {
namespace {

// A 10-bit channel holds every 8-bit value so that a reader gets it back
// whether it scales back by truncating or by rounding; at 8 bits a channel
// the pixel is the backing image's own word.
TEST(PixelFormat, ChannelsOfEightBitsOrMoreGiveBackEveryValueExactly) {
  const PixelFormat thirty(0x3FF00000, 0x000FFC00, 0x000003FF, 32);
  const PixelFormat twentyFour(0xFF0000, 0x00FF00, 0x0000FF, 32);
  ASSERT_TRUE(thirty.Valid() && twentyFour.Valid());
  EXPECT_FALSE(thirty.IsBackingLayout());
  EXPECT_TRUE(twentyFour.IsBackingLayout());
  for (std::uint32_t value = 0; value < 256; ++value) {
    const Color grey = RgbColor(static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value));
    const std::uint32_t blue = thirty.PixelOf(grey) & 0x3FF;
    EXPECT_EQ(blue * 255 / 1023, value) << "truncated back";
    EXPECT_EQ((blue * 255 + 511) / 1023, value) << "rounded back";
    EXPECT_EQ(thirty.ShownColor(grey), grey);
    EXPECT_EQ(twentyFour.PixelOf(grey), grey);
  }
}

TEST(PixelFormat, NarrowChannelsTakeTheNearestValueAndOddLayoutsAreRefused) {
  const PixelFormat sixteen(0xF800, 0x07E0, 0x001F, 16);
  ASSERT_TRUE(sixteen.Valid());
  EXPECT_EQ(sixteen.BytesPerPixel(), 2);
  struct Case {
    Color color;
    std::uint32_t pixel;
  };
  const Case cases[] = {
      {0x000000, 0x0000}, {0xFFFFFF, 0xFFFF},
      {0xFF0000, 0xF800}, {0x000080, 0x0010},  // 128 of 255 is 15.56 of 31
      {0xC0C0C0, 0xBDF7},                      // 23.3 of 31, 47.4 of 63
  };
  for (const Case& c : cases) EXPECT_EQ(sixteen.PixelOf(c.color), c.pixel) << std::hex << c.color;
  EXPECT_EQ(sixteen.ShownColor(0xFFFF00), 0xFFFF00u);

  EXPECT_FALSE(PixelFormat(0xF0F000, 0x00FF00, 0x0000FF, 32).Valid()) << "a mask in two runs";
  EXPECT_FALSE(PixelFormat(0xFF0000, 0x00FF00, 0, 32).Valid()) << "no blue";
  EXPECT_FALSE(PixelFormat(0xFF0000, 0x00FF00, 0x0000FF, 24).Valid()) << "three-byte pixels";
  EXPECT_FALSE(PixelFormat(0xFF0000, 0x00FF00, 0x0000FF, 16).Valid()) << "masks past the pixel";
}

}  // namespace
}  // namespace tessara
