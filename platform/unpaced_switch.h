// The one switch that runs the program unpaced, for the benchmark and the
// tests: TESSARA_UNPACED=1 in the environment. Then every present goes at
// once instead of at the display's next refresh.
#pragma once

namespace tessara {

bool UnpacedRequested();

}  // namespace tessara
