/*
 * Packs 8-bit colour channels into pixels laid out by channel masks, and unpacks them again. The
 * constructor reduces each mask to a shift and a bit count, with zero bits for one it rejects.
 * PixelOf, ShownColor and ConvertRow use those numbers unchecked, so Valid has to hold first.
 */
#include "platform/x11/pixel_format.h"

#include <bit>
#include <cstring>

namespace tessara {

namespace {

// One run of set bits, or nothing.
ChannelMask MaskOf(std::uint32_t mask) {
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> shift;
  // Adding 1 to an unbroken run carries past it: 0xF800 gives run 0x1F, and 0x1F & 0x20 is 0. A
  // gap leaves a bit, as 5 & 6 does.
  if ((run & (run + 1)) != 0) return {};
  return {shift, std::popcount(run)};
}

std::uint32_t Scale(std::uint32_t value8, int bits) {
  const std::uint32_t most = (std::uint32_t{1} << bits) - 1;
  // Rounded up where the channel has room for all 8 bits, so that both a
  // truncating and a rounding reader get the same value back; to the
  // nearest where it has not.
  const std::uint32_t bias = bits >= 8 ? 254 : 127;
  // 128 in 5 bits is (3968 + 127) / 255 = 16; in 10 bits it is (130944 + 254) / 255 = 514, and 514
  // >> 2 is 128 again.
  return (value8 * most + bias) / 255;
}

std::uint32_t Channel(Color color, int sourceShift, const ChannelMask& mask) {
  return Scale((color >> sourceShift) & 0xff, mask.bits) << mask.shift;
}

std::uint32_t Back(std::uint32_t pixel, const ChannelMask& mask) {
  const std::uint32_t most = (std::uint32_t{1} << mask.bits) - 1;
  const std::uint32_t value = (pixel >> mask.shift) & most;
  // Half the divisor rounds to the nearest: 16 of 31 gives 132. An empty channel would divide by
  // zero.
  return (value * 255 + most / 2) / most;
}

}  // namespace

PixelFormat::PixelFormat(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                         int bitsPerPixel)
    : red_(MaskOf(redMask)),
      green_(MaskOf(greenMask)),
      blue_(MaskOf(blueMask)),
      bitsPerPixel_(bitsPerPixel) {
  // The size is checked before it serves as a shift count; shifting by one less avoids an
  // undefined shift by 32.
  valid_ = red_.bits > 0 && green_.bits > 0 && blue_.bits > 0 &&
           (bitsPerPixel == 16 || bitsPerPixel == 32) &&
           ((redMask | greenMask | blueMask) >> (bitsPerPixel - 1)) <= 1;
}

bool PixelFormat::IsBackingLayout() const {
  return valid_ && bitsPerPixel_ == 32 && red_.shift == 16 && red_.bits == 8 && green_.shift == 8 &&
         green_.bits == 8 && blue_.shift == 0 && blue_.bits == 8;
}

std::uint32_t PixelFormat::PixelOf(Color color) const {
  return Channel(color, 16, red_) | Channel(color, 8, green_) | Channel(color, 0, blue_);
}

Color PixelFormat::ShownColor(Color color) const {
  const std::uint32_t pixel = PixelOf(color);
  return RgbColor(static_cast<std::uint8_t>(Back(pixel, red_)),
                  static_cast<std::uint8_t>(Back(pixel, green_)),
                  static_cast<std::uint8_t>(Back(pixel, blue_)));
}

void ConvertRow(const PixelFormat& format, const Color* source, int width, void* destination) {
  if (format.BytesPerPixel() == 2) {
    auto* out = static_cast<std::uint16_t*>(destination);
    for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint16_t>(format.PixelOf(source[x]));
    return;
  }
  auto* out = static_cast<std::uint32_t*>(destination);
  for (int x = 0; x < width; ++x) out[x] = format.PixelOf(source[x]);
}

}  // namespace tessara
