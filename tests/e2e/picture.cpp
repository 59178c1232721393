/*
 * Writes and reads binary PPM (P6) pictures, cuts rectangles out of them and prints a pixel as hex
 * text. WritePpm and ReadPpm are counterparts: three bytes a pixel, red first, rows from the top,
 * behind a text header with the maximum 255. Pixels lie row by row in one vector whose index is
 * not range-checked, so Crop tests each source coordinate before it reads.
 */
#include "picture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessara::e2e {
namespace fs = std::filesystem;

std::string Hex(Rgb p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(p & 0xFFFFFF));
  return buf;
}

Image::Image(int width, int height, Rgb fill)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

bool Image::WritePpm(const fs::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
  for (Rgb p : pixels_) {
    const char rgb[3] = {static_cast<char>(Red(p)), static_cast<char>(Green(p)),
                         static_cast<char>(Blue(p))};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

Image Crop(const Image& img, const Geometry& g) {
  Image out(g.width, g.height);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      // With g.x = -5, columns 0 to 4 of the crop map to sx -5 to -1 and keep the fill.
      const int sx = g.x + x, sy = g.y + y;
      if (sx >= 0 && sy >= 0 && sx < img.Width() && sy < img.Height()) {
        out.Set(x, y, img.At(sx, sy));
      }
    }
  }
  return out;
}

Image ReadPpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int w = 0;
  int h = 0;
  int max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) {
    return {};
  }
  // Takes just the one whitespace byte that ends the header; skipping more could swallow pixel
  // bytes that look like spaces.
  in.get();
  const auto start = static_cast<std::size_t>(in.tellg());
  if (bytes.size() < start + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    return {};
  }
  Image img(w, h);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + start);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, p += 3) {
      img.Set(x, y, static_cast<Rgb>(p[0]) << 16 | static_cast<Rgb>(p[1]) << 8 | p[2]);
    }
  }
  return img;
}

}  // namespace tessara::e2e
