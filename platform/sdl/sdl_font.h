// The window's bold face, found through fontconfig and drawn with SDL2_ttf.
#pragma once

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

class WindowFont {
 public:
  WindowFont() = default;
  WindowFont(const WindowFont&) = delete;
  WindowFont& operator=(const WindowFont&) = delete;
  // Closes every size opened so far; must come before TTF_Quit.
  void Close() { sizes_.clear(); }

  // Coverage of `text` at `points` (96 dots per inch). On failure returns
  // nothing and says which file (if any) and why.
  std::optional<CoverageMask> Render(const std::string& text, double points, std::string& file,
                                     std::string& reason);
  // The width `text` has when rendered at `points`, measured without
  // drawing it; failures as for Render.
  std::optional<int> Width(const std::string& text, double points, std::string& file,
                           std::string& reason);

 private:
  // The face at `points`, opened once; null on failure, saying why.
  TTF_Font* Open(double points, std::string& file, std::string& reason);

  std::optional<FaceChoice> face_;
  std::map<int, TtfFont> sizes_;
};

}  // namespace tessara
