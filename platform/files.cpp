#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tessara {

std::expected<std::string, FileError> ExecutableDirectory() {
  // The system names the executable's real location, links resolved. Once
  // the file has been deleted or replaced (an update while the program
  // starts) it adds " (deleted)"; the directory is still the program's.
  constexpr char kDeleted[] = " (deleted)";
  std::error_code failure;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    return std::unexpected(FileError{"find the program's own file", failure.message()});
  }
  std::string name = executable.string();
  if (name.ends_with(kDeleted) && !std::filesystem::exists(executable, failure)) {
    name.erase(name.size() - (sizeof kDeleted - 1));
    executable = name;
  }
  return executable.parent_path().string();
}

namespace {
// Why `path` could not be opened for writing. A link or another kind of
// file is named as such: the system's own words for those ("Too many
// levels of symbolic links", "No such device or address", or "Permission
// denied" for another user's link in a shared directory) would mislead.
std::string OpenFailure(const std::string& path, int error) {
  struct stat status {};
  if (error != EISDIR && ::lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) return kIsASymbolicLink;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return kIsNotARegularFile;
  }
  return std::strerror(error);
}
}  // namespace

std::expected<void, FileError> WriteBytesInPlace(const std::string& path,
                                                 std::span<const std::uint8_t> bytes) {
  // The icon goes only into a regular file of that name. A link is never
  // followed: in a directory others can write, it could name any file the
  // user may write (or, dangling, make one). Without a reader a FIFO of that
  // name would block the open for ever; a signal (a quit request) may
  // interrupt it, which is no failure.
  int file = -1;
  do {
    file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY,
                  0644);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return std::unexpected(FileError{"open for writing", OpenFailure(path, errno)});
  // The kind of file is read from what was opened, so nothing can be put
  // in its place between a look and the open.
  struct stat opened {};
  if (::fstat(file, &opened) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(file);
    return std::unexpected(FileError{"open for writing", reason});
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(file);
    return std::unexpected(FileError{"open for writing", kIsNotARegularFile});
  }
  const int flags = ::fcntl(file, F_GETFL);
  if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const std::string reason = std::strerror(errno);
    ::close(file);
    return std::unexpected(FileError{"open for writing", reason});
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(file, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      // A write that takes nothing without an error would loop for ever.
      const std::string reason = result < 0 ? std::strerror(errno) : "no byte could be written";
      ::close(file);
      return std::unexpected(FileError{"write", reason});
    }
    written += static_cast<std::size_t>(result);
  }
  // The system may report a delayed write error only here.
  if (::close(file) != 0) return std::unexpected(FileError{"close", std::strerror(errno)});
  return {};
}

}  // namespace tessara
