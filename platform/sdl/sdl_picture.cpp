/*
 * Reads picture files with SDL2_image and carries pixels between SDL surfaces and the program's
 * own Image. Both directions use 32-bit ARGB, so one pixel is one Uint32; LoadPictureFile builds
 * on LoadPictureSurface and drops the alpha that SurfaceFromImage puts back.
 */
#include "platform/sdl/sdl_picture.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessara {

std::expected<SdlSurface, std::string> LoadPictureSurface(const std::string& path) {
  SdlSurface loaded(IMG_Load(path.c_str()));
  if (!loaded) {
    // The loader says only that it could not open the file; the system
    // says why (it is gone, or may not be read).
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // If the file does open, its content was the trouble and the loader's message stands. The text
    // is copied before close, which may change errno.
    std::string reason = file < 0 ? std::strerror(errno) : IMG_GetError();
    if (file >= 0) ::close(file);
    return std::unexpected(std::move(reason));
  }
  SdlSurface converted(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!converted) return std::unexpected(std::string(SDL_GetError()));
  return converted;
}

std::expected<Image, std::string> LoadPictureFile(const std::string& path) {
  const auto loaded = LoadPictureSurface(path);
  if (!loaded) return std::unexpected(loaded.error());
  const SdlSurface& surface = *loaded;
  Image picture{surface->w, surface->h, {}};
  picture.pixels.reserve(static_cast<std::size_t>(surface->w * surface->h));
  for (int y = 0; y < surface->h; ++y) {
    // Rows are stepped by the pitch in bytes, while the image packs them without gaps. A pixel
    // 0x80123456 is stored as 0x123456.
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                      y * surface->pitch);
    // The picture is drawn opaque whatever its mask says.
    for (int x = 0; x < surface->w; ++x) picture.pixels.push_back(row[x] & 0xFFFFFFu);
  }
  return picture;
}

SdlSurface SurfaceFromImage(const Image& picture) {
  SdlSurface surface(SDL_CreateRGBSurfaceWithFormat(0, picture.width, picture.height, 32,
                                                    SDL_PIXELFORMAT_ARGB8888));
  // Null when SDL cannot make the surface; ShowWindow then sets no icon.
  if (!surface) return nullptr;
  for (int y = 0; y < picture.height; ++y) {
    auto* row =
        reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
    // Full alpha is added, as 0x123456 alone would be wholly transparent; it becomes 0xFF123456.
    for (int x = 0; x < picture.width; ++x) row[x] = 0xFF000000u | picture.At(x, y);
  }
  return surface;
}

}  // namespace tessara
