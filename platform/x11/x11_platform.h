// The platform on an X server, spoken to through Xlib and its extensions:
// one borderless window over the monitor, full screen from its first map;
// the pixels as an image of the program's own (x11_window_pixels.h); events
// read from the connection; the pace from the monitor's refresh rate.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/desktop_platform.h"
#include "platform/platform.h"
#include "platform/refresh_pacer.h"
#include "platform/window_font.h"
#include "platform/x11/screen_awake.h"
#include "platform/x11/x11_window_pixels.h"

namespace tessara {

class X11Platform final : public DesktopPlatform {
 public:
  // Connects to the X server DISPLAY names; where none answers the program
  // ends here with a message. `startupIcon` is worn until the icon file is
  // set.
  explicit X11Platform(Image startupIcon);
  ~X11Platform() override;

  void ShowWindow() override;
  Surface& BackingImage() override { return image_->BackingImage(); }
  void SetWindowIcon(const std::string& path) override;
  void WaitForEvent(double seconds) override;

 protected:
  CoverageMask RenderText(const std::string& text, double points) override;
  void EndProcess() override;
  void ReportFailureAndEnd(const std::string& reported) override;
  void Present(const std::vector<PixelRect>& changes, PresentTiming timing) override;
  bool EventsMayBeWaiting() override;
  WindowEvent NextEvent() override;

 private:
  // What an event means to the program; a new size, an expose and the
  // screen's own changes are handled here.
  WindowEvent HandleEvent(const XEvent& event);
  // The window covered the screen on a bare server: it follows the
  // screen's new size (a window manager does that itself).
  void FollowScreen(int width, int height);
  // What the image covers of the window, from its top-left: the drawn
  // area where the window is larger, or the whole window for the failure
  // message.
  PixelRect ImageArea() const;
  // Whether the image is of that size.
  bool ImageFits() const;
  // The image of that size; where it cannot be had, the program ends
  // saying why.
  void MakeImage();
  // A backing image of that size holding the old one's picture at the
  // same place, the rest black.
  void RenewImage();
  // The image of that size for the failure message, made anew where the
  // old one is not; false where it cannot be had.
  bool FitFailureImage();
  // The message on the window until a click, Return, Escape, a close
  // request or an ending signal. Returns at once where the window or the
  // font is missing.
  void ShowFailureOnWindow(const std::string& message);
  // Puts the taken line pixels and `changes`; the picture stands still
  // from here until the next.
  void PutOnWindow(const std::vector<PixelRect>& changes);
  // A picture that has stood still a while goes once more as a whole, a
  // few times at growing intervals: a compositing manager that lost its
  // damage or its copy of the window (one that stopped and restarted
  // compositing the window) shows it whole again.
  void RepeatStillPicture();
  // The one way the program ends: the window closes at once and the
  // process exits with `status`.
  [[noreturn]] void ExitProgram(int status);

  Display* display_ = nullptr;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool windowManager_ = false;
  Image startupIcon_;
  WindowFont font_;
  std::unique_ptr<X11WindowPixels> image_;
  LinePixels lines_;  // taken from the image at each present, memory kept
  RefreshPacer pacer_{1.0 / 60.0};
  bool paced_ = true;
  int windowWidth_ = 0;  // as the server last told it
  int windowHeight_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  bool windowShown_ = false;
  bool reportingFailure_ = false;
  bool showsFailure_ = false;  // on the window, over all of it
  bool askedSession_ = false;
  double lastPutSeconds_ = 0.0;  // monotonic, the last present of a change
  int stillRepeats_ = 0;         // sent since then
  ScreenKeptAwake awake_;
};

}  // namespace tessara
