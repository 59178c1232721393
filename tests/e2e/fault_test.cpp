// Faults a user can meet around the real program, run on its default path:
// a link or another kind of file at the icon's name, too little memory or
// too few files, odd and long paths, a window or an X server that goes away. Each row says what the
// user must see and how the program ends.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

// The program's own lines, "tessara: ...", without a library's.
std::string OwnLines(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("tessara: ", 0) == 0) out += line + "\n";
  }
  return out;
}

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// The memory cgroup (version 1 or 2) this test runs in, where a child group
// can be made; empty where there is none to use.
fs::path OwnMemoryCgroup() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers == "memory" && fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      return fs::path("/sys/fs/cgroup/memory") / fs::path(path).relative_path();
    }
    if (controllers.empty() && line.rfind("0::", 0) == 0 &&
        fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
      return fs::path("/sys/fs/cgroup") / fs::path(path).relative_path();
    }
  }
  return {};
}

// A memory cgroup of `bytes` for one run, removed with it.
class MemoryLimit {
 public:
  std::string Make(std::uint64_t bytes) {
    if (geteuid() != 0) return "a memory cgroup needs root";
    const fs::path parent = OwnMemoryCgroup();
    if (parent.empty()) return "no memory cgroup to make a group in";
    group_ = parent / ("tessara-e2e-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directory(group_, ec);
    if (ec) return "cannot make " + group_.string() + ": " + ec.message();
    const bool v1 = fs::exists(group_ / "memory.limit_in_bytes");
    std::ofstream(group_ / (v1 ? "memory.limit_in_bytes" : "memory.max")) << bytes;
    if (!v1) std::ofstream(group_ / "memory.swap.max") << 0;
    return {};
  }
  // A shell line that puts the shell, and so the program it runs, there.
  std::string Enter() const { return "echo $$ > '" + (group_ / "cgroup.procs").string() + "'"; }
  ~MemoryLimit() {
    std::error_code ec;
    if (!group_.empty()) fs::remove(group_, ec);
  }

 private:
  fs::path group_;
};

class FaultTest : public XSession {
 protected:
  // Runs the copy through a shell that first runs `prelude` (limits, a
  // cgroup), so that the limit holds from the program's first instruction.
  void LaunchThroughShell(const std::string& prelude,
                          const std::map<std::string, std::string>& env) {
    LaunchOptions options;
    if (!prelude.empty()) {
      const fs::path script = program_.Root() / "run.sh";
      std::ofstream(script) << "#!/bin/sh\n"
                            << prelude << "\nexec '" << (program_.BinDir() / "tessara").string()
                            << "'\n";
      fs::permissions(script, fs::perms::owner_all);
      options.executable = script;
    }
    const auto existing = TopLevelWindows(Connection());
    before_ = std::set<Window>(existing.begin(), existing.end());
    ASSERT_EQ(program_.StartWith(xvfb_.Name(), env, options), "");
  }

  // The message on the program's window, answered with Return; the exit
  // status.
  std::optional<ExitStatus> AnswerTheMessage() {
    const auto window = WaitForMessageOnTheWindow();
    if (!window) return program_.WaitForExit(milliseconds{2000});
    return AnswerWithReturn(*window);
  }

  void ExpectSaid(const std::string& text) {
    const std::string mine = OwnLines(program_.StderrText());
    std::cout << "[ message ] " << mine.substr(0, 400) << (mine.size() > 400 ? "...\n" : "");
    EXPECT_NE(mine.find(text), std::string::npos) << "stderr:\n" << program_.StderrText();
    EXPECT_EQ(std::count(mine.begin(), mine.end(), '\n'), 1) << "one line, not " << mine;
  }

  std::set<Window> before_;
};

// -------------------------------------- faults the program runs through

struct RunsThrough {
  const char* name;
  std::map<std::string, std::string> env;
  // A shell line run before the program, e.g. a limit; "" for none.
  std::string prelude;
  bool inASmallMemoryCgroup = false;
};

void PrintTo(const RunsThrough& c, std::ostream* os) { *os << c.name; }

const RunsThrough kRunsThrough[] = {
    {"AddressSpaceOf150MB", {}, "ulimit -v 150000"},
    {"MemoryCgroupOf24MB", {}, "", true},
};

class FaultRunThroughTest : public FaultTest, public ::testing::WithParamInterface<RunsThrough> {};

TEST_P(FaultRunThroughTest, AnimatesSaysNothingAndAClickEndsIt) {
  const RunsThrough& fault = GetParam();
  const bool limitsMemory = !fault.prelude.empty() || fault.inASmallMemoryCgroup;
  if (limitsMemory && BuiltWithAddressSanitizer()) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a memory limit";
  }
  MemoryLimit cgroup;
  std::string prelude = fault.prelude;
  if (fault.inASmallMemoryCgroup) {
    if (std::string why = cgroup.Make(24u << 20); !why.empty()) GTEST_SKIP() << why;
    prelude = cgroup.Enter();
  }
  ASSERT_NO_FATAL_FAILURE(LaunchThroughShell(prelude, fault.env));
  ASSERT_FALSE(WaitForAnimation().Empty()) << program_.StderrText();
  const auto clicked = Clock::now();
  Click(Connection(), 300, 200, 1);
  Clock::time_point seen;
  EXPECT_FALSE(WaitForClosing(&seen).Empty());
  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 300, 200)) << program_.StderrText();
  EXPECT_EQ(OwnLines(program_.StderrText()), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultRunThroughTest, ::testing::ValuesIn(kRunsThrough),
                         [](const auto& c) { return std::string(c.param.name); });

// Between too little address space for the program to load and enough to
// run, it ends at once with its own line on running out of memory, never
// with the window system library's words about the connection.
TEST_F(FaultTest, TooLittleAddressSpaceEndsWithTheProgramsOwnWords) {
  if (BuiltWithAddressSanitizer()) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a memory limit";
  }
  int said = 0;
  for (const int megabytes : {8, 12, 13, 14, 15, 16, 20, 24, 26, 28, 30, 32, 36}) {
    program_.Kill();
    ASSERT_NO_FATAL_FAILURE(
        LaunchThroughShell("ulimit -v " + std::to_string(megabytes * 1000), {}));
    const auto status = program_.WaitForExit(milliseconds{1500});
    const std::string text = program_.StderrText();
    std::cout << "[ " << megabytes << " MB ] "
              << (status ? status->Describe() : std::string("running")) << ": "
              << text.substr(0, text.find('\n')) << "\n";
    EXPECT_EQ(text.find("XIO"), std::string::npos) << text;
    EXPECT_EQ(text.find("lost its display"), std::string::npos) << text;
    if (!status || text.find("error while loading shared libraries") != std::string::npos) {
      continue;  // it runs, or it could not even be loaded
    }
    EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
    EXPECT_EQ(OwnLines(text), "tessara: Tessara cannot go on: out of memory\n") << text;
    ++said;
  }
  EXPECT_GT(said, 0) << "no limit between loading and running: the table needs new sizes";
}

// ------------------------------------ faults that end with a message

struct Stage {
  Program& program;
  fs::path secret;  // a file the run must leave as it is, if any
  std::optional<int> openFilesLimit;
};

struct EndsWithAMessage {
  const char* name;
  // Sets the scene up; returns why the case cannot run here, or "".
  std::string (*prepare)(Stage&);
  const char* said;  // what the line on standard error must hold
};

void PrintTo(const EndsWithAMessage& c, std::ostream* os) { *os << c.name; }

// Runs `command` as nobody, as another user of the machine would.
std::string AsNobody(const std::string& command) {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return "no user nobody";
  const std::string line = "setpriv --reuid=" + std::to_string(pw->pw_uid) +
                           " --regid=" + std::to_string(pw->pw_gid) + " --clear-groups sh -c '" +
                           command + "'";
  if (std::system(line.c_str()) != 0) return "failed as nobody: " + line;
  return {};
}

// Another user's link in a directory they may write: what it names must
// not change, whether it is there or not.
std::string LinkByAnotherUser(Stage& s, bool dangling) {
  if (geteuid() != 0) return "needs root to act as another user";
  s.secret = s.program.Root() / "only-root-may-write";
  if (!dangling) {
    std::ofstream(s.secret) << "nobody else's business";
    fs::permissions(s.secret, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::error_code ec;
  fs::permissions(s.program.Root(), fs::perms::all, ec);
  fs::permissions(s.program.BinDir(), fs::perms::all | fs::perms::sticky_bit, ec);
  return AsNobody("ln -s " + s.secret.string() + " " + s.program.IconPath().string());
}

const EndsWithAMessage kEndsWithAMessage[] = {
    {"LinkToAnotherFileByAnotherUser", [](Stage& s) { return LinkByAnotherUser(s, false); },
     "is a symbolic link"},
    {"DanglingLinkByAnotherUser", [](Stage& s) { return LinkByAnotherUser(s, true); },
     "is a symbolic link"},
    {"Fifo",
     [](Stage& s) {
       return ::mkfifo(s.program.IconPath().c_str(), 0644) == 0 ? std::string{}
                                                                : std::string("no mkfifo");
     },
     "is not a regular file"},
    {"DeviceNode",
     [](Stage& s) {
       if (::mknod(s.program.IconPath().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         return std::string("cannot make a device node here (needs root)");
       }
       return std::string{};
     },
     "is not a regular file"},
    {"TooFewOpenFiles",
     [](Stage& s) {
       s.openFilesLimit = 5;
       return std::string{};
     },
     "at most 5 files may be open at once"},
};

class FaultMessageTest : public FaultTest,
                         public ::testing::WithParamInterface<EndsWithAMessage> {};

TEST_P(FaultMessageTest, SaysWhatIsWrongAndEndsNonZero) {
  Stage stage{program_, {}, std::nullopt};
  if (std::string why = GetParam().prepare(stage); !why.empty()) GTEST_SKIP() << why;
  if (stage.openFilesLimit && BuiltWithAddressSanitizer()) {
    GTEST_SKIP() << "the sanitizers' runtime needs more open files than the limit allows";
  }
  const bool hadSecret = !stage.secret.empty() && fs::exists(stage.secret);
  const std::string secretBefore = hadSecret ? ReadText(stage.secret) : "";

  LaunchOptions options;
  options.openFilesLimit = stage.openFilesLimit;
  const auto existing = TopLevelWindows(Connection());
  before_ = std::set<Window>(existing.begin(), existing.end());
  ASSERT_EQ(program_.StartWith(xvfb_.Name(), {}, options), "");
  // Where the window cannot be made, standard error is all there is.
  const bool noWindow = stage.openFilesLimit.has_value();
  const auto status = noWindow ? program_.WaitForExit() : AnswerTheMessage();
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectSaid(GetParam().said);
  if (!stage.secret.empty()) {
    EXPECT_EQ(fs::exists(fs::symlink_status(stage.secret)), hadSecret)
        << "the link's target was made";
    if (hadSecret) {
      EXPECT_EQ(ReadText(stage.secret), secretBefore) << "the target was written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMessageTest, ::testing::ValuesIn(kEndsWithAMessage),
                         [](const auto& c) { return std::string(c.param.name); });

// ----------------------------------------- paths a message must show

struct OddPath {
  const char* name;
  std::string dir;  // under the program's root
  std::string said;
};

void PrintTo(const OddPath& c, std::ostream* os) { *os << c.name; }

std::string LongPath(std::size_t length) {
  std::string path;
  while (path.size() + 201 <= length) path += std::string(200, 'd') + "/";
  return path + std::string(length - path.size(), 'e');
}

const OddPath kOddPaths[] = {
    {"HundredCharacterDirectory", std::string(100, 'd'), std::string(100, 'd') + "/tessara.ico"},
    {"PathOf3600Characters", LongPath(3600), "eeee/tessara.ico"},
    // A byte that is no UTF-8 is written out, not dropped.
    {"InvalidUtf8", "caf\xE9", "caf\\xE9/tessara.ico"},
    // A line break in a name shows as what it is, on the one line.
    {"NewlineInTheName", "new\nline", "new\\x0Aline/tessara.ico"},
};

class OddPathMessageTest : public FaultTest, public ::testing::WithParamInterface<OddPath> {};

TEST_P(OddPathMessageTest, TheMessageShowsOnTheWindowNamingThePathAsItIs) {
  const fs::path copy = program_.AddCopy(GetParam().dir);
  ASSERT_FALSE(copy.empty()) << "could not copy the executable";
  fs::create_directory(copy.parent_path() / "tessara.ico");
  LaunchOptions options;
  options.executable = copy;
  const auto existing = TopLevelWindows(Connection());
  before_ = std::set<Window>(existing.begin(), existing.end());
  ASSERT_EQ(program_.StartWith(xvfb_.Name(), {}, options), "");
  const auto status = AnswerTheMessage();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectSaid(GetParam().said + "\": Is a directory");
}

INSTANTIATE_TEST_SUITE_P(Cases, OddPathMessageTest, ::testing::ValuesIn(kOddPaths),
                         [](const auto& c) { return std::string(c.param.name); });

// ------------------------------------------ what goes away while it runs

class WindowDestroyedTest : public FaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowDestroyedTest, EndsTheProgramAsAClose) {
  const bool inClosingScreen = GetParam();
  ASSERT_NO_FATAL_FAILURE(LaunchThroughShell("", {}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  if (inClosingScreen) {
    Click(Connection(), 300, 200, 1);
    Clock::time_point seen;
    ASSERT_FALSE(WaitForClosing(&seen).Empty());
  }
  const auto window = FindProgramWindow(Connection(), program_.Pid());
  ASSERT_TRUE(window.has_value());
  DestroyWindow(Connection(), *window);
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running without its window";
  EXPECT_TRUE(status->Succeeded()) << status->Describe() << "\n" << program_.StderrText();
  EXPECT_EQ(OwnLines(program_.StderrText()), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowDestroyedTest, ::testing::Bool(), [](const auto& c) {
  return std::string(c.param ? "InTheClosingScreen" : "WhileAnimating");
});

TEST_F(FaultTest, ALostXServerIsOneLineNamingTheDisplay) {
  ASSERT_NO_FATAL_FAILURE(LaunchThroughShell("", {}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  const std::string display = xvfb_.Name();
  xvfb_.Stop();
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running without its X server";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectSaid("lost its display \"" + display + "\"");
  EXPECT_EQ(program_.StderrText(), OwnLines(program_.StderrText())) << "more than its line";
}

TEST_F(FaultTest, AnExecutableDeletedWhileItStartsStillWritesItsIconBesideIt) {
  ASSERT_NO_FATAL_FAILURE(LaunchThroughShell("", {}));
  const fs::path exe = program_.BinDir() / "tessara";
  // As soon as the process runs the copy, it goes, as in an update.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(program_.Pid()) + "/exe", ec) == exe;
      },
      milliseconds{5000}, milliseconds{1}));
  fs::remove(exe);
  ASSERT_FALSE(WaitForAnimation().Empty()) << program_.StderrText();
  EXPECT_EQ(ReadFile(program_.IconPath()).size(), static_cast<std::size_t>(kIconFileSize));
}

TEST_F(FaultTest, AnIconFileGoneBeforeTheClosingScreenIsNamedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(LaunchThroughShell("", {}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  fs::remove(program_.IconPath());
  Click(Connection(), 300, 200, 1);
  const auto status = AnswerTheMessage();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectSaid(program_.IconPath().string() + "\": No such file or directory");
}

TEST(NoCompositorTest, AWaylandDisplayNamingNothingIsNamed) {
  Program program;
  ASSERT_EQ(program.StartWith(std::nullopt, {{"WAYLAND_DISPLAY", "nothing-here"}}, {}), "");
  const auto status = program.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  const std::string mine = OwnLines(program.StderrText());
  EXPECT_NE(mine.find("WAYLAND_DISPLAY is nothing-here"), std::string::npos) << mine;
}

}  // namespace
}  // namespace tessara::e2e
