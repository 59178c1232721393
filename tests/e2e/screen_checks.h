// What tessara's screens look like, as checks over a grab of the screen: the
// animation, the closing screen and the icon file it writes. They see only
// pictures, whatever window system the grab came from.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "picture.h"

namespace tessara::e2e {

inline constexpr Rgb kBlack = 0x000000;
inline constexpr Rgb kWhite = 0xFFFFFF;
inline constexpr Rgb kNavy = 0x000080;
inline constexpr Rgb kYellow = 0xFFFF00;

// Inclusive on all four sides.
struct Rect {
  int x0, y0, x1, y1;
  constexpr bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The animation paints 641x481 pixels: the mirror lines x=320 and y=240 sit
// in the middle, so x and 640-x are both on the canvas.
inline constexpr Rect kAnimationArea{0, 0, 640, 480};
// Past the area: a white strip up to four columns wide can build up at the
// right edge over a whole cycle, and a line end may poke one or two pixels
// out at the right or bottom.
inline constexpr Rect kAnimationSpill{0, 0, 644, 482};
// The closing screen: 20x15 icon tiles, with the caption band on top.
inline constexpr Rect kClosingArea{0, 0, 639, 479};
inline constexpr Rect kBand{64, 216, 575, 295};
inline constexpr int kTile = 32;
inline constexpr int kIconFileSize = 766;

// ----------------------------------------------------------- animation

double WhiteFraction(const Image& img, Rect r);
// Pixels in r that are neither white nor black: drawn line segments.
int LinePixelCount(const Image& img, Rect r);
// The sixteen colours a line can be drawn in; white and black lines are
// counted as canvas and frame.
const std::set<Rgb>& PaletteColours();
// "" when every line pixel of the area and its spill is a palette colour.
std::string LinesInPaletteColours(const Image& img);
bool AnimationShowing(const Image& img);

// Each returns "" when the grab is right, else a description for the log.
std::string BlackOutsideAnimation(const Image& img);
std::string FourFoldSymmetry(const Image& img);
bool AreaDiffers(const Image& a, const Image& b);

// ------------------------------------------------------- closing screen

bool ClosingShowing(const Image& img);
Image TopLeftTile(const Image& img);
int DistinctColours(const Image& img);
std::string TilesRepeat(const Image& img);
// Every pixel of the closing area that the screen holds, the band's aside,
// is the icon's pixel at (x % 32, y % 32): `icon` as DecodeIconFile gives it.
std::string TilesAreTheIcon(const Image& img, const std::vector<std::uint32_t>& icon);
// Non-navy band pixels must lie on the navy-to-yellow blend of an
// antialiased caption; reports how many there are and how many are solid.
std::string BandAndCaption(const Image& img, int* captionPixels, int* solidYellow);
std::string BlackOutside(const Image& img, Rect keep);
// Light grey on black: the failure message drawn on the window. The
// animation's white and its colours do not count.
int MessagePixels(const Image& img);

// ------------------------------------------------------------- icon file

// The 766-byte file is one 32x32 picture at 4 bits per pixel with its mask.
// Returns 1024 0xAARRGGBB values, top row first, or nullopt with *why set.
std::optional<std::vector<std::uint32_t>> DecodeIconFile(const std::vector<std::uint8_t>& bytes,
                                                         std::string* why);

}  // namespace tessara::e2e
