// The machine's own time of day.
#pragma once

namespace tessara {

// Local time of day in seconds since midnight, with a sub-millisecond fraction.
double LocalSecondsSinceMidnight();

}  // namespace tessara
