// The icon file: its exact bytes and how it is written. What the program's
// own decoder reads back from it is tested with the platform tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

#include "icon/icon_image.h"
#include "icon/icon_make.h"
#include "platform/memory_platform.h"
#include "test_support.h"

namespace tessara {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The icon file, byte for byte, in hexadecimal: written down once from the
// layout of the format and the picture, not taken from the program's tables.
// clang-format off
constexpr std::string_view kIconFileHex =
    // File header: reserved, type 1 (icon), one image.
    "0000" "0100" "0100"
    // The image's entry: 32 wide, 32 high, 16 colours, reserved, planes 0, bits
    // per pixel 0, 744 bytes of image at offset 22.
    "20" "20" "10" "00" "0000" "0000" "E8020000" "16000000"
    // Bitmap header: its own size 40, 32 wide, 64 high (picture and mask),
    // 1 plane, 4 bits per pixel, no compression; image size, resolutions and
    // colour counts 0.
    "28000000" "20000000" "40000000" "0100" "0400" "00000000"
    "00000000" "00000000" "00000000" "00000000" "00000000"
    // Colour table, blue green red 0: black, maroon, green, olive, navy,
    // purple, teal, silver, grey, red, lime, yellow, blue, fuchsia, aqua, white.
    "00000000" "00008000" "00800000" "00808000"
    "80000000" "80008000" "80800000" "C0C0C000"
    "80808000" "0000FF00" "00FF0000" "00FFFF00"
    "FF000000" "FF00FF00" "FFFF0000" "FFFFFF00"
    // The picture, bottom row first, two pixels a byte with the left one high.
    "4FFFFFFF4FFFFFFF4FFFFFFF4FFFFFFF"  // row 31
    "F4FFFFFFF4FFFFF00000000FF4FFFFFF"  // row 30
    "FF4FFFFFFF4FF001100110000F4FFFFF"  // row 29
    "FFF4FF00000401100110111000F4FFFF"  // row 28
    "FFF4001110D010011111110410F44FFF"  // row 27
    "FF4011101110111101111110110FF4FF"  // row 26
    "F4011001D1D0100111111111110FFF4F"  // row 25
    "4001011D1D10011111111111110FFFF4"  // row 24
    "401110D1D1D0111111111DD1110FFFFF"  // row 23
    "F01011111D1001111111DFD1110FFFFF"  // row 22
    "F011111111D01111111DFFD1110FFFFF"  // row 21
    "F01001111D10111111D4DD111104FFFF"  // row 20
    "F001111111D10111111D111111004FFF"  // row 19
    "F01011111DDD0D111111111D101004FF"  // row 18
    "F4011111D4FD1001D1D1D1D10001104F"  // row 17
    "4FF011111DD110F00D1D1000D1100104"  // row 16
    "4FFF001111100FFF40000011101D1D0F"  // row 15
    "F40FFF000000FFFFF020D1D1D1D1D1D0"  // row 14
    "FF00FFFFFF02FFFF00011D1111111110"  // row 13
    "FF0200FFFF00FFF000100111111D1110"  // row 12
    "FF02220FFF024F002F00111111D4D110"  // row 11
    "FF02220FFF00F400FF001111DDDD1110"  // row 10
    "F402220FF402F00FF002111DF4FD110F"  // row 9
    "4F0002204F00F22440001111DDD110F4"  // row 8
    "4F0222204F0200FF20FF011111100FFF"  // row 7
    "F4F002200400070004FFF000000FFFFF"  // row 6
    "FF4022020F040000FF4FFFFFFF4FFFFF"  // row 5
    "FFF40220000000020004FFFFFFF4FFFF"  // row 4
    "FFF400022004002220204FFFFFF44FFF"  // row 3
    "FF4FF000204022220220F4FFFF4FF4FF"  // row 2
    "F4FFFF4000F0000000220F4FF4FFFF4F"  // row 1
    "4FFFFFF44FFFFFF4400000F44FFFFFF4"  // row 0
    // The mask: every pixel opaque.
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000";
// clang-format on

std::vector<std::uint8_t> BytesFromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

const std::vector<std::uint8_t> kIconFile = BytesFromHex(kIconFileHex);

// Where in the file a byte lies, for reading a failure.
std::string PartOfFile(std::size_t offset) {
  if (offset < 22) return "file header";
  if (offset < 62) return "bitmap header";
  if (offset < 126) return "colour " + std::to_string((offset - 62) / 4);
  if (offset < 638) {
    const std::size_t inRow = (offset - 126) % 16;
    return "picture row " + std::to_string(31 - (offset - 126) / 16) + ", pixels " +
           std::to_string(2 * inRow) + "-" + std::to_string(2 * inRow + 1);
  }
  return "mask";
}

// "" when the bytes are the icon file's first 766, else the first few that
// are not.
std::string DifferencesFromTheIconFile(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kIconFile.size()) return std::to_string(bytes.size()) + " bytes";
  std::ostringstream out;
  int wrong = 0;
  for (std::size_t i = 0; i < kIconFile.size(); ++i) {
    if (bytes[i] == kIconFile[i] || ++wrong > 8) continue;
    out << "\n  offset " << i << " (" << PartOfFile(i) << "): " << std::hex << std::uppercase
        << std::setfill('0') << std::setw(2) << int{bytes[i]} << ", should be " << std::setw(2)
        << int{kIconFile[i]} << std::dec;
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " wrong byte(s):" + out.str();
}

TEST(IconFileImage, IsTheCherryIconFileByteForByte) {
  ASSERT_EQ(kIconFile.size(), 766u) << "the expected file itself";
  const auto file = IconFileImage();
  EXPECT_EQ(file.size(), 766u);
  EXPECT_EQ(DifferencesFromTheIconFile(file), "");
}

TEST(AppDirFrom, EndsWithExactlyOneSeparator) {
  EXPECT_EQ(AppDirFrom("/"), "/");
  EXPECT_EQ(AppDirFrom("/opt/tessara"), "/opt/tessara/");
  EXPECT_EQ(AppDirFrom("/opt/tessara/"), "/opt/tessara/");
}

struct IconMakeTest : ::testing::Test {
  TempDir dir;
  MemoryPlatform platform{1, 1};
  IconState icon;
  IconMakeTest() { platform.SetProgramDirectory(dir.String()); }
  std::filesystem::path IconFile() const { return dir.Path() / "tessara.ico"; }
};

TEST_F(IconMakeTest, WritesTheFileBesideTheProgramAndEmptiesTheImage) {
  IconMake(platform, icon);
  EXPECT_EQ(icon.AppDir, dir.String() + "/");
  EXPECT_EQ(icon.IconPath, dir.String() + "/tessara.ico");
  EXPECT_EQ(ReadFile(IconFile()).size(), 766u);
  EXPECT_EQ(DifferencesFromTheIconFile(ReadFile(IconFile())), "");
  EXPECT_TRUE(icon.IconData.empty());
  // A second start writes the same bytes again.
  IconMake(platform, icon);
  EXPECT_EQ(ReadFile(IconFile()).size(), 766u);
  EXPECT_EQ(DifferencesFromTheIconFile(ReadFile(IconFile())), "");
}

TEST_F(IconMakeTest, KeepsTheTailOfALongerExistingFile) {
  std::vector<std::uint8_t> old(1000, 0xAB);
  std::ofstream(IconFile(), std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), 1000);
  IconMake(platform, icon);
  const auto written = ReadFile(IconFile());
  ASSERT_EQ(written.size(), 1000u);
  EXPECT_EQ(DifferencesFromTheIconFile(written), "");
  EXPECT_TRUE(
      std::all_of(written.begin() + 766, written.end(), [](std::uint8_t b) { return b == 0xAB; }));
}

TEST_F(IconMakeTest, FailsNamingTheFileWhenADirectoryStandsInTheWay) {
  std::filesystem::create_directory(IconFile());
  try {
    IconMake(platform, icon);
    FAIL() << "IconMake reported success";
  } catch (const ProgramFailed& failure) {
    EXPECT_NE(std::string(failure.what()).find(IconFile().string()), std::string::npos)
        << failure.what();
    EXPECT_NE(std::string(failure.what()).find("Is a directory"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace tessara
