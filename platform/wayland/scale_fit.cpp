/*
 * Integer arithmetic between logical units and physical pixels at scales in 120ths; FitAreaSide
 * builds on the other conversions to find lengths where both are whole.
 */
#include "platform/wayland/scale_fit.h"

#include <algorithm>
#include <numeric>

namespace tessara {

int PhysicalOf(int logical, int scale120) {
  // Widened first, as the product may not fit an int.
  const long long scaled = static_cast<long long>(logical) * scale120;
  // Division truncates toward zero, so the half takes the value's sign: 3 at 180 gives 600 / 120 =
  // 5, and -3 gives -5.
  const long long rounded =
      (scaled >= 0 ? scaled + kScaleDenominator / 2 : scaled - kScaleDenominator / 2) /
      kScaleDenominator;
  return static_cast<int>(rounded);
}

int ScaleFromSizes(int physical, int logical) {
  if (physical <= 0 || logical <= 0) return kScaleDenominator;
  const long long scaled = static_cast<long long>(physical) * kScaleDenominator;
  return static_cast<int>((scaled + logical / 2) / logical);
}

int WholeStepPixels(int scale120) {
  if (scale120 <= 0) return 1;
  return scale120 / std::gcd(scale120, kScaleDenominator);
}

AreaSide FitAreaSide(int neededPixels, int scale120, int windowLogical) {
  if (scale120 <= 0) scale120 = kScaleDenominator;
  // Logical lengths that are multiples of `step` show whole pixels.
  const int step = kScaleDenominator / std::gcd(scale120, kScaleDenominator);
  const long long pixelsPerStep = WholeStepPixels(scale120);
  // Rounds up: 643 pixels at 150 take 129 steps, so 516 units and 645 pixels.
  const long long steps = (neededPixels + pixelsPerStep - 1) / pixelsPerStep;
  const long long logical = std::max(1LL, steps) * step;
  if (logical >= windowLogical) {
    return {windowLogical, PhysicalOf(windowLogical, scale120)};
  }
  return {static_cast<int>(logical), static_cast<int>(logical / step * pixelsPerStep)};
}

}  // namespace tessara
