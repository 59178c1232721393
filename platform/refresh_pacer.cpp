#include "platform/refresh_pacer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace tessara {

double RefreshPacer::NextPresent(double now) {
  if (!presented_ || now < previous_) {
    // The first present, or a clock that went back: start ticking from now.
    presented_ = true;
    previous_ = now;
    return now;
  }
  const double periods = std::max(1.0, std::ceil((now - previous_) / period_));
  previous_ += periods * period_;
  return previous_;
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SleepUntilMonotonic(double seconds) {
  timespec until{};
  const double whole = std::floor(seconds);
  until.tv_sec = static_cast<time_t>(whole);
  until.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) until.tv_nsec = 999999999L;
  // A signal cuts the sleep short; the deadline stays the same.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace tessara
