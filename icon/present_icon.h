// Covers the 640×480 area with the icon, one tile at a time.
#pragma once

#include "icon/icon_make.h"
#include "platform/platform.h"

namespace tessara {

inline constexpr int kTileColumns = 20;
inline constexpr int kTileRows = 15;

// Draws the icon file at (0,0), then copies that corner block to each of the
// 20×15 grid cells, row by row from the top and each row from the left,
// refreshing the screen after every copy so that the tiles arrive one by one.
void PresentIcon(Platform& platform, const IconState& icon);

}  // namespace tessara
