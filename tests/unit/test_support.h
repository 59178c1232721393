// Small helpers shared by the unit tests: temporary directories, the icon
// file read back as a picture, and a program run on the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/memory_platform.h"
#include "test_output.h"

namespace tessara::testing {

// A fresh directory among the test's output, or in TMPDIR where its path
// must be short (for a socket), removed with all in it when the test is done
// with it.
class TempDir {
 public:
  enum class Place { kAmongTheOutput, kShortPath };
  explicit TempDir(Place place = Place::kAmongTheOutput)
      : path_(place == Place::kShortPath ? test_output::MakeShortDirectory("tessara-test-")
                                         : test_output::MakeDirectory("tessara-test-")) {}
  ~TempDir() { test_output::RemoveDirectory(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a 32x32 sixteen-colour icon file, laid out as the ICO format has
// it, without the program's own code: one image entry, a bitmap header, the
// colour table, then the rows bottom first, left pixel in the high nibble.
// Anything else fails the way a real picture loader's failure would.
inline Image ReadIconFile(const std::string& path) {
  const std::vector<std::uint8_t> file = ReadFile(path);
  auto field = [&](std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{file[offset + i]} << (8 * i);
    return value;
  };
  if (file.size() < 766 || field(0, 2) != 0 || field(2, 2) != 1 || field(4, 2) != 1 ||
      field(18, 4) != 22 || field(22, 4) != 40 || field(26, 4) != 32 || field(30, 4) != 64 ||
      field(36, 2) != 4) {
    throw ProgramFailed("cannot load \"" + path + "\": not a 32x32 sixteen-colour icon");
  }
  Image picture{32, 32, std::vector<Color>(32 * 32)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t byte = file[126 + static_cast<std::size_t>((31 - y) * 16 + x / 2)];
      const std::size_t entry = x % 2 == 0 ? byte >> 4 : byte & 0xF;
      picture.pixels[static_cast<std::size_t>(y * 32 + x)] = field(62 + 4 * entry, 4) & 0xFFFFFF;
    }
  }
  return picture;
}

// The whole program on the in-memory platform: a screen larger than the
// area, the icon file written into a fresh directory and read back by
// ReadIconFile.
struct ProgramRun {
  static constexpr int kScreenWidth = 700;
  static constexpr int kScreenHeight = 520;

  TempDir directory;
  MemoryPlatform platform{kScreenWidth, kScreenHeight};
  MainWindow window{platform};

  ProgramRun() {
    platform.SetProgramDirectory(directory.String());
    platform.SetPictureLoader(ReadIconFile);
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
