/*
 * A watcher thread answers the kernel's permission events: it withholds the answer to an open of
 * the chosen file, which keeps the opener blocked, and allows the others at once. The withheld
 * event's descriptor waits in heldFd_, which mutex_ guards along with released_. Release answers
 * it from the caller's thread.
 */
#include "open_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessara::e2e {

OpenHold::~OpenHold() {
  Release();
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
  // Closed only after the join, as Watch polls and answers through this descriptor.
  if (fanotify_ >= 0) close(fanotify_);
}

std::string OpenHold::Start(const std::filesystem::path& file) {
  file_ = file;
  fanotify_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fanotify_ < 0) return std::string("fanotify_init: ") + std::strerror(errno);
  if (fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                    file.parent_path().c_str()) != 0) {
    return "fanotify_mark " + file.parent_path().string() + ": " + std::strerror(errno);
  }
  watcher_ = std::thread([this] { Watch(); });
  return {};
}

bool OpenHold::WaitUntilHeld(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return heldFd_ >= 0; });
}

void OpenHold::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  if (heldFd_ >= 0) Allow(heldFd_);
  heldFd_ = -1;
}

void OpenHold::Allow(int eventFd) {
  fanotify_response response{eventFd, FAN_ALLOW};
  // A program that has gone no longer waits for the answer.
  (void)!write(fanotify_, &response, sizeof response);
  close(eventFd);
}

void OpenHold::Watch() {
  while (!stop_) {
    pollfd events{fanotify_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no events come, so the destructor's join
    // ends.
    if (poll(&events, 1, 20) <= 0) continue;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t got = read(fanotify_, buffer, sizeof buffer);
    if (got <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // An event without a descriptor, such as a queue overflow, has nothing to answer or close.
      if (event->fd < 0) continue;
      std::error_code ec;
      const auto opened =
          std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(event->fd), ec);
      std::lock_guard lock(mutex_);
      // The paths are compared as text, so file_ must be absolute and free of symlinks to match.
      if (!released_ && heldFd_ < 0 && opened == file_) {
        heldFd_ = event->fd;
        changed_.notify_all();
      } else {
        Allow(event->fd);
      }
    }
  }
}

}  // namespace tessara::e2e
