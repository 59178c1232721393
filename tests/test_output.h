// Where the tests put the files a run makes: copies of the program, its
// output and screen grabs, scratch directories. Under CTest each test has a
// directory of its own beneath TESSARA_TEST_OUTPUT (the build directory's
// test-output/), emptied as the test starts: what a failed or killed run
// leaves stays there for looking at until that test runs again. Run any
// other way, the tests use TMPDIR.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace tessara::test_output {

// Open to every user: some tests run the program as nobody, which must reach
// its copy.
inline constexpr std::filesystem::perms kOpen =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

// Whether every user may pass through each directory above dir.
inline bool OthersReach(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path p = fs::absolute(dir, ec).parent_path(); !p.empty(); p = p.parent_path()) {
    if ((fs::status(p, ec).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

// The running test's directory; TMPDIR when not under CTest, or when the
// build directory lies where other users cannot reach it (in a private home,
// say).
inline std::filesystem::path Directory() {
  namespace fs = std::filesystem;
  const char* root = std::getenv("TESSARA_TEST_OUTPUT");
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (root == nullptr || *root == '\0' || test == nullptr) return fs::temp_directory_path();
  static const bool reachable = OthersReach(root);
  if (!reachable) return fs::temp_directory_path();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  const fs::path here = fs::path(root) / name;
  // Emptied the first time this process asks for it.
  static std::map<std::string, bool> emptied;
  std::error_code ec;
  if (!emptied[name]) {
    fs::remove_all(here, ec);
    emptied[name] = true;
  }
  fs::create_directories(here, ec);
  fs::permissions(root, kOpen, ec);
  fs::permissions(here, kOpen, ec);
  return fs::is_directory(here) ? here : fs::temp_directory_path();
}

// A new directory named prefix and six random characters in the running
// test's directory, open to its owner only; empty if none could be made.
inline std::filesystem::path MakeDirectory(const std::string& prefix) {
  std::string pattern = (Directory() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The same in TMPDIR, for what needs a short path: a socket's path may not
// be longer than 107 bytes, and the test's directory's can be.
inline std::filesystem::path MakeShortDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Removes dir and all in it, and the test's directory too once nothing is
// left in it, so that a test that passes leaves nothing behind.
inline void RemoveDirectory(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir, ec);
  const char* root = std::getenv("TESSARA_TEST_OUTPUT");
  if (root != nullptr && *root != '\0' && dir.parent_path().parent_path() == fs::path(root)) {
    fs::remove(dir.parent_path(), ec);  // fails, as meant, while anything is left in it
  }
}

}  // namespace tessara::test_output
