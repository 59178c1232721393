// Paces presents to the display's refresh where nothing else does (the
// window's own pixels have no vertical blank to wait for): a present is due
// at the first multiple of the refresh period after the previous one that
// has not yet passed, as if the display's refreshes were ticking all along.
#pragma once

namespace tessara {

class RefreshPacer {
 public:
  explicit RefreshPacer(double periodSeconds) : period_(periodSeconds) {}

  // When the present that is about to be made should go out, given the
  // clock reading `now` (any clock that only counts forward); the first
  // present goes at once. Counts that present as made.
  double NextPresent(double now);

 private:
  double period_;
  double previous_ = 0.0;
  bool presented_ = false;
};

// Seconds of the system's monotonic clock, and a sleep until a reading of it
// (no spinning: the thread sleeps in the kernel until then).
double MonotonicSeconds();
void SleepUntilMonotonic(double seconds);

}  // namespace tessara
