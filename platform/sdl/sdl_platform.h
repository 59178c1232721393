// The real platform: one borderless SDL2 window over the whole screen,
// presented through sdl_presenter.h.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/random_source.h"
#include "platform/sdl/renderer_probe.h"
#include "platform/sdl/sdl_handles.h"
#include "platform/sdl/sdl_presenter.h"
#include "platform/sdl/x11_desktop.h"
#include "platform/sdl/x11_screen.h"
#include "platform/window_font.h"

namespace tessara {

class SdlPlatform final : public Platform {
 public:
  // Starts SDL's video system; with no display the program ends here with a
  // message. `startupIcon` is worn until the icon file is set.
  explicit SdlPlatform(Image startupIcon);

  void ShowWindow() override;
  Surface& BackingImage() override { return presenter_->BackingImage(); }
  void SetWindowIcon(const std::string& path) override;
  void WaitForEvent(double seconds) override;
  double SecondsSinceMidnight() override;
  void SeedRandom(float seed) override { random_.Seed(seed); }
  double RandomFraction() override { return random_.Fraction(); }
  std::string ProgramDirectory() override;

 protected:
  CoverageMask RenderText(const std::string& text, double points) override;
  void EndProcess() override;
  void ReportFailureAndEnd(const std::string& message) override;
  void Present(const std::vector<PixelRect>& changes, PresentTiming timing) override;
  bool EventsMayBeWaiting() override;
  WindowEvent NextEvent() override;

 private:
  // Shuts SDL's video system down when the platform goes, after
  // everything else it holds.
  struct SdlSession {
    SdlSession() = default;
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    ~SdlSession();
    bool videoStarted = false;
  };

  // Handles what the platform answers itself (a new size or a lost copy of
  // the window shows all of it again; the screen's new size is followed)
  // and returns what is left for the caller: a click or a close request.
  WindowEvent HandleEvent(const SDL_Event& event);
  // The window, hidden, over the whole screen: full screen where a window
  // manager or compositor is there to put it over its panels, at the
  // screen's bounds on a bare X server. Null where SDL could not make it.
  void CreateWindow();
  // Loads OpenGL for SDL's renderer on X before it makes the window anew;
  // false where it was not loaded here.
  bool LoadOpenGlBeforeRenderer();
  // Where no message box can show: the message on the window, until a
  // click, a close request, SIGTERM or SIGINT. Returns at once where the
  // window or a font is missing.
  void ShowFailureOnWindow(const std::string& message);
  // The one way the program ends, whatever ends it: the window closes at
  // once and the process exits with `status`.
  [[noreturn]] void ExitProgram(int status);

  SdlSession session_;
  X11Desktop desktop_;                    // unanswered where SDL will not take X
  std::unique_ptr<RendererProbe> probe_;  // none where the user names the renderer
  // What is known of SDL's renderer without the probe.
  ProbedRenderer knownRenderer_ = ProbedRenderer::kUnknown;
  Image startupIcon_;
  RandomSource random_;
  WindowFont font_;
  SdlWindow window_;
  X11ScreenFollower screen_;
  // SDL reads the window system's events at least this often while the
  // animation runs: a SIGTERM or SIGINT, which SDL turns into a quit as it
  // reads, ends the program within about this long.
  static constexpr Uint64 kLongestUnreadMs = 100;
  Uint64 lastEventRead_ = 0;
  // Whether presents wait for the display's refresh; SDL_RENDER_VSYNC=0
  // runs unpaced.
  bool paced_ = true;
  bool windowShown_ = false;
  // Whether the program, not SDL, asks the X window manager for the
  // full-screen state.
  bool asksX11FullScreen_ = false;
  bool reportingFailure_ = false;
  std::unique_ptr<Presenter> presenter_;  // before the window goes
};

}  // namespace tessara
