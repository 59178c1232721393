// The file system as the program uses it: where the executable lives, and
// writing one file in place. Each step gives what it made or, when it could
// not, what was being done and the system's reason.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tessara {

struct FileError {
  std::string operation;  // what was being done, e.g. "write"
  std::string reason;     // the system's words
};

// The directory of the executable's real location (links resolved), without
// a trailing separator unless it is the root.
std::expected<std::string, FileError> ExecutableDirectory();

// The reasons given for a name that holds something other than a regular
// file.
inline constexpr char kIsASymbolicLink[] = "is a symbolic link";
inline constexpr char kIsNotARegularFile[] = "is not a regular file";

// Creates `path` or opens it without truncating, writes all of `bytes` from
// the first byte on and closes it. Every write and the close are checked.
// Only a regular file is written: a symbolic link at `path` is not
// followed, and a link or any other kind of file fails.
std::expected<void, FileError> WriteBytesInPlace(const std::string& path,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace tessara
