// The window's bold face, found through fontconfig and drawn with FreeType.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/image.h"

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
  WindowFont();
  ~WindowFont();
  WindowFont(const WindowFont&) = delete;
  WindowFont& operator=(const WindowFont&) = delete;
  // Closes every size opened so far and the font library; the next Render
  // or Width opens them again.
  void Close();

  // Coverage of `text` (UTF-8) at `points` (96 dots per inch): a box as
  // high as the face's line, from its ascent down to its descent, and as
  // wide as the ink, the pen starting at the box's left edge.
  std::expected<CoverageMask, FontFailure> Render(const std::string& text, double points);
  // The width `text` has when rendered at `points`, measured without
  // drawing it.
  std::expected<int, FontFailure> Width(const std::string& text, double points);

 private:
  struct Library;
  struct Size;
  // The face at `points`, opened once.
  std::expected<Size*, FontFailure> Open(double points);
  // The box `text` takes at `points`, with its coverage when `withInk`.
  std::expected<CoverageMask, FontFailure> LayOut(const std::string& text, double points,
                                                  bool withInk);
  std::unexpected<FontFailure> Failure(std::string reason) const;

  std::optional<FaceChoice> face_;
  std::unique_ptr<Library> library_;
  std::map<int, std::unique_ptr<Size>> sizes_;
};

}  // namespace tessara
