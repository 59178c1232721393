// Build tool: writes the program's built-in icon picture as a PNG file for
// the desktop's icon theme, scaled by a whole number of pixels.
//
//   tessara_icon_png SIZE OUTPUT      SIZE a multiple of 32, e.g. 64
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

#include "data/png_file.h"
#include "icon/icon_image.h"

int main(int argc, char** argv) {
  int size = 0;
  if (argc == 3) {
    const std::string_view text = argv[1];
    std::from_chars(text.data(), text.data() + text.size(), size);
  }
  if (argc != 3 || size < tessara::kIconSize || size % tessara::kIconSize != 0) {
    std::cerr << "usage: tessara_icon_png SIZE OUTPUT (SIZE a multiple of " << tessara::kIconSize
              << ")\n";
    return 2;
  }
  const auto png = tessara::PngFileImage(tessara::IconPicture(), size / tessara::kIconSize);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::cerr << "tessara_icon_png: cannot write " << argv[2] << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  return 0;
}
