// The real platform: one borderless SDL2 window over the whole screen. The
// backing image reaches the screen through a vsync'd accelerated SDL
// renderer where there is one, else through the window's own pixels; either
// way only the tiles that changed are uploaded.
#pragma once

#include <SDL.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/random_source.h"
#include "platform/sdl/sdl_font.h"

namespace tessara {

class SdlPlatform final : public Platform {
 public:
  // Starts SDL's video system; with no display the program ends here with a
  // message. `startupIcon` is worn until the icon file is set.
  explicit SdlPlatform(Image startupIcon);
  ~SdlPlatform() override;

  void ShowWindow() override;
  void SetWindowIcon(const std::string& path) override;
  void PumpEvents() override;
  void RefreshWindow() override;
  void StopWaitingForVerticalBlank() override;
  void WaitForEvent(double seconds) override;
  double SecondsSinceMidnight() override;
  void SeedRandom(float seed) override { random_.Seed(seed); }
  double RandomFraction() override { return random_.Fraction(); }
  std::string ProgramDirectory() override;

 protected:
  Image LoadPicture(const std::string& path) override;
  CoverageMask RenderText(const std::string& text, double points) override;
  void EndProcess() override;
  void ReportFailureAndEnd(const std::string& message) override;

 private:
  // Chooses the window's own pixels over a software renderer.
  bool UseWindowSurface();
  void PresentChanges();
  void PresentThroughRenderer(const std::vector<PixelRect>& changes);
  // The backing image over the window's own pixels, or beside them where
  // their layout differs.
  std::unique_ptr<Surface> ImageForWindowSurface();
  // Copies the changes into the window's pixels where the image is not
  // drawn there already; returns them clipped to the window.
  std::vector<SDL_Rect> CopyToWindowSurface(const std::vector<PixelRect>& changes);
  void PresentToWindowSurface(const std::vector<PixelRect>& changes);
  void CloseWindow();
  void Shutdown();

  Image startupIcon_;
  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Surface* windowSurface_ = nullptr;  // owned by the window
  bool drawsOnWindowSurface_ = false;
  RandomSource random_;
  WindowFont font_;
};

}  // namespace tessara
