/*
 * Reads the environment at each call; anything but exactly "1" gives false.
 */
#include "platform/unpaced_switch.h"

#include <cstdlib>
#include <cstring>

namespace tessara {

bool UnpacedRequested() {
  const char* value = std::getenv("TESSARA_UNPACED");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace tessara
