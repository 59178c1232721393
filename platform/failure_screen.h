// The failure message drawn in the program's own window, for where no
// message box can be shown: light text on black in the window's face,
// wrapped to the window, with a last line saying that a click closes it.
#pragma once

#include <string>

#include "platform/surface.h"
#include "platform/window_font.h"

namespace tessara {

inline constexpr char kClickToClose[] = "Click anywhere to close Tessara.";

// Draws `message` over all of `image`, at the largest of a few sizes at
// which it fits. False, with `image` untouched, where the font cannot
// draw it.
bool DrawFailureScreen(Surface& image, WindowFont& font, const std::string& message);

}  // namespace tessara
