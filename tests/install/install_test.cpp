// The program as cmake --install leaves it, started through the link in
// bin/ on a private Xvfb: in a prefix its user owns it animates, writes its
// icon file beside the real executable and ends on a click; in one it
// cannot write (a system-wide install) it fails at once, as it does in any
// directory it cannot write, and touches nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_output.h"
#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

class InstalledProgramTest : public XSession {
 protected:
  void SetUp() override {
    XSession::SetUp();
    prefix_ = program_.Root() / "prefix";
    ChildProcess install;
    ChildOptions o;
    // The component alone, whose manifest is the tests' own.
    o.argv = {CMAKE_COMMAND_PATH, "--install",   TESSARA_BUILD_DIR, "--prefix",
              prefix_.string(),   "--component", "tessara"};
    o.stdoutPath = program_.Root() / "install.txt";
    ASSERT_EQ(install.Start(o), "");
    const auto status = install.WaitForExit();
    ASSERT_TRUE(status && status->Succeeded()) << "cmake --install failed:\n"
                                               << ReadText(program_.Root() / "install.txt");
    link_ = prefix_ / "bin" / "tessara";
    programDir_ = prefix_ / "lib" / "tessara";
  }

  void LaunchInstalled(LaunchOptions options) {
    options.executable = link_;
    ASSERT_EQ(program_.StartWith(xvfb_.Name(), FastRenderEnv(), options), "");
  }

  // Every name in the prefix with its kind, size and time of change.
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
      struct stat st {};
      lstat(entry.path().c_str(), &st);
      out[entry.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
                                   " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }

  // Once the program has said on standard error what failed, Return to the
  // message it shows (a window of its own, or its one window) until it
  // ends; its exit status.
  std::optional<ExitStatus> AnswerTheFailure(const std::set<Window>& existing) {
    std::optional<ExitStatus> status;
    WaitUntil([&] {
      if (!program_.Running()) return true;
      if (program_.StderrText().find("tessara: ") == std::string::npos) return false;
      auto target = FindMessageBox(Connection(), existing, std::nullopt);
      if (!target) target = FindProgramWindow(Connection(), program_.Pid());
      if (target) SendReturn(Connection(), *target);
      status = program_.WaitForExit(milliseconds{500});
      return status.has_value();
    });
    return program_.Running() ? std::nullopt : program_.Outcome();
  }

  fs::path prefix_;
  fs::path link_;
  fs::path programDir_;
};

TEST_F(InstalledProgramTest, ThroughItsLinkItAnimatesWritesItsIconBesideItselfAndEndsOnAClick) {
  ASSERT_NO_FATAL_FAILURE(LaunchInstalled({}));
  const Image first = WaitForAnimation();
  ASSERT_FALSE(first.Empty());
  Image later;
  WaitUntil([&] {
    later = GrabScreen(Connection());
    return AreaDiffers(first, later);
  });
  EXPECT_TRUE(AreaDiffers(first, later)) << "the area stood still";

  std::ifstream in(programDir_ / "tessara.ico", std::ios::binary);
  const std::vector<std::uint8_t> icon{std::istreambuf_iterator<char>(in), {}};
  std::string why;
  EXPECT_TRUE(DecodeIconFile(icon, &why).has_value())
      << "no icon file beside the real executable: " << why;
  EXPECT_FALSE(fs::exists(prefix_ / "bin" / "tessara.ico")) << "icon file beside the link";
  EXPECT_FALSE(fs::exists(program_.Root() / "tessara.ico")) << "icon file in the working directory";

  ASSERT_EQ(xvfb_.Click(320, 240), "");
  Clock::time_point seenAt;
  EXPECT_FALSE(WaitForClosing(&seenAt).Empty());
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after the closing screen";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
}

TEST_F(InstalledProgramTest, InAPrefixItsUserCannotWriteItFailsAsUsualAndTouchesNothing) {
  LaunchOptions options;
  if (geteuid() == 0) {
    // Root-owned, as a system package would leave it; run by another user.
    const auto nobody = UnprivilegedAccount();
    if (!nobody) GTEST_SKIP() << "no unprivileged user to run as";
    std::error_code ec;
    fs::permissions(program_.Root(), test_output::kOpen, ec);
    if (!test_output::OthersReach(prefix_)) GTEST_SKIP() << "nobody cannot reach " << prefix_;
    options.uid = nobody->uid;
    options.gid = nobody->gid;
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
      }
    }
    fs::permissions(prefix_, fs::perms::owner_write, fs::perm_options::remove);
  }
  const auto before = Listing();
  const auto windows = TopLevelWindows(Connection());
  const std::set<Window> existing(windows.begin(), windows.end());

  ASSERT_NO_FATAL_FAILURE(LaunchInstalled(options));
  const auto status = AnswerTheFailure(existing);
  ASSERT_TRUE(status.has_value()) << "the failure message did not end the program";
  EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  const std::string expected = '"' + (programDir_ / "tessara.ico").string() + '"';
  const std::string err = program_.StderrText();
  EXPECT_NE(err.find(expected), std::string::npos) << "stderr names no " << expected << ":\n"
                                                   << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;

  std::cout << "[ message ] " << err;
  EXPECT_EQ(Listing(), before) << "the run changed the prefix";
  EXPECT_FALSE(fs::exists(program_.Root() / "tessara.ico")) << "icon file in the working directory";

  // Writable again, so that the test's directory can be emptied.
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

}  // namespace
}  // namespace tessara::e2e
