// The icon file as the real window reads it back through SDL2_image: as the
// window icon, the tiling picture and the closing screen's tiles.
#include <gtest/gtest.h>

#include <fstream>

#include "icon/icon_image.h"
#include "platform/sdl/sdl_picture.h"
#include "test_support.h"

namespace tessara {
namespace {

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

    std::string reason;
    const auto picture = LoadPictureFile(path.string(), reason);
    ASSERT_TRUE(picture) << reason;
    ASSERT_EQ(picture->width, 32);
    ASSERT_EQ(picture->height, 32);
    const struct {
      int x, y;
      Color color;
    } known[] = {
        {0, 0, 0x000080},   // navy lattice corner
        {1, 0, 0xFFFFFF},   // white ground
        {13, 6, 0xC0C0C0},  // the one silver pixel
        {20, 8, 0x800000},  // maroon cherry
        {24, 8, 0xFF00FF},  // fuchsia highlight
        {7, 1, 0x000000},   // black outline
        {8, 2, 0x008000},   // green stem
        {31, 31, 0xFFFFFF},
    };
    for (const auto& k : known) EXPECT_EQ(picture->At(k.x, k.y), k.color) << k.x << "," << k.y;
    EXPECT_EQ(picture->pixels, IconPicture().pixels);
    // The unit tests' own reader agrees with SDL2_image.
    EXPECT_EQ(testing::ReadIconFile(path.string()).pixels, picture->pixels);
  }
}

TEST(LoadPictureFile, SaysWhyAMissingFileCannotBeRead) {
  std::string reason;
  EXPECT_FALSE(LoadPictureFile("/nonexistent/tessara.ico", reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace tessara
