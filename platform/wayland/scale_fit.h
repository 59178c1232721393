// How the window's logical size (the compositor's units) meets its
// physical pixels at a scale given in 120ths, as compositors give
// fractional scales: the sizes of the window's image and of the drawing
// area's buffers, so that one image pixel is one physical pixel.
#pragma once

namespace tessara {

inline constexpr int kScaleDenominator = 120;

// Physical pixels of `logical` units at `scale120`, rounded half away from
// zero as the compositor rounds them.
int PhysicalOf(int logical, int scale120);

// The scale, in 120ths, at which `logical` units show `physical` pixels,
// rounded to the nearest 120th; 120 where either is not positive.
int ScaleFromSizes(int physical, int logical);

// The fewest pixels that make whole logical units at `scale120`: 5 at
// 1.25, 3 at 1.5, 2 at 2.
int WholeStepPixels(int scale120);

// One side of the drawing area's surface: its logical length and the
// buffer's length in pixels.
struct AreaSide {
  int logical = 0;
  int pixels = 0;
  bool operator==(const AreaSide&) const = default;
};

// The shortest side of at least `neededPixels` whose logical length shows
// a whole number of pixels at `scale120`, so that the buffer maps onto
// physical pixels one to one. Where that would reach the window's own
// length `windowLogical`, the window's length and its rounded pixels.
AreaSide FitAreaSide(int neededPixels, int scale120, int windowLogical);

}  // namespace tessara
