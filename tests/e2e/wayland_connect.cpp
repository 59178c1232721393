/*
 * Opens a stream socket to a path and hands it to libwayland, giving back either a connection or a
 * text that says which step failed.
 */
#include "wayland_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace tessara::e2e {

std::string ConnectToWaylandSocket(const std::filesystem::path& socketPath, wl_display*& display) {
  display = nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Read before close, which may change errno. Where socket itself failed, the short circuit
    // skips connect and errno is still socket's.
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return "cannot connect to " + socketPath.string() + ": " + why;
  }
  // The connection owns the socket from here on, also where it fails.
  display = wl_display_connect_to_fd(fd);
  if (display == nullptr) return "wl_display_connect_to_fd failed";
  return {};
}

}  // namespace tessara::e2e
