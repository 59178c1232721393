/*
 * Turns the bytes of a one-image icon file into an opaque picture, or into a sentence saying what
 * is wrong with them. The checks run from the outside in: file header, directory entry, the
 * image's place in the file, bitmap header, total length. Their order matters, since an earlier
 * check is what keeps the reads of the later ones inside the buffer. Pixels are built once all
 * have passed, and LoadPictureFile puts the reading of the file in front.
 */
#include "platform/icon_file.h"

#include "platform/files.h"

namespace tessara {

namespace {

constexpr std::size_t kFileHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::size_t kBitmapHeader = 40;
constexpr int kSide = 32;
constexpr std::size_t kColors = 16;
constexpr std::size_t kColorRow = kSide / 2;
// The mask's rows are whole 32-bit words: 32 pixels take exactly one.
constexpr std::size_t kMaskRow = kSide / 8;
// 40 + 64 + 32 * (16 + 4) = 744 bytes: header, colour table, then colour rows and mask rows.
constexpr std::size_t kImageBytes = kBitmapHeader + 4 * kColors + kSide * (kColorRow + kMaskRow);

// Reads a little-endian number: the bytes 20 00 at width 2 give 0x0020, 32. Nothing is checked
// here, so the caller must know that offset + width lies within the bytes; a width above 4 would
// shift past the 32 bits.
std::uint32_t Field(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

std::unexpected<std::string> Wrong(std::string reason) {
  return std::unexpected(std::move(reason));
}

}  // namespace

std::expected<Image, std::string> DecodeIconFile(std::span<const std::uint8_t> bytes) {
  const std::string size = std::to_string(bytes.size());
  if (bytes.size() < kFileHeader) return Wrong("truncated: " + size + " bytes, no icon header");
  if (Field(bytes, 0, 2) != 0 || Field(bytes, 2, 2) != 1) return Wrong("not an icon file");
  const std::uint32_t count = Field(bytes, 4, 2);
  if (count == 0) return Wrong("the icon file holds no image");
  if (count > 1) return Wrong("the icon file holds " + std::to_string(count) + " images, not one");
  if (bytes.size() < kFileHeader + kDirectoryEntry) {
    return Wrong("truncated: " + size + " bytes end inside the image's entry");
  }

  // The directory entry: 0 stands for 256 pixels.
  const auto side = [](std::uint8_t value) { return value == 0 ? 256u : unsigned{value}; };
  const unsigned width = side(bytes[kFileHeader]);
  const unsigned height = side(bytes[kFileHeader + 1]);
  if (width != kSide || height != kSide) {
    return Wrong("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels, not 32x32");
  }
  // Both in 64 bits, so that no sum of them wraps.
  const std::uint64_t length = Field(bytes, kFileHeader + 8, 4);
  const std::uint64_t offset = Field(bytes, kFileHeader + 12, 4);
  // The first offset allowed is 6 + 16 = 22, right behind the single entry.
  if (offset < kFileHeader + kDirectoryEntry) {
    return Wrong("the image's offset " + std::to_string(offset) + " lies inside the header");
  }
  if (offset + length > bytes.size()) {
    return Wrong("the image's " + std::to_string(length) + " bytes from offset " +
                 std::to_string(offset) + " reach past the end of the file (" + size + " bytes)");
  }
  // The header fields read below end at byte 36, so 40 bytes cover them and the four signature
  // bytes.
  if (length < kBitmapHeader) {
    return Wrong("the image's " + std::to_string(length) + " bytes hold no bitmap header");
  }

  const std::span<const std::uint8_t> image = bytes.subspan(offset, length);
  // Looked at before the header's size, which would otherwise be read out of the PNG signature and
  // reported as a meaningless number.
  if (image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G') {
    return Wrong("the image is compressed as PNG, not a bitmap");
  }
  if (Field(image, 0, 4) != kBitmapHeader) {
    return Wrong("the image's bitmap header is " + std::to_string(Field(image, 0, 4)) +
                 " bytes, not 40");
  }
  // The bitmap's height counts the colour rows and the mask's together.
  const auto bitmapWidth = static_cast<std::int32_t>(Field(image, 4, 4));
  // Signed, because a bitmap stored top row first has a negative height; -64 is refused here, so
  // the rows below can be taken as bottom first.
  const auto bitmapHeight = static_cast<std::int32_t>(Field(image, 8, 4));
  if (bitmapWidth != kSide || bitmapHeight != 2 * kSide) {
    return Wrong("the bitmap is " + std::to_string(bitmapWidth) + "x" +
                 std::to_string(bitmapHeight) + " with its mask, not 32x64");
  }
  if (Field(image, 12, 2) != 1) return Wrong("the bitmap has more than one plane");
  if (const std::uint32_t depth = Field(image, 14, 2); depth != 4) {
    return Wrong("the bitmap has " + std::to_string(depth) + " bits a pixel, not 4");
  }
  if (Field(image, 16, 4) != 0) return Wrong("the bitmap is compressed");
  // 0 means the full table for the depth, which is 16 colours at 4 bits.
  if (const std::uint32_t used = Field(image, 32, 4); used != 0 && used != kColors) {
    return Wrong("the bitmap's colour table has " + std::to_string(used) + " colours, not 16");
  }
  // The mask must be there although it is not read: the colour rows end at 40 + 64 + 512 = 616 of
  // the 744 bytes.
  if (length < kImageBytes) {
    return Wrong("truncated: the image's " + std::to_string(length) + " bytes, not " +
                 std::to_string(kImageBytes));
  }

  // The colour table as blue, green, red and a spare byte; then the rows,
  // bottom row first, the left pixel of each pair in the high nibble.
  const std::size_t table = kBitmapHeader;
  const std::size_t rows = table + 4 * kColors;
  Image picture{kSide, kSide, {}};
  picture.pixels.reserve(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    // The top row, y = 0, starts at 104 + 31 * 16 = 600 and the bottom row at 104.
    const std::size_t row = rows + static_cast<std::size_t>(kSide - 1 - y) * kColorRow;
    for (int x = 0; x < kSide; ++x) {
      const std::uint8_t pair = image[row + static_cast<std::size_t>(x / 2)];
      // x = 5 takes the low nibble of byte 2. A nibble is at most 15, so the index cannot leave
      // the table.
      const std::size_t index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
      // Blue comes first and lands in the lowest byte, which is already Color's layout: 80 00 00
      // gives 0x000080, navy.
      picture.pixels.push_back(Field(image, table + 4 * index, 3));
    }
  }
  return picture;
}

std::expected<Image, std::string> LoadPictureFile(const std::string& path) {
  const auto bytes = ReadBytes(path);
  if (!bytes) return std::unexpected(bytes.error().reason);
  return DecodeIconFile(*bytes);
}

}  // namespace tessara
