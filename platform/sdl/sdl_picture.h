// Picture files read through SDL2_image. Needs no display.
#pragma once

#include <optional>
#include <string>

#include "platform/image.h"
#include "platform/sdl/sdl_handles.h"

namespace tessara {

// The file as an SDL surface of 32-bit ARGB pixels, or null with `reason` set.
SdlSurface LoadPictureSurface(const std::string& path, std::string& reason);

// The file as an opaque image, or nothing with `reason` set.
std::optional<Image> LoadPictureFile(const std::string& path, std::string& reason);

// An SDL surface holding `picture`, for the window icon.
SdlSurface SurfaceFromImage(const Image& picture);

}  // namespace tessara
