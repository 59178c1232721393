// The window's bold face, found through fontconfig and drawn with SDL2_ttf.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/image.h"
#include "platform/sdl/sdl_handles.h"

namespace tessara {

struct FaceChoice {
  std::string file;
  std::string family;
  bool bold = false;
};

// The window's face, "MS Sans Serif" bold, or where it is not installed the
// nearest by metrics: its stand-ins, then a metric-compatible face of the
// common Windows sans-serif, then any bold sans-serif. Nothing when
// fontconfig offers no face at all.
std::optional<FaceChoice> ChooseWindowFace();

// Why text could not be drawn: the face's file, where one was chosen, and
// the reason.
struct FontFailure {
  std::string file;
  std::string reason;
};

class WindowFont {
 public:
  WindowFont() = default;
  WindowFont(const WindowFont&) = delete;
  WindowFont& operator=(const WindowFont&) = delete;
  // Closes every size opened so far; must come before TTF_Quit.
  void Close() { sizes_.clear(); }

  // Coverage of `text` at `points` (96 dots per inch).
  std::expected<CoverageMask, FontFailure> Render(const std::string& text, double points);
  // The width `text` has when rendered at `points`, measured without
  // drawing it.
  std::expected<int, FontFailure> Width(const std::string& text, double points);

 private:
  // The face at `points`, opened once.
  std::expected<TTF_Font*, FontFailure> Open(double points);
  // What went wrong just now in SDL2_ttf, with the face's file where one
  // was chosen.
  std::unexpected<FontFailure> Failure(std::string reason) const;

  std::optional<FaceChoice> face_;
  std::map<int, TtfFont> sizes_;
};

}  // namespace tessara
