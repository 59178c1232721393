// Pictures as the tests see them: a grab of a whole screen or of one
// window, in 0xRRGGBB pixels, its crops, and PPM files to save or read one.
// Nothing here knows where a picture came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessara::e2e {

// 0xRRGGBB; the top byte is always zero.
using Rgb = std::uint32_t;

inline constexpr int Red(Rgb p) { return static_cast<int>((p >> 16) & 0xFF); }
inline constexpr int Green(Rgb p) { return static_cast<int>((p >> 8) & 0xFF); }
inline constexpr int Blue(Rgb p) { return static_cast<int>(p & 0xFF); }

std::string Hex(Rgb p);

class Image {
 public:
  Image() = default;
  Image(int width, int height, Rgb fill = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return pixels_.empty(); }

  Rgb At(int x, int y) const { return pixels_[Index(x, y)]; }
  void Set(int x, int y, Rgb p) { pixels_[Index(x, y)] = p; }

  bool operator==(const Image&) const = default;

  // Binary PPM; easy to open and needs no library.
  bool WritePpm(const std::filesystem::path& path) const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// Where a picture or a window lies: the top-left corner and the size.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a grab shows inside g, its top-left at (0,0); black off the grab.
Image Crop(const Image& img, const Geometry& g);

// A binary PPM as WritePpm writes it (and grim does); empty where it is
// not one.
Image ReadPpm(const std::string& bytes);

}  // namespace tessara::e2e
