#include "icon/icon_image.h"

#include <string_view>

namespace tessara {

namespace {

// Palette indices, top row first, one hexadecimal digit a pixel.
constexpr std::array<std::string_view, kIconSize> kPictureRows = {
    "4FFFFFF44FFFFFF4400000F44FFFFFF4",  //  0
    "F4FFFF4000F0000000220F4FF4FFFF4F",  //  1
    "FF4FF000204022220220F4FFFF4FF4FF",  //  2
    "FFF400022004002220204FFFFFF44FFF",  //  3
    "FFF40220000000020004FFFFFFF4FFFF",  //  4
    "FF4022020F040000FF4FFFFFFF4FFFFF",  //  5
    "F4F002200400070004FFF000000FFFFF",  //  6
    "4F0222204F0200FF20FF011111100FFF",  //  7
    "4F0002204F00F22440001111DDD110F4",  //  8
    "F402220FF402F00FF002111DF4FD110F",  //  9
    "FF02220FFF00F400FF001111DDDD1110",  // 10
    "FF02220FFF024F002F00111111D4D110",  // 11
    "FF0200FFFF00FFF000100111111D1110",  // 12
    "FF00FFFFFF02FFFF00011D1111111110",  // 13
    "F40FFF000000FFFFF020D1D1D1D1D1D0",  // 14
    "4FFF001111100FFF40000011101D1D0F",  // 15
    "4FF011111DD110F00D1D1000D1100104",  // 16
    "F4011111D4FD1001D1D1D1D10001104F",  // 17
    "F01011111DDD0D111111111D101004FF",  // 18
    "F001111111D10111111D111111004FFF",  // 19
    "F01001111D10111111D4DD111104FFFF",  // 20
    "F011111111D01111111DFFD1110FFFFF",  // 21
    "F01011111D1001111111DFD1110FFFFF",  // 22
    "401110D1D1D0111111111DD1110FFFFF",  // 23
    "4001011D1D10011111111111110FFFF4",  // 24
    "F4011001D1D0100111111111110FFF4F",  // 25
    "FF4011101110111101111110110FF4FF",  // 26
    "FFF4001110D010011111110410F44FFF",  // 27
    "FFF4FF00000401100110111000F4FFFF",  // 28
    "FF4FFFFFFF4FF001100110000F4FFFFF",  // 29
    "F4FFFFFFF4FFFFF00000000FF4FFFFFF",  // 30
    "4FFFFFFF4FFFFFFF4FFFFFFF4FFFFFFF",  // 31
};

// The icon's own colour table, in file order: 0 black, 1 maroon, 2 green,
// 3 olive, 4 navy, 5 purple, 6 teal, 7 silver, 8 grey, 9 red, 10 lime,
// 11 yellow, 12 blue, 13 fuchsia, 14 aqua, 15 white.
constexpr std::array<Color, 16> kIconColors = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Where each part of the file starts.
constexpr std::size_t kDirectoryEntry = 6;
constexpr std::size_t kBitmapHeader = 22;
constexpr std::size_t kColorTable = 62;
constexpr std::size_t kColorBitmap = 126;
constexpr std::size_t kMask = 638;
constexpr std::size_t kBytesPerColorRow = kIconSize / 2;
constexpr std::size_t kBytesPerMaskRow = kIconSize / 8;

static_assert(kColorTable == kBitmapHeader + 40);
static_assert(kColorBitmap == kColorTable + 16 * 4);
static_assert(kMask == kColorBitmap + kIconSize * kBytesPerColorRow);
static_assert(kIconFileSize == kMask + kIconSize * kBytesPerMaskRow);

std::uint8_t HexDigit(char digit) {
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

void Put16(std::vector<std::uint8_t>& file, std::size_t offset, std::uint16_t value) {
  file[offset] = static_cast<std::uint8_t>(value & 0xFF);
  file[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    file[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::vector<std::uint8_t> IconFileImage() {
  std::vector<std::uint8_t> file(kIconFileSize, 0);

  // File header: reserved, type 1 (icon), one image.
  Put16(file, 2, 1);
  Put16(file, 4, 1);
  // The image's directory entry. Planes and bits per pixel stay 0 here;
  // readers take them from the bitmap header.
  file[kDirectoryEntry + 0] = kIconSize;  // width
  file[kDirectoryEntry + 1] = kIconSize;  // height
  file[kDirectoryEntry + 2] = 16;         // colour count
  Put32(file, kDirectoryEntry + 8, static_cast<std::uint32_t>(kIconFileSize - kBitmapHeader));
  Put32(file, kDirectoryEntry + 12, kBitmapHeader);

  // Bitmap header. The height counts the colour bitmap and the mask together;
  // the bitmap data size is left 0, which uncompressed bitmaps allow.
  Put32(file, kBitmapHeader + 0, 40);
  Put32(file, kBitmapHeader + 4, kIconSize);
  Put32(file, kBitmapHeader + 8, 2 * kIconSize);
  Put16(file, kBitmapHeader + 12, 1);  // planes
  Put16(file, kBitmapHeader + 14, 4);  // bits per pixel

  for (std::size_t i = 0; i < kIconColors.size(); ++i) {
    const std::size_t entry = kColorTable + 4 * i;
    file[entry + 0] = static_cast<std::uint8_t>(kIconColors[i] & 0xFF);          // blue
    file[entry + 1] = static_cast<std::uint8_t>((kIconColors[i] >> 8) & 0xFF);   // green
    file[entry + 2] = static_cast<std::uint8_t>((kIconColors[i] >> 16) & 0xFF);  // red
  }

  // The bottom row of the picture comes first; the left pixel of each pair
  // is the high nibble.
  for (std::size_t row = 0; row < kPictureRows.size(); ++row) {
    const std::size_t fileRow = kColorBitmap + (kIconSize - 1 - row) * kBytesPerColorRow;
    for (std::size_t pair = 0; pair < kBytesPerColorRow; ++pair) {
      file[fileRow + pair] = static_cast<std::uint8_t>(
          (HexDigit(kPictureRows[row][2 * pair]) << 4) | HexDigit(kPictureRows[row][2 * pair + 1]));
    }
  }
  // The mask stays all zero: every pixel is opaque.
  return file;
}

Image IconPicture() {
  Image picture{kIconSize, kIconSize, {}};
  picture.pixels.reserve(kIconSize * kIconSize);
  for (const std::string_view row : kPictureRows) {
    for (const char digit : row) picture.pixels.push_back(kIconColors[HexDigit(digit)]);
  }
  return picture;
}

}  // namespace tessara
