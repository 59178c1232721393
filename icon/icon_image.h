// The program's built-in icon: a 32×32 sixteen-colour picture of three
// cherries on a lattice, and the 766-byte ICO file image that carries it.
// Pure data and encoding; writing the file is IconMake's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image.h"

namespace tessara {

inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconFileSize = 766;

// The whole icon file, byte for byte.
std::vector<std::uint8_t> IconFileImage();

// The picture itself, as the file's colour table gives it.
Image IconPicture();

}  // namespace tessara
