// Picture files read through SDL2_image. Needs no display.
#pragma once

#include <expected>
#include <string>

#include "platform/image.h"
#include "platform/sdl/sdl_handles.h"

namespace tessara {

// The file as an SDL surface of 32-bit ARGB pixels, or why it cannot be read.
std::expected<SdlSurface, std::string> LoadPictureSurface(const std::string& path);

// The file as an opaque image, or why it cannot be read.
std::expected<Image, std::string> LoadPictureFile(const std::string& path);

// An SDL surface holding `picture`, for the window icon.
SdlSurface SurfaceFromImage(const Image& picture);

}  // namespace tessara
