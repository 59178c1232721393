// Text and pictures for the X platform.
#pragma once

#include <expected>
#include <string>

#include "platform/image.h"
#include "platform/sdl/failure_screen.h"
#include "platform/sdl/sdl_font.h"
#include "platform/sdl/sdl_picture.h"
#include "platform/surface.h"

namespace tessara {

// Text and the failure screen are drawn with the one font held here, so Close() affects both and
// any later call meets a closed font. Loading a picture uses no state and needs no instance.
class X11Text {
 public:
  std::expected<CoverageMask, FontFailure> Render(const std::string& text, double points) {
    return font_.Render(text, points);
  }
  bool DrawFailure(Surface& image, const std::string& message) {
    return DrawFailureScreen(image, font_, message);
  }
  void Close() { font_.Close(); }
  static std::expected<Image, std::string> LoadPicture(const std::string& path) {
    return LoadPictureFile(path);
  }

 private:
  WindowFont font_;
};

}  // namespace tessara
