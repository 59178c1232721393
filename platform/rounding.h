// Conversion of reals to the program's 16-bit integers.
#pragma once

#include <cmath>
#include <cstdint>

namespace tessara {

// Nearest integer, halves to the even neighbour, whatever the floating-point
// rounding mode. The value must fit in 16 bits.
inline std::int16_t RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;  // exact for every finite double
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1.0;
  return static_cast<std::int16_t>(rounded);
}

}  // namespace tessara
