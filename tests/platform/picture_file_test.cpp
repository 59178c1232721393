// The icon file as every window system reads it back: as the window icon,
// the tiling picture and the closing screen's tiles. What is wrong with a
// damaged file is said, and no damage makes the reader go astray.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

#include "icon/icon_image.h"
#include "platform/icon_file.h"
#include "test_support.h"

namespace tessara {
namespace {

// The cherry picture, written down once as palette indices in hexadecimal,
// top row first, and the colour each index stands for in the icon file.
constexpr std::array<std::string_view, 32> kCherryRows = {
    "4FFFFFF44FFFFFF4400000F44FFFFFF4",  // 0
    "F4FFFF4000F0000000220F4FF4FFFF4F",  // 1
    "FF4FF000204022220220F4FFFF4FF4FF",  // 2
    "FFF400022004002220204FFFFFF44FFF",  // 3
    "FFF40220000000020004FFFFFFF4FFFF",  // 4
    "FF4022020F040000FF4FFFFFFF4FFFFF",  // 5
    "F4F002200400070004FFF000000FFFFF",  // 6
    "4F0222204F0200FF20FF011111100FFF",  // 7
    "4F0002204F00F22440001111DDD110F4",  // 8
    "F402220FF402F00FF002111DF4FD110F",  // 9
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
constexpr std::array<Color, 16> kIconColours = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

Color CherryPixel(int x, int y) {
  const char digit = kCherryRows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
  return kIconColours[static_cast<std::size_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10)];
}

// "" when the picture is the cherry picture, else its first wrong pixels.
std::string DifferencesFromTheCherries(const Image& picture) {
  std::ostringstream out;
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (picture.At(x, y) != CherryPixel(x, y) && ++wrong <= 8)
        out << "\n  (" << x << "," << y << ") " << std::hex << std::uppercase << std::setfill('0')
            << std::setw(6) << picture.At(x, y) << ", should be " << std::setw(6)
            << CherryPixel(x, y) << std::dec;
  return wrong == 0 ? "" : std::to_string(wrong) + " wrong pixel(s):" + out.str();
}

TEST(LoadPictureFile, ReadsTheIconFileBackAsTheCherryPicture) {
  const auto bytes = IconFileImage();
  // A longer file left from before keeps its tail after the 766 bytes;
  // readers must still find the one image.
  const struct {
    const char* what;
    std::size_t tail;
  } cases[] = {{"the file as written", 0}, {"with an old file's tail", 234}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto path = dir.Path() / "tessara.ico";
    std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    file.insert(file.end(), c.tail, 0xAB);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    const auto picture = LoadPictureFile(path.string());
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, 32);
    ASSERT_EQ(picture->height, 32);
    EXPECT_EQ(DifferencesFromTheCherries(*picture), "");
    // The unit tests' own reader agrees.
    EXPECT_EQ(testing::ReadIconFile(path.string()).pixels, picture->pixels);
  }
}

TEST(LoadPictureFile, SaysWhyAMissingFileCannotBeRead) {
  const auto picture = LoadPictureFile("/nonexistent/tessara.ico");
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error(), "No such file or directory");
}

void Put32(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(DecodeIconFile, SaysWhatIsWrongWithADamagedFile) {
  // Offsets into the file: the header, the image's entry, its bitmap header.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "truncated: 0 bytes, no icon header"},
      {"cut inside the image's entry", [](auto& f) { f.resize(12); },
       "truncated: 12 bytes end inside the image's entry"},
      {"a bitmap file", [](auto& f) { f[0] = 'B', f[1] = 'M'; }, "not an icon file"},
      {"a cursor file", [](auto& f) { f[2] = 2; }, "not an icon file"},
      {"no image", [](auto& f) { f[4] = 0; }, "the icon file holds no image"},
      {"two images", [](auto& f) { f[4] = 2; }, "the icon file holds 2 images, not one"},
      {"another size", [](auto& f) { f[6] = 16, f[7] = 16; },
       "the image is 16x16 pixels, not 32x32"},
      {"256 pixels a side", [](auto& f) { f[6] = 0; }, "the image is 256x32 pixels, not 32x32"},
      {"cut inside the image", [](auto& f) { f.resize(700); },
       "the image's 744 bytes from offset 22 reach past the end of the file (700 bytes)"},
      {"an offset past the end", [](auto& f) { Put32(f, 18, 0xFFFFFFF0u); },
       "the image's 744 bytes from offset 4294967280 reach past the end of the file (766 "
       "bytes)"},
      {"a length that would wrap", [](auto& f) { Put32(f, 14, 0xFFFFFFFFu); },
       "the image's 4294967295 bytes from offset 22 reach past the end of the file (766 bytes)"},
      {"an offset inside the header", [](auto& f) { Put32(f, 18, 6); },
       "the image's offset 6 lies inside the header"},
      {"a length too short for the bitmap", [](auto& f) { Put32(f, 14, 700); },
       "truncated: the image's 700 bytes, not 744"},
      {"no room for the bitmap header", [](auto& f) { Put32(f, 14, 20); },
       "the image's 20 bytes hold no bitmap header"},
      {"a PNG image", [](auto& f) { f[22] = 0x89, f[23] = 'P', f[24] = 'N', f[25] = 'G'; },
       "the image is compressed as PNG, not a bitmap"},
      {"another bitmap header", [](auto& f) { Put32(f, 22, 108); },
       "the image's bitmap header is 108 bytes, not 40"},
      {"a bitmap of another size", [](auto& f) { Put32(f, 30, 32); },
       "the bitmap is 32x32 with its mask, not 32x64"},
      {"two planes", [](auto& f) { f[34] = 2; }, "the bitmap has more than one plane"},
      {"another depth", [](auto& f) { f[36] = 8; }, "the bitmap has 8 bits a pixel, not 4"},
      {"compressed", [](auto& f) { f[38] = 2; }, "the bitmap is compressed"},
      {"a smaller colour table", [](auto& f) { f[54] = 8; },
       "the bitmap's colour table has 8 colours, not 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file = IconFileImage();
    c.damage(file);
    const auto picture = DecodeIconFile(file);
    ASSERT_FALSE(picture) << "decoded";
    EXPECT_EQ(picture.error(), c.reason);
  }
}

// Every file one to three bytes away from the icon file, in a fixed
// pseudo-random order, decodes to a 32x32 picture or says why not; under
// the sanitizers any read outside the bytes given stops the test.
TEST(DecodeIconFile, ReadsNothingOutsideTheBytesOfAMutatedFile) {
  const std::vector<std::uint8_t> valid = IconFileImage();
  std::uint32_t state = 0x2545F491u;
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  };
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> file = valid;
    for (std::uint32_t edits = 1 + next() % 3; edits > 0; --edits) {
      switch (next() % 4) {
        case 0:  // a byte of the headers, where the damage tells most
          file[next() % 62 % file.size()] = static_cast<std::uint8_t>(next());
          break;
        case 1:  // any byte
          file[next() % file.size()] = static_cast<std::uint8_t>(next());
          break;
        case 2:  // cut short
          file.resize(next() % (file.size() + 1));
          break;
        default:  // one bit
          if (!file.empty())
            file[next() % file.size()] ^= static_cast<std::uint8_t>(1u << next() % 8);
      }
      if (file.empty()) break;
    }
    const auto picture = DecodeIconFile(file);
    if (picture) {
      ++decoded;
      ASSERT_EQ(picture->width, 32);
      ASSERT_EQ(picture->height, 32);
      ASSERT_EQ(picture->pixels.size(), 32u * 32u);
    } else {
      ASSERT_FALSE(picture.error().empty());
    }
  }
  // Changes to the pixels and the colours leave a picture.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tessara
