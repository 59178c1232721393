// Plain pixel images that cross the platform boundary: pictures loaded from
// files and the coverage masks of rendered text.
#pragma once

#include <cstdint>
#include <vector>

namespace tessara {

// 0x00RRGGBB, the layout of every pixel in the backing image.
using Color = std::uint32_t;

constexpr Color RgbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (Color{red} << 16) | (Color{green} << 8) | Color{blue};
}

// An opaque picture, row after row, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;

  Color At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// How much of each pixel a shape covers, 0 (none) to 255 (all).
struct CoverageMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;

  std::uint8_t At(int x, int y) const { return coverage[static_cast<std::size_t>(y * width + x)]; }
};

}  // namespace tessara
