// The switch that runs the program unpaced: every present goes out at once,
// without waiting for the display. For tests and measurements.
#pragma once

namespace tessara {

// True when the environment has TESSARA_UNPACED=1.
bool UnpacedRequested();

}  // namespace tessara
