#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tessara {

std::optional<std::string> ExecutableDirectory(FileError* error) {
  std::error_code failure;
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", failure);
  if (failure) {
    if (error) *error = FileError{"find the program's own file", failure.message()};
    return std::nullopt;
  }
  return executable.parent_path().string();
}

std::optional<FileError> WriteBytesInPlace(const std::string& path,
                                           std::span<const std::uint8_t> bytes) {
  // Without a reader a FIFO of that name would block the open for ever; a
  // signal (a quit request) may interrupt it, which is no failure.
  int file = -1;
  do {
    file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return FileError{"open for writing", std::strerror(errno)};
  const int flags = ::fcntl(file, F_GETFL);
  if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const std::string reason = std::strerror(errno);
    ::close(file);
    return FileError{"open for writing", reason};
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(file, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      // A write that takes nothing without an error would loop for ever.
      const std::string reason = result < 0 ? std::strerror(errno) : "no byte could be written";
      ::close(file);
      return FileError{"write", reason};
    }
    written += static_cast<std::size_t>(result);
  }
  // The system may report a delayed write error only here.
  if (::close(file) != 0) return FileError{"close", std::strerror(errno)};
  return std::nullopt;
}

}  // namespace tessara
