// Holding a program still inside its first open of a file, for the tests
// that act while it stands there; no window system in it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "process.h"

namespace tessara::e2e {

// Holds the first open of one file in a directory (fanotify's permission
// events; needs root) until Release, letting every other open there go on
// at once: a program that opens the file as it starts stands still inside
// that open for as long as a test needs, and no longer.
class OpenHold {
 public:
  OpenHold() = default;
  OpenHold(const OpenHold&) = delete;
  OpenHold& operator=(const OpenHold&) = delete;
  ~OpenHold();

  // Empty once it watches `file`, else why not.
  std::string Start(const std::filesystem::path& file);
  // Whether an open of the file is held now, waiting up to `timeout`.
  bool WaitUntilHeld(milliseconds timeout);
  // Lets the held open (if any) and every later one go on.
  void Release();

 private:
  void Watch();
  void Allow(int eventFd);

  std::filesystem::path file_;
  int fanotify_ = -1;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int heldFd_ = -1;
  bool released_ = false;
};

}  // namespace tessara::e2e
