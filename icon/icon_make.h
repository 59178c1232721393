// Writes the built-in icon as "tessara.ico" beside the executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tessara {

inline constexpr char kIconFileName[] = "tessara.ico";
inline constexpr char kDirectorySeparator = '/';

struct IconState {
  std::string AppDir;                  // ends with the separator
  std::string IconPath;                // AppDir + "tessara.ico", for the life of the process
  std::vector<std::uint8_t> IconData;  // the file image while it is written, empty otherwise
};

// `directory` with exactly one separator at its end; a root directory
// already has it.
std::string AppDirFrom(const std::string& directory);

// Builds the path and the file image, writes the file over any existing one
// without truncating it and empties the image again.
void IconMake(Platform& platform, IconState& icon);

}  // namespace tessara
