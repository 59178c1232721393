// The sixteen drawing colours, by palette index 0–15.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace tessara {

inline constexpr std::int16_t kBlack = 0;
inline constexpr std::int16_t kNavy = 1;
inline constexpr std::int16_t kMaroon = 4;
inline constexpr std::int16_t kYellow = 14;
inline constexpr std::int16_t kWhite = 15;

// Indices outside 0–15 wrap around; the program never makes one.
Color PaletteColor(std::int16_t index);

}  // namespace tessara
