#include "icon/present_icon.h"

#include "icon/icon_image.h"

namespace tessara {

void PresentIcon(Platform& platform, const IconState& icon) {
  // Each tile shows at once: 300 refreshes paced by the display's vertical
  // blank would take seconds.
  platform.SetBackgroundPicture(icon.IconPath);
  for (int y = 0; y <= kTileRows * kIconSize - 1; y += kIconSize) {
    for (int x = 0; x <= kTileColumns * kIconSize - 1; x += kIconSize) {
      // Within the image a copy cannot fail, and off it there is nothing to show.
      (void)platform.BitBlt(x, y, kIconSize, kIconSize, 0, 0, RasterOperation::SRCCOPY);
      platform.RefreshWindow();
    }
  }
}

}  // namespace tessara
