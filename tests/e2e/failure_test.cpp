// What the real program does when things go wrong around it: the icon file
// cannot be written, the executable lives somewhere unusual, fonts are
// missing, no X server answers, or a failure message is never answered.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;

long long Ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

constexpr fs::perms kReadAndEnter = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

// The program's own lines, "tessara: ...", without a library's.
std::string OwnLines(const std::string& err) {
  std::istringstream in(err);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.rfind("tessara: ", 0) == 0) out += line + "\n";
  }
  return out;
}

// What lies at a path, to tell whether a failed run touched it.
std::string WhatIsAt(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return "nothing";
  if (fs::is_symlink(st)) return "symlink to " + fs::read_symlink(p, ec).string();
  if (fs::is_directory(st)) return "a directory";
  return "file holding \"" + ReadText(p) + "\"";
}

// Root writes anywhere, so the permission cases run as nobody; anyone else
// is held back by the modes alone.
std::string RunUnprivileged(Program& program, LaunchOptions& options) {
  if (geteuid() != 0) return {};
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return "no user \"nobody\" to run as";
  // mkdtemp made the root private; the other user must reach the copy.
  std::error_code ec;
  fs::permissions(program.Root(), kReadAndEnter, ec);
  if (ec) return "cannot open up " + program.Root().string();
  for (fs::path p = program.Root().parent_path(); !p.empty(); p = p.parent_path()) {
    if ((fs::status(p, ec).permissions() & fs::perms::others_exec) == fs::perms::none) {
      return "nobody cannot pass through " + p.string() + ", above the test's output";
    }
    if (p == p.root_path()) break;
  }
  options.uid = pw->pw_uid;
  options.gid = pw->pw_gid;
  return {};
}

void HandToNobody(const fs::path& p) {
  if (geteuid() != 0) return;
  if (const passwd* pw = getpwnam("nobody")) {
    if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown " << p;
  }
}

// --------------------------------------------------------- processes

struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';
  pid_t group = 0;
  std::string name;
};

std::optional<ProcessEntry> ReadProcessEntry(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcessEntry e;
  pid_t parent = 0;
  if (!(rest >> e.state >> parent >> e.group)) return std::nullopt;
  e.pid = pid;
  e.name = stat.substr(open + 1, close - open - 1);
  return e;
}

bool Alive(const ProcessEntry& e) { return e.state != 'Z' && e.state != 'X'; }

// Processes of the group that still run; zombies are over already.
std::vector<ProcessEntry> LiveInGroup(pid_t group) {
  std::vector<ProcessEntry> out;
  for (const pid_t pid : AllProcessIds()) {
    const auto e = ReadProcessEntry(pid);
    if (e && e->group == group && Alive(*e)) out.push_back(*e);
  }
  return out;
}

std::string Describe(const std::vector<ProcessEntry>& list) {
  std::string out;
  for (const auto& e : list) {
    out += "\n  " + std::to_string(e.pid) + " " + e.name + " state " + e.state;
  }
  return out;
}

// --------------------------------------------------------- fixture

// Runs the program on the test's server and watches a run that should fail:
// whether the area ever turned white, and the message on its window.
class FailureTest : public XSession {
 protected:
  void TearDown() override {
    XSession::TearDown();
    tmpfs_.reset();
    // Without root, a read-only bin/ would stop the copy from being removed.
    std::error_code ec;
    fs::permissions(program_.BinDir(), fs::perms::owner_write, fs::perm_options::add, ec);
  }

  void LaunchWith(const LaunchOptions& options, std::map<std::string, std::string> env = {}) {
    for (const auto& [k, v] : FastRenderEnv()) env.emplace(k, v);
    const auto existing = TopLevelWindows(Connection());
    before_ = std::set<Window>(existing.begin(), existing.end());
    ASSERT_EQ(program_.StartWith(xvfb_.Name(), env, options), "");
  }

  void WatchScreen() {
    Image img = GrabScreen(Connection());
    const double w = WhiteFraction(img, kAnimationArea);
    if (w > whitest_) {
      whitest_ = w;
      whitestImg_ = std::move(img);
    }
  }

  void ExpectNeverAnimated() {
    if (AnimationShowing(whitestImg_)) {
      FailWithGrab("the area turned white: it animated after failing", whitestImg_, "animated");
    }
  }

  // Until the message shows on the program's window, or the program ends.
  std::optional<Window> WaitForMessage() {
    WatchScreen();
    const auto window = WaitForMessageOnTheWindow();
    WatchScreen();
    return window;
  }

  std::optional<ExitStatus> Answer(Window window) {
    const auto status = AnswerWithReturn(window);
    WatchScreen();
    return status;
  }

  // The program's line naming the file in quotes and the system's reason.
  void ExpectMessage(const std::string& file, const std::string& reason) {
    const std::string mine = OwnLines(program_.StderrText());
    std::istringstream in(mine);
    for (std::string line; std::getline(in, line);) {
      if (line.find('"' + file + '"') != std::string::npos &&
          line.find(reason) != std::string::npos) {
        std::cout << "[ message ] " << line << "\n";
        return;
      }
    }
    ADD_FAILURE() << "no message naming \"" << file << "\" with \"" << reason << "\"; stderr:\n"
                  << program_.StderrText();
  }

  std::set<Window> before_;
  double whitest_ = 0;
  Image whitestImg_;
  std::unique_ptr<PrivateTmpfs> tmpfs_;
};

// ------------------------------------------- writing the icon file fails

struct Scene {
  Program& program;
  LaunchOptions options;
  fs::path icon;  // where the program must try to write
  std::unique_ptr<PrivateTmpfs>& tmpfs;
};

struct WriteFailure {
  const char* name;
  const char* reason;
  // Sets the scene up; returns why the case cannot run here, or "".
  std::string (*prepare)(Scene&);
};

void FillUp(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  // The stream stops at the first failed write: the disk is full then.
  for (int i = 0; i < 100000 && out.write(block.data(), block.size()); ++i) {
    out.flush();
  }
}

// Printed by name in test listings, not as raw bytes.
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

const WriteFailure kWriteFailures[] = {
    {"UnwritableDirectory", "Permission denied",
     [](Scene& s) {
       std::error_code ec;
       fs::permissions(s.program.BinDir(), kReadAndEnter & ~fs::perms::owner_write, ec);
       return RunUnprivileged(s.program, s.options);
     }},
    {"ReadOnlyIconFile", "Permission denied",
     [](Scene& s) {
       std::ofstream(s.icon) << "an older icon";
       HandToNobody(s.program.BinDir());
       HandToNobody(s.icon);
       std::error_code ec;
       fs::permissions(s.icon,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
       return RunUnprivileged(s.program, s.options);
     }},
    {"DirectoryInTheWay", "Is a directory",
     [](Scene& s) {
       fs::create_directory(s.icon);
       return std::string{};
     }},
    // The message must carry the path as it is, whatever it holds.
    {"DirectoryInTheWayUnderAnOddName", "Is a directory",
     [](Scene& s) {
       const fs::path copy = s.program.AddCopy("100% %s %n \"quoted\" 'dir'");
       if (copy.empty()) ADD_FAILURE() << "could not copy the executable";
       s.options.executable = copy;
       s.icon = copy.parent_path() / "tessara.ico";
       fs::create_directory(s.icon);
       return std::string{};
     }},
    // A link is never followed, wherever it points.
    {"LinkToAFullDevice", "is a symbolic link",
     [](Scene& s) {
       fs::create_symlink("/dev/full", s.icon);
       return std::string{};
     }},
    // A real full file system, in a mount namespace that only the program
    // runs in, so nothing shows outside and nothing outlives the test.
    {"FullFileSystem", "No space left on device",
     [](Scene& s) {
       const fs::path dir = s.program.Root() / "small disk";
       fs::create_directory(dir);
       const auto room = (fs::file_size(s.program.BinDir() / "tessara") / 4096 + 16) * 4096;
       s.tmpfs = std::make_unique<PrivateTmpfs>();
       if (std::string why = s.tmpfs->Mount(dir, room); !why.empty()) return why;
       const fs::path there = s.tmpfs->Outside(dir);
       std::error_code ec;
       if (!fs::copy_file(s.program.BinDir() / "tessara", there / "tessara", ec)) {
         ADD_FAILURE() << "could not copy the executable onto the tmpfs: " << ec.message();
       }
       FillUp(there / "filler");
       if (fs::space(there).available >= 4096) ADD_FAILURE() << "the tmpfs still has room";
       s.options.executable = dir / "tessara";
       s.options.mountNamespaceFd = s.tmpfs->NamespaceFd();
       s.icon = there / "tessara.ico";
       return std::string{};
     }},
    // The first write stops at 500 bytes, the next one fails.
    {"FileSizeLimit", "File too large",
     [](Scene& s) {
       s.options.fileSizeLimit = 500;
       return std::string{};
     }},
};

class IconWriteFailureTest : public FailureTest,
                             public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(IconWriteFailureTest, EndsBeforeAnimatingWithThePathAndTheReason) {
  Scene scene{program_, {}, program_.IconPath(), tmpfs_};
  const std::string skip = GetParam().prepare(scene);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(HasFailure());
  const std::string thereBefore = WhatIsAt(scene.icon);

  ASSERT_NO_FATAL_FAILURE(LaunchWith(scene.options));
  const auto window = WaitForMessage();
  ExpectNeverAnimated();
  ASSERT_TRUE(window.has_value());
  // It waits for the user rather than going on or giving up by itself.
  for (int i = 0; i < 10; ++i) {
    WatchScreen();
    PauseFor(milliseconds{50});
  }
  ASSERT_TRUE(program_.Running()) << "ended before the message was answered: "
                                  << program_.Outcome()->Describe();
  const auto status = Answer(*window);
  ExpectNeverAnimated();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();

  // The icon itself may be a link; the program names it, not its target.
  ExpectMessage((fs::canonical(scene.icon.parent_path()) / scene.icon.filename()).string(),
                GetParam().reason);
  if (thereBefore != "nothing") {
    EXPECT_EQ(WhatIsAt(scene.icon), thereBefore) << "the failed run changed what was there";
  }
  std::cout << "[ left ] "
            << (fs::is_regular_file(scene.icon)
                    ? "a file of " + std::to_string(fs::file_size(scene.icon)) + " bytes"
                    : WhatIsAt(scene.icon))
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, IconWriteFailureTest, ::testing::ValuesIn(kWriteFailures),
                         CaseName<WriteFailure>);

// ------------------------------------ executables in unusual places

constexpr char kOddDir[] = "Tessara Demo ÄÖü 漢字";
// Harmless only if the path never passes through a shell or a format string.
constexpr char kShellishDir[] = "-x 100% %s%n \"q\" 'a' $HOME *";

struct Location {
  const char* name;
  // Sets the program up; returns the file to run.
  fs::path (*prepare)(Program&);
  // Where the icon must land, and places it must not, relative to the root.
  const char* iconDir;
  std::vector<const char*> notIn;
};

// Printed by name in test listings, not as raw bytes.
void PrintTo(const Location& c, std::ostream* os) { *os << c.name; }

const Location kLocations[] = {
    {"SpacesAndNonAsciiLetters", [](Program& p) { return p.AddCopy(kOddDir); }, kOddDir, {"."}},
    {"PercentSignsQuotesAndADash",
     [](Program& p) { return p.AddCopy(kShellishDir); },
     kShellishDir,
     {"."}},
    // An absolute symlink in another directory, run from a third one.
    {"AbsoluteSymlink", [](Program& p) { return p.LinkDir() / "tessara"; }, "bin", {".", "link"}},
    // Two relative hops from another directory: only the real path counts.
    {"RelativeSymlinkChain",
     [](Program& p) {
       p.AddCopy(kOddDir);
       const fs::path links = p.Root() / "shortcuts";
       fs::create_directory(links);
       fs::create_symlink(fs::path("..") / kOddDir / "tessara", links / "hop");
       fs::create_symlink("hop", links / "tessara");
       return links / "tessara";
     },
     kOddDir,
     {".", "shortcuts"}},
};

class ProgramLocationTest : public XSession, public ::testing::WithParamInterface<Location> {};

TEST_P(ProgramLocationTest, AnimatesAndWritesTheIconBesideTheRealFile) {
  const Location& where = GetParam();
  const fs::path exe = where.prepare(program_);
  ASSERT_FALSE(exe.empty()) << "could not copy the executable";
  LaunchOptions options;
  options.executable = exe;
  ASSERT_EQ(program_.StartWith(xvfb_.Name(), FastRenderEnv(), options), "");
  ASSERT_FALSE(WaitForAnimation().Empty());

  const fs::path icon = program_.Root() / where.iconDir / "tessara.ico";
  ASSERT_TRUE(fs::is_regular_file(icon)) << "no icon file at " << icon;
  const auto bytes = ReadFile(icon);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kIconFileSize));
  // One 32x32 16-colour picture.
  const std::array<std::uint8_t, 10> header = {0x00, 0x00, 0x01, 0x00, 0x01,
                                               0x00, 0x20, 0x20, 0x10, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "icon file header";
  std::string why;
  EXPECT_TRUE(DecodeIconFile(bytes, &why).has_value()) << why;
  for (const char* dir : where.notIn) {
    EXPECT_FALSE(fs::exists(program_.Root() / dir / "tessara.ico")) << "also written to " << dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramLocationTest, ::testing::ValuesIn(kLocations),
                         CaseName<Location>);

// --------------------------------------------------------------- fonts

constexpr char kDejaVuDir[] = "/usr/share/fonts/truetype/dejavu";

// A fontconfig setup that knows only the fonts in <root>/fonts: no aliases,
// no system directories.
std::map<std::string, std::string> OnlyTheseFonts(const Program& program,
                                                  const std::vector<std::string>& files) {
  const fs::path dir = program.Root() / "fonts";
  fs::create_directories(dir);
  for (const auto& f : files) fs::copy_file(fs::path(kDejaVuDir) / f, dir / f);
  const fs::path conf = program.Root() / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig>\n"
                         "  <dir>"
                      << dir.string()
                      << "</dir>\n"
                         "  <cachedir>"
                      << (program.Root() / "font-cache").string()
                      << "</cachedir>\n"
                         "</fontconfig>\n";
  auto env = FastRenderEnv();
  env["FONTCONFIG_FILE"] = conf.string();
  return env;
}

// Neither the caption's face nor its usual stand-ins: the last resort, a
// bold face and a regular one the program must embolden itself.
class FontFallbackTest : public XSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(FontFallbackTest, CaptionStillShowsAndTheProgramEndsWell) {
  if (!fs::exists(fs::path(kDejaVuDir) / GetParam())) GTEST_SKIP() << "no " << GetParam();
  ASSERT_EQ(program_.StartWith(xvfb_.Name(), OnlyTheseFonts(program_, {GetParam()}), {}), "");
  ASSERT_FALSE(WaitForAnimation().Empty());

  const auto clicked = Clock::now();
  Click(Connection(), 900, 700, 1);
  Clock::time_point seen;
  const Image img = WaitForClosing(&seen);
  ASSERT_FALSE(img.Empty());
  int caption = 0;
  int solid = 0;
  ExpectClean(BandAndCaption(img, &caption, &solid), img, "band");
  std::cout << "[ caption ] " << caption << " pixels, " << solid << " solid yellow\n";
  EXPECT_GE(caption, 300) << "caption pixels in the band";
  EXPECT_GE(solid, 50) << "solid yellow caption pixels";

  ExpectASecondClickEndsAtOnce(clicked, 100, 100);
}

INSTANTIATE_TEST_SUITE_P(Faces, FontFallbackTest,
                         ::testing::Values("DejaVuSans-Bold.ttf", "DejaVuSans.ttf"),
                         [](const auto& face) {
                           std::string n = face.param;
                           n = n.substr(0, n.find('.'));
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

using NoFontTest = FailureTest;

TEST_F(NoFontTest, AnimatesThenTheClickEndsWithAMessageSayingNoUsableFont) {
  const auto env = OnlyTheseFonts(program_, {});
  ASSERT_NO_FATAL_FAILURE(LaunchWith({}, env));
  // Fonts matter only once the closing screen begins.
  ASSERT_FALSE(WaitForAnimation().Empty());
  PauseFor(milliseconds{300});
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();

  // Without a face the message has nothing to be drawn with on the window:
  // standard error says it, and the program ends.
  Click(Connection(), 900, 700, 1);
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running with no font to tell of it";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();

  const std::string mine = OwnLines(program_.StderrText());
  std::cout << "[ message ] " << mine;
  EXPECT_NE(mine.find("no usable font"), std::string::npos) << program_.StderrText();
  // What it looked for and did not find.
  EXPECT_NE(mine.find("sans-serif"), std::string::npos) << program_.StderrText();
}

// ------------------------------------------------------ no X server

// A display number nothing listens on, by path or abstract socket.
std::string UnusedDisplay() {
  const std::string sockets = ReadText("/proc/net/unix");
  for (int n = 6000; n < 7000; ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(path) && sockets.find(path + "\n") == std::string::npos) {
      return ":" + std::to_string(n);
    }
  }
  return ":6999";
}

struct NoServer {
  const char* name;
  std::optional<std::string> (*display)();
};

// Printed by name in test listings, not as raw bytes.
void PrintTo(const NoServer& c, std::ostream* os) { *os << c.name; }

const NoServer kNoServers[] = {
    {"DisplayUnset", [] { return std::optional<std::string>(); }},
    {"DisplayEmpty", [] { return std::optional<std::string>(""); }},
    {"NothingListens", [] { return std::optional<std::string>(UnusedDisplay()); }},
};

class NoXServerTest : public ::testing::TestWithParam<NoServer> {};

TEST_P(NoXServerTest, ExitsNonZeroWithAClearMessage) {
  const auto display = GetParam().display();
  Program program;
  const auto started = Clock::now();
  ASSERT_EQ(program.Start(display, FastRenderEnv()), "");
  const auto status = program.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running without an X server";
  std::cout << "[ timing ] gave up after " << Ms(status->at - started) << " ms\n";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();

  const std::string mine = OwnLines(program.StderrText());
  std::cout << "[ message ] " << mine;
  EXPECT_NE(mine.find("display"), std::string::npos) << program.StderrText();
  EXPECT_NE(mine.find(display && !display->empty() ? *display : "DISPLAY"), std::string::npos)
      << "message does not say which display:\n"
      << program.StderrText();
}

INSTANTIATE_TEST_SUITE_P(Cases, NoXServerTest, ::testing::ValuesIn(kNoServers), CaseName<NoServer>);

// ----------------------------------- a message nobody answers

struct Interrupt {
  const char* name;
  int signal;
  bool wholeGroup;  // as a terminal's Ctrl-C reaches every process in it
};

// Printed by name in test listings, not as raw bytes.
void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.name; }

const Interrupt kInterrupts[] = {
    {"SigtermToTheProgram", SIGTERM, false},
    {"SigintToTheProgram", SIGINT, false},
    {"SigintToTheProcessGroup", SIGINT, true},
    // A closed terminal, its quit key, and a kill that no handler sees.
    {"SighupToTheProgram", SIGHUP, false},
    {"SigquitToTheProgram", SIGQUIT, false},
    {"SigkillToTheProgram", SIGKILL, false},
};

class UnansweredMessageTest : public FailureTest,
                              public ::testing::WithParamInterface<Interrupt> {};

TEST_P(UnansweredMessageTest, SignalEndsTheProgramAndItsWindowWithAFailure) {
  const Interrupt& sig = GetParam();
  fs::create_directory(program_.IconPath());
  ASSERT_NO_FATAL_FAILURE(LaunchWith({}));
  const auto window = WaitForMessage();
  ASSERT_TRUE(window.has_value());
  const pid_t pid = program_.Pid();

  PauseFor(milliseconds{300});
  ASSERT_TRUE(program_.Running()) << "ended before the signal: " << program_.Outcome()->Describe();
  EXPECT_TRUE(ChildrenOf(pid).empty()) << "the message needs no process of its own";

  const auto sent = Clock::now();
  ASSERT_EQ(kill(sig.wholeGroup ? -pid : pid, sig.signal), 0);
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << strsignal(sig.signal) << " did not end the program";
  if (sig.signal == SIGKILL) {
    EXPECT_TRUE(!status->exited && status->code == SIGKILL) << status->Describe();
  } else {
    // The failure's status, as every other answer to the message gives.
    EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  }

  std::vector<ProcessEntry> left;
  const bool noneLeft = WaitUntil([&] {
    left = LiveInGroup(pid);
    return left.empty();
  });
  EXPECT_TRUE(noneLeft) << "still running after the program ended:" << Describe(left);
  for (const auto& e : left) kill(e.pid, SIGKILL);
  const bool windowGone = WaitUntil([&] { return ProgramWindows(Connection(), pid).empty(); });
  EXPECT_TRUE(windowGone) << "the program's window is still there";
  std::cout << "[ timing ] program ended " << Ms(status->at - sent) << " ms after the signal\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnansweredMessageTest, ::testing::ValuesIn(kInterrupts),
                         CaseName<Interrupt>);

}  // namespace
}  // namespace tessara::e2e
