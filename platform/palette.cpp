#include "platform/palette.h"

#include <array>

namespace tessara {

namespace {
constexpr std::array<Color, 16> kPalette = {
    RgbColor(0x00, 0x00, 0x00),  // 0 black
    RgbColor(0x00, 0x00, 0x80),  // 1 navy
    RgbColor(0x00, 0x80, 0x00),  // 2 green
    RgbColor(0x00, 0x80, 0x80),  // 3 teal
    RgbColor(0x80, 0x00, 0x00),  // 4 maroon
    RgbColor(0x80, 0x00, 0x80),  // 5 purple
    RgbColor(0x80, 0x80, 0x00),  // 6 olive
    RgbColor(0xC0, 0xC0, 0xC0),  // 7 silver
    RgbColor(0x80, 0x80, 0x80),  // 8 grey
    RgbColor(0x00, 0x00, 0xFF),  // 9 blue
    RgbColor(0x00, 0xFF, 0x00),  // 10 lime
    RgbColor(0x00, 0xFF, 0xFF),  // 11 aqua
    RgbColor(0xFF, 0x00, 0x00),  // 12 red
    RgbColor(0xFF, 0x00, 0xFF),  // 13 fuchsia
    RgbColor(0xFF, 0xFF, 0x00),  // 14 yellow
    RgbColor(0xFF, 0xFF, 0xFF),  // 15 white
};
}  // namespace

Color PaletteColor(std::int16_t index) { return kPalette[static_cast<std::size_t>(index) & 15u]; }

}  // namespace tessara
