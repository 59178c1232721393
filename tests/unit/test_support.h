// Small helpers shared by the unit tests: temporary directories, pictures
// read through SDL2_image, and a program run on the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/memory_platform.h"
#include "platform/sdl/sdl_picture.h"

namespace tessara::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessara-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads pictures the way the real program does.
inline Image LoadWithSdlImage(const std::string& path) {
  std::string reason;
  auto picture = LoadPictureFile(path, reason);
  if (!picture) throw ProgramFailed("cannot load \"" + path + "\": " + reason);
  return *picture;
}

// The whole program on the in-memory platform: a screen larger than the
// area, the icon file written into a fresh directory and read back through
// SDL2_image.
struct ProgramRun {
  static constexpr int kScreenWidth = 700;
  static constexpr int kScreenHeight = 520;

  TempDir directory;
  MemoryPlatform platform{kScreenWidth, kScreenHeight};
  MainWindow window{platform};

  ProgramRun() {
    platform.SetProgramDirectory(directory.String());
    platform.SetPictureLoader(LoadWithSdlImage);
  }

  // Runs Form_Load until the process ends and returns its status.
  int RunToEnd() {
    try {
      window.Form_Load();
    } catch (const ProcessEnded& ended) {
      return ended.status;
    }
  }
};

}  // namespace tessara::testing
