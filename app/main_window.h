// MainWindow: the program's one window. It owns every subsystem's state for
// the life of the process; its load handler runs that whole life and its
// click handler ends it.
#pragma once

#include <cstdint>

#include "animation/animate_lines.h"
#include "icon/icon_make.h"
#include "platform/platform.h"

namespace tessara {

inline constexpr char kCaption[] = "Tessara Ending";
inline constexpr double kCaptionPoints = 48.0;
inline constexpr double kClosingSeconds = 5.0;

class MainWindow {
 public:
  // Mouse clicks delivered by the platform go to Form_Click.
  explicit MainWindow(Platform& platform);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window, writes the icon file, wears it and animates for ever.
  [[noreturn]] void Form_Load();
  // Draws the closing screen, lets it stand five seconds and ends the
  // process; a second click during those seconds ends it at once.
  [[noreturn]] void Form_Click();

  const AnimationState& Animation() const { return animation_; }
  const IconState& Icon() const { return icon_; }

 private:
  Platform& platform_;
  AnimationState animation_;
  IconState icon_;
  std::int16_t EndingStarted = 0;  // -1 once the closing screen is drawn
};

}  // namespace tessara
