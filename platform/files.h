// The file system as the program uses it: where the executable lives,
// writing one file in place and reading one back. Each step gives what it made or, when it could
// not, what was being done and the system's reason.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tessara {

struct FileError {
  std::string operation;  // what was being done, e.g. "write"
  std::string reason;     // the system's words
};

// The directory of the executable's real location (links resolved), without
// a trailing separator unless it is the root. The directory is held from
// here on (see HeldDirectory).
std::expected<std::string, FileError> ExecutableDirectory();

// A descriptor of `directory`, opened the first time it is asked for and
// kept for the life of the process. Files are written and read by name
// relative to it, so that a directory moved away and replaced by a link
// afterwards redirects neither.
std::expected<int, FileError> HeldDirectory(const std::string& directory);

// The reasons given for a name that holds something other than a regular
// file.
inline constexpr char kIsASymbolicLink[] = "is a symbolic link";
inline constexpr char kIsNotARegularFile[] = "is not a regular file";

// Files, directories included, are named by a path: the directory part is
// held (HeldDirectory) and the last part opened in it.
//
// Creates `path` or opens it without truncating, writes all of `bytes` from
// the first byte on and closes it. Every write and the close are checked.
// Only a regular file is written: a symbolic link at `path` is not
// followed, and a link or any other kind of file fails.
std::expected<void, FileError> WriteBytesInPlace(const std::string& path,
                                                 std::span<const std::uint8_t> bytes);

// The most a file read back may hold; a picture file of the program's is a
// few hundred bytes.
inline constexpr std::size_t kLargestFileRead = 1 << 20;

// All of the regular file at `path`, at most `largest` bytes. Neither a link
// nor anything but a regular file is opened (a FIFO or a device is refused
// without waiting for a writer), and a larger file is refused whole.
std::expected<std::vector<std::uint8_t>, FileError> ReadBytes(
    const std::string& path, std::size_t largest = kLargestFileRead);

}  // namespace tessara
