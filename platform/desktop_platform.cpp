/*
 * Answers clock and program directory requests through shared system helpers.
 */
#include "platform/desktop_platform.h"

#include "platform/files.h"
#include "platform/system_clock.h"

namespace tessara {

double DesktopPlatform::SecondsSinceMidnight() { return LocalSecondsSinceMidnight(); }

std::string DesktopPlatform::ProgramDirectory() {
  const auto directory = ExecutableDirectory();
  // Fail must not return: the next line reads a value that is absent here.
  if (!directory) Fail(directory.error().operation, "/proc/self/exe", directory.error().reason);
  return *directory;
}

}  // namespace tessara
