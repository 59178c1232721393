// The icon file: its exact bytes and how it is written. What SDL2_image reads
// back from it is tested beside the SDL platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "icon/icon_image.h"
#include "icon/icon_make.h"
#include "platform/memory_platform.h"
#include "test_support.h"

namespace tessara {
namespace {

using testing::ReadFile;
using testing::TempDir;

std::uint32_t Field(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{file[offset + i]} << (8 * i);
  return value;
}

TEST(IconFileImage, HoldsTheHeaderFieldsLittleEndian) {
  const auto file = IconFileImage();
  ASSERT_EQ(file.size(), 766u);
  struct FieldCase {
    std::size_t offset, width;
    std::uint32_t value;
  };
  const FieldCase fields[] = {
      {0, 2, 0},   {2, 2, 1},   {4, 2, 1},  {6, 1, 32},   {7, 1, 32},  {8, 1, 16},
      {9, 1, 0},   {10, 2, 0},  {12, 2, 0}, {14, 4, 744}, {18, 4, 22}, {22, 4, 40},
      {26, 4, 32}, {30, 4, 64}, {34, 2, 1}, {36, 2, 4},   {38, 4, 0},  {42, 4, 0},
      {46, 4, 0},  {50, 4, 0},  {54, 4, 0}, {58, 4, 0},
  };
  for (const FieldCase& f : fields)
    EXPECT_EQ(Field(file, f.offset, f.width), f.value) << "offset " << f.offset;
  // Colour table entries are blue, green, red, 0: entry 1 maroon, 4 navy, 13 fuchsia.
  EXPECT_EQ(Field(file, 62 + 4 * 1, 4), 0x00800000u);
  EXPECT_EQ(Field(file, 62 + 4 * 4, 4), 0x00000080u);
  EXPECT_EQ(Field(file, 62 + 4 * 13, 4), 0x00FF00FFu);
  EXPECT_TRUE(std::all_of(file.begin() + 638, file.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::count_if(file.begin(), file.end(), [](std::uint8_t b) { return b != 0; }), 502);
}

TEST(IconFileImage, StoresTheBottomRowFirstWithTheLeftPixelHigh) {
  const auto file = IconFileImage();
  // Top row "4FFFFFF4..." is the last stored row; bottom row "4FFFFFFF..." the first.
  EXPECT_EQ(file[126 + 31 * 16], 0x4F);
  EXPECT_EQ(file[126 + 31 * 16 + 3], 0xF4);
  EXPECT_EQ(file[126], 0x4F);
  EXPECT_EQ(file[126 + 3], 0xFF);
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
  EXPECT_EQ(ReadFile(IconFile()), IconFileImage());
  EXPECT_TRUE(icon.IconData.empty());
  // A second start writes the same bytes again.
  IconMake(platform, icon);
  EXPECT_EQ(ReadFile(IconFile()), IconFileImage());
}

TEST_F(IconMakeTest, KeepsTheTailOfALongerExistingFile) {
  std::vector<std::uint8_t> old(1000, 0xAB);
  std::ofstream(IconFile(), std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), 1000);
  IconMake(platform, icon);
  const auto written = ReadFile(IconFile());
  ASSERT_EQ(written.size(), 1000u);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 766, IconFileImage().begin()));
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
