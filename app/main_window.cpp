#include "app/main_window.h"

#include "icon/present_icon.h"
#include "platform/palette.h"

namespace tessara {

namespace {
constexpr int kBandLeft = 64, kBandTop = 216, kBandRight = 575, kBandBottom = 295;
constexpr int kCaptionX = 84, kCaptionY = 216;
}  // namespace

MainWindow::MainWindow(Platform& platform) : platform_(platform) {
  platform_.SetClickHandler([this] { Form_Click(); });
}

void MainWindow::Form_Load() {
  // A click made from here on waits in the window system's queue until the
  // animation's first PumpEvents.
  platform_.ShowWindow();
  IconMake(platform_, icon_);
  platform_.SetWindowIcon(icon_.IconPath);
  AnimateLines(platform_, animation_);
}

void MainWindow::Form_Click() {
  if (!EndingStarted) {
    platform_.ClearSurface();
    PresentIcon(platform_, icon_);
    platform_.SetFontSize(kCaptionPoints);
    platform_.FillBox(kBandLeft, kBandTop, kBandRight, kBandBottom, PaletteColor(kNavy));
    platform_.SetTextColor(PaletteColor(kYellow));
    platform_.SetDrawingPosition(kCaptionX, kCaptionY);
    platform_.DrawText(kCaption);
    EndingStarted = -1;
    // A second click in here comes back into this handler and ends at once.
    Pause(platform_, kClosingSeconds);
  }
  platform_.CloseAndEnd();
}

}  // namespace tessara
