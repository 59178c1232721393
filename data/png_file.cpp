/*
 * Builds a PNG in memory by wrapping one layer in the next: pixels become filtered rows, the rows
 * a zlib stream, and the stream the data of a chunk. The Put helpers append to the buffer they are
 * given, so the order of calls is the order of bytes in the file. Two checksums cover different
 * bytes: Adler-32 the rows before wrapping, CRC-32 each chunk's type and data.
 */
#include "data/png_file.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tessara {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The largest payload of one stored deflate block.
constexpr std::size_t kStoredBlockMax = 65535;

// Entry n is the remainder of byte n after eight shifts, least significant bit first, so Crc32 can
// take a whole byte in one step.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

std::uint32_t Crc32(const Bytes& bytes, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const Bytes& bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t byte : bytes) {
    // Reducing at every byte keeps both sums below 65521, so each fits a 16-bit half of the
    // result; empty input gives 1.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PutBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutLittleEndian16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Length, type, data and the CRC of type and data.
void PutChunk(Bytes& out, std::string_view type, const Bytes& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // PNG leaves the length field out of the CRC, so the check starts here.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian32(out, Crc32(out, typeAt));
}

// Each row as filter type 0 (none) followed by its red, green, blue bytes.
Bytes ScanLines(const Image& picture, int scale) {
  Bytes rows;
  const int width = picture.width * scale;
  const int height = picture.height * scale;
  rows.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < width; ++x) {
      // Dividing repeats each source pixel: at scale 2, output columns 6 and 7 both read column 3.
      const Color color = picture.At(x / scale, y / scale);
      rows.push_back(static_cast<std::uint8_t>(color >> 16));
      rows.push_back(static_cast<std::uint8_t>(color >> 8));
      rows.push_back(static_cast<std::uint8_t>(color));
    }
  }
  return rows;
}

// A zlib stream of stored blocks: no compression, every byte as it is.
Bytes ZlibStored(const Bytes& data) {
  Bytes out{0x78, 0x01};
  std::size_t at = 0;
  // The body runs once even for empty data, since a stream needs a final block. At 256×256 the
  // rows take 256 × 769 = 196864 bytes: three full blocks and a last one of 259.
  do {
    const std::size_t length = std::min(kStoredBlockMax, data.size() - at);
    const bool last = at + length == data.size();
    out.push_back(last ? 1 : 0);
    PutLittleEndian16(out, length);
    // The format repeats the length with its bits inverted.
    PutLittleEndian16(out, ~length & 0xFFFF);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < data.size());
  PutBigEndian32(out, Adler32(data));
  return out;
}

}  // namespace

std::vector<std::uint8_t> PngFileImage(const Image& picture, int scale) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian32(header, static_cast<std::uint32_t>(picture.width * scale));
  PutBigEndian32(header, static_cast<std::uint32_t>(picture.height * scale));
  // 8 bits a sample, colour type 2 (RGB), deflate, adaptive filters, no
  // interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", ZlibStored(ScanLines(picture, scale)));
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace tessara
