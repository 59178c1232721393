/*
 * Takes whole seconds and fraction from one clock reading, so 01:02:03.5 local time comes out as
 * 3723.5.
 */
#include "platform/system_clock.h"

#include <ctime>

namespace tessara {

double LocalSecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  const long wholeSeconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  return static_cast<double>(wholeSeconds) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace tessara
