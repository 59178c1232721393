// A picture as a PNG file image: 8-bit RGB, no interlace, the pixel data in
// stored (uncompressed) deflate blocks. Enough for the menu icons made at
// build time from the program's own icon; no compression library needed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image.h"

namespace tessara {

// The whole PNG file for `picture`, each of its pixels drawn as a square of
// scale×scale pixels. `scale` is at least 1.
std::vector<std::uint8_t> PngFileImage(const Image& picture, int scale);

}  // namespace tessara
