// The icon file as the real window reads it back through SDL2_image: as the
// window icon, the tiling picture and the closing screen's tiles.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

#include "icon/icon_image.h"
#include "platform/sdl/sdl_picture.h"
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
    // The unit tests' own reader agrees with SDL2_image.
    EXPECT_EQ(testing::ReadIconFile(path.string()).pixels, picture->pixels);
  }
}

TEST(LoadPictureFile, SaysWhyAMissingFileCannotBeRead) {
  const auto picture = LoadPictureFile("/nonexistent/tessara.ico");
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error(), "No such file or directory");
}

}  // namespace
}  // namespace tessara
