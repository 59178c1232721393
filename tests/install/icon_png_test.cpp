// The menu icon's PNG file, read back by libpng: a reader that checks every
// chunk's CRC and the zlib stream's checksum gets the program's icon
// picture, each pixel a whole square at the scale asked for.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "data/png_file.h"
#include "icon/icon_image.h"

namespace tessara {
namespace {

struct Decoded {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded Decode(const std::vector<std::uint8_t>& file) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    out.error = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  if (!out.ok) out.error = image.message;
  png_image_free(&image);
  return out;
}

TEST(IconPng, ReadsBackAsTheIconPictureAtEveryScale) {
  const Image picture = IconPicture();
  // 256×256 holds more than one stored deflate block of 65535 bytes.
  for (const int scale : {1, 2, 8}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const Decoded png = Decode(PngFileImage(picture, scale));
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, kIconSize * scale);
    ASSERT_EQ(png.height, kIconSize * scale);
    int wrong = 0;
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        const std::size_t at = 3 * static_cast<std::size_t>(y * png.width + x);
        const Color seen = RgbColor(png.rgb[at], png.rgb[at + 1], png.rgb[at + 2]);
        if (seen != picture.At(x / scale, y / scale)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the icon picture";
  }
}

}  // namespace
}  // namespace tessara
