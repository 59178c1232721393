#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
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
  std::string directory = executable.parent_path().string();
  // Held from now on; where it cannot be opened, writing the icon there
  // fails and says so, naming the file.
  (void)HeldDirectory(directory);
  return directory;
}

std::expected<int, FileError> HeldDirectory(const std::string& directory) {
  static std::mutex guard;
  static std::map<std::string, int> held;
  const std::lock_guard lock(guard);
  if (const auto found = held.find(directory); found != held.end()) return found->second;
  // Only a name for the directory, good for nothing but opening files in
  // it: neither its contents nor its permission to read are needed.
  const int descriptor = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::unexpected(FileError{"open the directory", std::strerror(errno)});
  }
  held.emplace(directory, descriptor);
  return descriptor;
}

namespace {

// A path split into the directory it lies in and its last part.
struct PlaceOfFile {
  int directory = -1;
  std::string name;
};

std::expected<PlaceOfFile, FileError> Place(const std::string& path, const char* operation) {
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "dir/" names the directory itself, as do "." and "..".
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(FileError{operation, std::strerror(EISDIR)});
  }
  const auto held = HeldDirectory(directory);
  if (!held) return std::unexpected(FileError{operation, held.error().reason});
  return PlaceOfFile{*held, std::move(name)};
}

// Why the file could not be opened. A link or another kind of file is named
// as such: the system's own words for those ("Too many levels of symbolic
// links", "No such device or address", or "Permission denied" for another
// user's link in a shared directory) would mislead.
std::string OpenFailure(const PlaceOfFile& place, int error) {
  struct stat status {};
  if (error != EISDIR &&
      ::fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) return kIsASymbolicLink;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return kIsNotARegularFile;
  }
  return std::strerror(error);
}

// Opens the file without following a link and without waiting (a FIFO
// without a writer or reader would block for ever; a signal, a quit
// request, may interrupt it, which is no failure), then makes sure from
// what was opened, so that nothing can be put in its place between a look
// and the open, that it is a regular file. The descriptor blocks again.
std::expected<int, FileError> OpenRegularFile(const PlaceOfFile& place, int access,
                                              const char* operation) {
  int file = -1;
  do {
    file = ::openat(place.directory, place.name.c_str(),
                    access | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0644);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return std::unexpected(FileError{operation, OpenFailure(place, errno)});
  struct stat opened {};
  if (::fstat(file, &opened) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(file);
    return std::unexpected(FileError{operation, reason});
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(file);
    return std::unexpected(FileError{operation, kIsNotARegularFile});
  }
  const int flags = ::fcntl(file, F_GETFL);
  if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const std::string reason = std::strerror(errno);
    ::close(file);
    return std::unexpected(FileError{operation, reason});
  }
  return file;
}

}  // namespace

std::expected<void, FileError> WriteBytesInPlace(const std::string& path,
                                                 std::span<const std::uint8_t> bytes) {
  // The icon goes only into a regular file of that name. A link is never
  // followed: in a directory others can write, it could name any file the
  // user may write (or, dangling, make one).
  const auto place = Place(path, "open for writing");
  if (!place) return std::unexpected(place.error());
  const auto opened = OpenRegularFile(*place, O_WRONLY | O_CREAT, "open for writing");
  if (!opened) return std::unexpected(opened.error());
  const int file = *opened;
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

std::expected<std::vector<std::uint8_t>, FileError> ReadBytes(const std::string& path,
                                                              std::size_t largest) {
  const auto place = Place(path, "open for reading");
  if (!place) return std::unexpected(place.error());
  const auto opened = OpenRegularFile(*place, O_RDONLY, "open for reading");
  if (!opened) return std::unexpected(opened.error());
  const int file = *opened;
  std::vector<std::uint8_t> bytes;
  // One byte past the cap tells a file that is too large, however its size
  // changes while it is read.
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    const ssize_t result = ::read(file, chunk.data(), chunk.size());
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      const std::string reason = std::strerror(errno);
      ::close(file);
      return std::unexpected(FileError{"read", reason});
    }
    if (result == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + result);
    if (bytes.size() > largest) {
      ::close(file);
      return std::unexpected(
          FileError{"read", "the file is larger than " + std::to_string(largest) + " bytes"});
    }
  }
  ::close(file);
  return bytes;
}

}  // namespace tessara
