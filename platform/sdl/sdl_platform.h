// The real platform: one borderless SDL2 window over the whole screen,
// presented through an SDL renderer from the backing image, uploading only
// the tiles that changed.
#pragma once

#include <SDL.h>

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
  void PresentChanges();
  void Shutdown();

  Image startupIcon_;
  bool videoStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  RandomSource random_;
  WindowFont font_;
};

}  // namespace tessara
