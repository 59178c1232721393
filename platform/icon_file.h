// Picture files as the program reads them back: the icon file it writes, a
// single 32x32 image of 4 bits a pixel with a 16-colour table and a mask.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/image.h"

namespace tessara {

// The picture in an icon file's bytes, opaque whatever its mask says, or
// what is wrong with them. Bytes after the image (an older, longer file's
// tail) are ignored.
std::expected<Image, std::string> DecodeIconFile(std::span<const std::uint8_t> bytes);

// The picture file at `path`, read as ReadBytes reads (no link, nothing but
// a regular file, a size cap) and decoded, or why it cannot be.
std::expected<Image, std::string> LoadPictureFile(const std::string& path);

}  // namespace tessara
