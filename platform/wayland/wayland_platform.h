// The platform on a Wayland compositor, through libwayland-client alone:
// one full-screen xdg_toplevel whose surface is black (a single-pixel
// buffer, or a small one, stretched by the viewporter), with the drawing
// area on a subsurface at its top-left in buffers of the area's size, one
// buffer pixel per physical pixel at every scale. Presents are paced by the
// compositor's frame callbacks.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop_platform.h"
#include "platform/platform.h"
#include "platform/window_font.h"

struct wl_display;

namespace tessara {

class WaylandPlatform final : public DesktopPlatform {
 public:
  // Takes over `display`, a connection whose compositor has answered;
  // `displayName` is what WAYLAND_DISPLAY named, for the messages.
  WaylandPlatform(wl_display* display, std::string displayName);
  ~WaylandPlatform() override;

  void ShowWindow() override;
  Surface& BackingImage() override;
  // Reads the icon file, as every platform does; Wayland has no request
  // for a window's icon here, the compositor shows the one of the app id.
  void SetWindowIcon(const std::string& path) override;
  void WaitForEvent(double seconds) override;

  struct State;  // the connection, its globals and the window's objects

 protected:
  CoverageMask RenderText(const std::string& text, double points) override;
  void Present(const std::vector<PixelRect>& changes, PresentTiming timing) override;
  WindowEvent NextEvent() override;
  void EndProcess() override;
  void ReportFailureAndEnd(const std::string& message) override;

 private:
  // Until a click, Return, Escape, a close request or a signal: the
  // message on the window.
  void ShowFailureOnWindow(const std::string& message);

  std::unique_ptr<State> s_;
  WindowFont font_;
  bool reportingFailure_ = false;
};

}  // namespace tessara
