/*
 * Opens the socket the display name stands for and tries out the peer before handing over the
 * connection. ConnectSocket connects without blocking, then ConnectToCompositor asks for the
 * globals and a sync callback and handles events until the callback comes, an error shows or time
 * runs out. One deadline spans both stages. On success the caller owns the display; on failure it
 * is disconnected and a reason is returned.
 */
#include "platform/wayland/wayland_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/refresh_pacer.h"

namespace tessara {

namespace {

void NoteDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kDoneListener{NoteDone};

// Only notes that a seat is listed; nothing is bound here.
void NoteGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}
// Has to exist although it does nothing: libwayland aborts on an event whose handler is null.
void IgnoreRemoval(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{NoteGlobal, IgnoreRemoval};

// Milliseconds for poll, where a negative number would mean waiting for ever, so a past deadline
// gives 0. The added 1 makes up for truncation: 0.4 ms left gives 1, not a busy loop of zero
// waits.
int MillisecondsUntil(double deadline) {
  const double left = deadline - MonotonicSeconds();
  return left <= 0 ? 0 : static_cast<int>(left * 1000.0) + 1;
}

// A socket connected to `path`, or why not; blocking once connected.
std::expected<int, std::string> ConnectSocket(const std::string& path, double deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, as the terminating zero needs a byte.
  if (path.size() >= sizeof(address.sun_path))
    return std::unexpected("its socket's path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("no socket: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) {
      // Built before close, which may change errno.
      std::string reason = path + ": " + std::strerror(errno);
      close(fd);
      return std::unexpected(reason);
    }
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    if (poll(&ready, 1, MillisecondsUntil(deadline)) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return std::unexpected(path + ": " + (error ? std::strerror(error) : "no answer"));
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::expected<wl_display*, std::string> ConnectToCompositor(const std::string& waylandDisplay,
                                                            double seconds) {
  const double deadline = MonotonicSeconds() + seconds;
  std::string path = waylandDisplay;
  if (path.empty()) return std::unexpected("it is not set");
  // A name such as "wayland-0" is looked up in the runtime directory; an absolute path is taken as
  // it stands.
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::unexpected("XDG_RUNTIME_DIR is not set");
    path = std::string(runtime) + "/" + path;
  }
  const auto fd = ConnectSocket(path, deadline);
  if (!fd) return std::unexpected(fd.error());
  // Once made, the display owns the socket, and wl_display_disconnect closes it.
  wl_display* display = wl_display_connect_to_fd(*fd);
  if (!display) {
    close(*fd);
    return std::unexpected("no connection could be made");
  }
  // A compositor lists its globals at once; anything else is no
  // compositor. One without a seat could never take the click that ends
  // the program.
  bool answered = false, seat = false;
  // The registry is asked for before the sync. Requests are answered in order, so when `answered`
  // turns true every global has been listed and `seat` is final.
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &seat);
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kDoneListener, &answered);
  std::string reason;
  while (!answered && reason.empty()) {
    // Preparing to read is refused while events are queued, so those are handled first.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) break;
    }
    // EAGAIN only means that the socket is full for now; the rest goes out on a later round.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      reason = "the peer there closed the connection";
      break;
    }
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    const int polled = poll(&ready, 1, MillisecondsUntil(deadline));
    if (polled <= 0) {
      // A prepared read must end in a read or a cancel, or the next one to read would wait on it.
      wl_display_cancel_read(display);
      if (polled == 0) reason = "the peer there does not answer as a Wayland compositor";
      // A signal leaves the reason empty, so the loop goes round again with the time that is left.
      if (polled < 0 && errno != EINTR) reason = std::string("poll: ") + std::strerror(errno);
      continue;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
      reason = wl_display_get_error(display) == EPROTO || wl_display_get_error(display) == EINVAL
                   ? "the peer there is no Wayland compositor"
                   : "the peer there closed the connection";
    }
  }
  // Both go before the return, as their listeners point at `answered` and `seat` on this stack.
  // The caller gets a registry of its own to bind from.
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  if (answered && !seat) reason = "the compositor there offers no seat";
  // Reached without an answer, `reason` was already set in the loop.
  if (!answered || !seat) {
    wl_display_disconnect(display);
    return std::unexpected(reason);
  }
  return display;
}

}  // namespace tessara
