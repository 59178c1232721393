// How the backing image's 0x00RRGGBB pixels are written for an X visual:
// each channel scaled to the bits its mask has, in the visual's byte layout.
// Knows nothing of X itself, so that it can be tested without a server.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace tessara {

struct ChannelMask {
  int shift = 0;  // of the lowest bit
  int bits = 0;
};

class PixelFormat {
 public:
  // From a TrueColor visual's masks and its pixels' size in bits (16 or
  // 32; others are not handled). Invalid where a mask is empty or not one
  // run of bits.
  PixelFormat(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
              int bitsPerPixel);

  bool Valid() const { return valid_; }
  int BytesPerPixel() const { return bitsPerPixel_ / 8; }
  // Whether the backing image's own words are the visual's pixels as they
  // are: 8 bits a channel at 16, 8 and 0 in a 32-bit pixel.
  bool IsBackingLayout() const;
  // The pixel value that shows `color`. A channel of 8 bits or more gives
  // back exactly the same 8 bits however the reader scales it back (by
  // rounding or truncating); a narrower one is the nearest it holds.
  std::uint32_t PixelOf(Color color) const;
  // What the visual shows for `color`, scaled back to 8 bits a channel by
  // rounding: `color` itself wherever the visual can hold it.
  Color ShownColor(Color color) const;

 private:
  ChannelMask red_, green_, blue_;
  int bitsPerPixel_;
  bool valid_ = false;
};

// Converts `width` pixels of `source` into `destination` (laid out as
// `format` says, in the machine's byte order).
void ConvertRow(const PixelFormat& format, const Color* source, int width, void* destination);

}  // namespace tessara
