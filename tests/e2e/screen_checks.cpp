/*
 * Judges grabs of the screen pixel by pixel and decodes the icon file that the closing tiles are
 * compared with. The checks that return a string collect mismatches in a Findings and hand back
 * its text, so an empty string means a pass; the yes/no checks serve as conditions to poll on.
 * DecodeIconFile turns the file's bytes into 32x32 colours, and TilesAreTheIcon takes that result
 * as its reference. Rectangles include their far edges, hence the <= in the loops over them.
 */
#include "screen_checks.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace tessara::e2e {
namespace {

// Collects bad pixels, listing only the first few so a broken screen does not
// flood the log.
class Findings {
 public:
  explicit Findings(std::string what) : what_(std::move(what)) {}

  // Each call raises the count, but only the first eight write a line. The ninth bad pixel makes
  // the total 9 and leaves the list as it was.
  void Add(int x, int y, const std::string& detail) {
    if (count_++ < 8) list_ << "\n  (" << x << "," << y << ") " << detail;
  }
  // Callers test for the empty string, so the heading must not appear when nothing was added.
  std::string Str() const {
    if (count_ == 0) return {};
    return what_ + ": " + std::to_string(count_) + " pixel(s)" + list_.str();
  }

 private:
  std::string what_;
  int count_ = 0;
  std::ostringstream list_;
};

bool Near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// Antialiased yellow text over navy: red equals green, and blue falls from
// navy's 128 as they rise, by half as much for a plain linear blend and less
// for a gamma-aware one. White, grey or pale text does not fit.
bool OnCaptionBlend(Rgb p) {
  const int r = Red(p);
  const int g = Green(p);
  const int b = Blue(p);
  // The mean of red and green says how far the blend has moved from navy to yellow. At r = g =
  // 128, linearBlue is 128 * 127 / 255 = 63, and blue from 39 to 127 passes.
  const int a = (r + g) / 2;
  const int linearBlue = 128 * (255 - a) / 255;
  // More room is left above the line than below, since gamma-aware text keeps more blue. The cap
  // of 136 matters near navy, where linearBlue + 64 would reach 192.
  return Near(r, g, 24) && b >= linearBlue - 24 && b <= std::min(136, linearBlue + 64);
}

// Low byte first, so 0x28 0x00 reads as 40. The caller must know that at + 1 lies inside b.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The high half is widened to unsigned 32 bits before the shift; a promoted int could be shifted
// into its sign bit.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

}  // namespace

// ----------------------------------------------------------- animation

double WhiteFraction(const Image& img, Rect r) {
  long white = 0;
  long all = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      ++all;
      if (img.At(x, y) == kWhite) ++white;
    }
  }
  // A rectangle without pixels counts as not white, which avoids dividing by zero.
  return all == 0 ? 0.0 : static_cast<double>(white) / static_cast<double>(all);
}

int LinePixelCount(const Image& img, Rect r) {
  int n = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      const Rgb p = img.At(x, y);
      if (p != kWhite && p != kBlack) ++n;
    }
  }
  return n;
}

const std::set<Rgb>& PaletteColours() {
  // Built on first use and then shared, as LinesInPaletteColours asks for it at every pixel.
  static const std::set<Rgb> colours = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
  };
  return colours;
}

std::string LinesInPaletteColours(const Image& img) {
  Findings f("line pixel in none of the sixteen palette colours");
  for (int y = kAnimationSpill.y0; y <= kAnimationSpill.y1; ++y) {
    for (int x = kAnimationSpill.x0; x <= kAnimationSpill.x1; ++x) {
      // White and black are in the palette, so canvas and frame pass the same lookup without a
      // test of their own.
      if (!PaletteColours().contains(img.At(x, y))) f.Add(x, y, Hex(img.At(x, y)));
    }
  }
  return f.Str();
}

// The root weave is a quarter white, a black window none: only the painted
// area is mostly white.
bool AnimationShowing(const Image& img) {
  // Emptiness is tested before any pixel is read. The area has 641 * 481 = 308321 pixels, so at
  // least 184993 must be exactly white.
  return !img.Empty() && WhiteFraction(img, kAnimationArea) > 0.6;
}

// The spill strip next to the area is left out; whether the window reaches
// under it is the window geometry's concern.
std::string BlackOutsideAnimation(const Image& img) {
  Findings f("not black outside the animation area");
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      if (kAnimationSpill.Contains(x, y)) continue;
      if (img.At(x, y) != kBlack) f.Add(x, y, Hex(img.At(x, y)));
    }
  }
  return f.Str();
}

std::string FourFoldSymmetry(const Image& img) {
  Findings f("not mirror-symmetric about x=320 / y=240");
  // The area starts at 0,0, so its far edges are also the mirror sums: x = 0 pairs with 640, and
  // the middle column 320 with itself.
  const int mx = kAnimationArea.x1;
  const int my = kAnimationArea.y1;
  for (int y = 0; y <= my; ++y) {
    for (int x = 0; x <= mx; ++x) {
      const Rgb p = img.At(x, y);
      const Rgb across = img.At(mx - x, y);
      const Rgb below = img.At(x, my - y);
      // At most one finding per pixel, left-right first. A single stray dot at (10,20) gives
      // three: there, at (630,20) and at (10,460).
      if (p != across) {
        f.Add(x, y,
              Hex(p) + " but (" + std::to_string(mx - x) + "," + std::to_string(y) + ") is " +
                  Hex(across));
      } else if (p != below) {
        f.Add(x, y,
              Hex(p) + " but (" + std::to_string(x) + "," + std::to_string(my - y) + ") is " +
                  Hex(below));
      }
    }
  }
  return f.Str();
}

bool AreaDiffers(const Image& a, const Image& b) {
  // A change in the spill strip or beyond it does not count as a difference.
  for (int y = 0; y <= kAnimationArea.y1; ++y) {
    for (int x = 0; x <= kAnimationArea.x1; ++x) {
      if (a.At(x, y) != b.At(x, y)) return true;
    }
  }
  return false;
}

// ------------------------------------------------------- closing screen

Image TopLeftTile(const Image& img) {
  Image tile(kTile, kTile);
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) tile.Set(x, y, img.At(x, y));
  }
  return tile;
}

int DistinctColours(const Image& img) {
  std::set<Rgb> seen;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) seen.insert(img.At(x, y));
  }
  return static_cast<int>(seen.size());
}

// A band in place and a patterned tile repeated to its neighbours: the
// animation's white canvas and thin lines never look like that.
bool ClosingShowing(const Image& img) {
  if (img.Empty()) return false;
  // Only the band's corners are looked at here; BandAndCaption judges the rest.
  for (auto [x, y] : {std::pair{kBand.x0, kBand.y0}, std::pair{kBand.x1, kBand.y0},
                      std::pair{kBand.x0, kBand.y1}, std::pair{kBand.x1, kBand.y1}}) {
    if (img.At(x, y) != kNavy) return false;
  }
  const Image tile = TopLeftTile(img);
  // A single colour would repeat in any direction and pass the comparison below.
  if (DistinctColours(tile) < 2) return false;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      // Only the cells to the right and below are compared, so true does not mean that the whole
      // screen is drawn. TilesRepeat covers the other cells.
      if (img.At(x + kTile, y) != tile.At(x, y) || img.At(x, y + kTile) != tile.At(x, y)) {
        return false;
      }
    }
  }
  return true;
}

std::string TilesRepeat(const Image& img) {
  Findings f("tile differs from the top-left tile");
  for (int y = kClosingArea.y0; y <= kClosingArea.y1; ++y) {
    for (int x = kClosingArea.x0; x <= kClosingArea.x1; ++x) {
      if (kBand.Contains(x, y)) continue;
      // Pixel (100,40) is held against (4,8). The first tile is compared with itself, so damage
      // there shows up as findings in the other cells.
      const Rgb want = img.At(x % kTile, y % kTile);
      if (img.At(x, y) != want) {
        f.Add(x, y,
              Hex(img.At(x, y)) + ", tile has " + Hex(want) + " (cell " +
                  std::to_string(x / kTile) + "," + std::to_string(y / kTile) + ")");
      }
    }
  }
  return f.Str();
}

std::string TilesAreTheIcon(const Image& img, const std::vector<std::uint32_t>& icon) {
  Findings f("tile pixel unlike the icon's");
  for (int y = kClosingArea.y0; y <= std::min(kClosingArea.y1, img.Height() - 1); ++y) {
    for (int x = kClosingArea.x0; x <= std::min(kClosingArea.x1, img.Width() - 1); ++x) {
      if (kBand.Contains(x, y)) continue;
      // The top byte is alpha, which a grab does not have, so transparent pixels are expected in
      // their stored colour. Pixel (33,2) reads entry 2 * 32 + 1 = 65 of the 1024.
      const Rgb want = icon[static_cast<std::size_t>((y % kTile) * kTile + x % kTile)] & 0xFFFFFF;
      if (img.At(x, y) != want) {
        f.Add(x, y,
              Hex(img.At(x, y)) + ", icon has " + Hex(want) + " (cell " +
                  std::to_string(x / kTile) + "," + std::to_string(y / kTile) + ")");
      }
    }
  }
  return f.Str();
}

std::string BandAndCaption(const Image& img, int* captionPixels, int* solidYellow) {
  Findings f("band pixel neither navy nor antialiased yellow caption");
  *captionPixels = 0;
  *solidYellow = 0;
  for (int y = kBand.y0; y <= kBand.y1; ++y) {
    for (int x = kBand.x0; x <= kBand.x1; ++x) {
      const Rgb p = img.At(x, y);
      // Navy itself fits the blend, so without this skip the background would be counted as
      // caption.
      if (p == kNavy) continue;
      if (!OnCaptionBlend(p)) {
        f.Add(x, y, Hex(p));
        continue;
      }
      ++*captionPixels;
      // Solid pixels are counted in both totals, so solidYellow cannot exceed captionPixels.
      if (Red(p) >= 224 && Green(p) >= 224 && Blue(p) <= 32) ++*solidYellow;
    }
  }
  return f.Str();
}

std::string BlackOutside(const Image& img, Rect keep) {
  Findings f("not black outside " + std::to_string(keep.x1 + 1) + "x" +
             std::to_string(keep.y1 + 1));
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      if (!keep.Contains(x, y) && img.At(x, y) != kBlack) f.Add(x, y, Hex(img.At(x, y)));
    }
  }
  return f.Str();
}

// ------------------------------------------------------------- icon file

std::optional<std::vector<std::uint32_t>> DecodeIconFile(const std::vector<std::uint8_t>& b,
                                                         std::string* why) {
  auto fail = [why](std::string m) {
    *why = std::move(m);
    return std::nullopt;
  };
  // The exact size comes first, so that the offset field at byte 18 can be read.
  if (b.size() != kIconFileSize) return fail("size " + std::to_string(b.size()));
  const std::size_t image = U32(b, 18);
  // Header 40, sixteen palette entries 64, colours 32 * 16 = 512 and mask 32 * 4 = 128 make 744,
  // so the offset must be 22. After this the reads below stay inside b.
  if (image + 40 + 64 + 512 + 128 != b.size()) {
    return fail("picture at offset " + std::to_string(image) + " does not fill the file");
  }
  // An icon's bitmap header gives the height of colours and mask together, hence 64 for 32 rows.
  if (U32(b, image) != 40 || U32(b, image + 4) != 32 || U32(b, image + 8) != 64 ||
      U16(b, image + 14) != 4) {
    return fail("bitmap header is not 32x(2*32) at 4 bpp");
  }
  const std::size_t palette = image + 40;
  const std::size_t colours = palette + 64;
  const std::size_t mask = colours + 512;
  std::vector<std::uint32_t> argb(kTile * kTile);
  for (int y = 0; y < kTile; ++y) {
    const int row = kTile - 1 - y;  // rows are stored bottom-up
    for (int x = 0; x < kTile; ++x) {
      // Two pixels share a byte, the left one in the high half: x = 5 is the low half of byte 2.
      const std::uint8_t packed = b[colours + static_cast<std::size_t>(row * 16 + x / 2)];
      const int index = x % 2 == 0 ? packed >> 4 : packed & 0x0F;
      const std::size_t entry = palette + static_cast<std::size_t>(index) * 4;
      // Palette entries are stored blue, green, red.
      const std::uint32_t rgb = static_cast<std::uint32_t>(b[entry + 2]) << 16 |
                                static_cast<std::uint32_t>(b[entry + 1]) << 8 | b[entry];
      const std::uint8_t bits = b[mask + static_cast<std::size_t>(row * 4 + x / 8)];
      // The leftmost pixel is the top bit: x = 10 is bit 5 of the row's second byte. A set bit
      // clears the alpha but keeps the colour.
      const bool transparent = (bits >> (7 - x % 8)) & 1;
      argb[static_cast<std::size_t>(y * kTile + x)] = (transparent ? 0u : 0xFF000000u) | rgb;
    }
  }
  return argb;
}

int MessagePixels(const Image& img) {
  int count = 0;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const Rgb p = img.At(x, y);
      const int r = Red(p), g = Green(p), b = Blue(p);
      // Near-equal channels admit slightly tinted greys, while dim antialiased edges below 0x90
      // are left out of the count.
      if (p != kWhite && r >= 0x90 && std::abs(r - g) <= 8 && std::abs(r - b) <= 8) ++count;
    }
  }
  return count;
}

}  // namespace tessara::e2e
