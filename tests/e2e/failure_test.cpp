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

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;

long long ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

constexpr fs::perms kReadAndEnter = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

// The program's own lines, "tessara: ...", without SDL's chatter.
std::string own_lines(const std::string& err) {
  std::istringstream in(err);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.rfind("tessara: ", 0) == 0) out += line + "\n";
  }
  return out;
}

// What lies at a path, to tell whether a failed run touched it.
std::string what_is_at(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return "nothing";
  if (fs::is_symlink(st)) return "symlink to " + fs::read_symlink(p, ec).string();
  if (fs::is_directory(st)) return "a directory";
  return "file holding \"" + read_text(p) + "\"";
}

// Root writes anywhere, so the permission cases run as nobody; anyone else
// is held back by the modes alone.
std::string run_unprivileged(Program& program, LaunchOptions& options) {
  if (geteuid() != 0) return {};
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return "no user \"nobody\" to run as";
  // mkdtemp made the root private; the other user must reach the copy.
  std::error_code ec;
  fs::permissions(program.root(), kReadAndEnter, ec);
  if (ec) return "cannot open up " + program.root().string();
  for (fs::path p = program.root().parent_path(); !p.empty(); p = p.parent_path()) {
    if ((fs::status(p, ec).permissions() & fs::perms::others_exec) == fs::perms::none) {
      return "nobody cannot pass through " + p.string() + ", above the test's output";
    }
    if (p == p.root_path()) break;
  }
  options.uid = pw->pw_uid;
  options.gid = pw->pw_gid;
  return {};
}

void hand_to_nobody(const fs::path& p) {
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

std::optional<ProcessEntry> process_entry(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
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

bool alive(const ProcessEntry& e) { return e.state != 'Z' && e.state != 'X'; }

// Processes of the group that still run; zombies are over already.
std::vector<ProcessEntry> live_in_group(pid_t group) {
  std::vector<ProcessEntry> out;
  for (const pid_t pid : all_process_ids()) {
    const auto e = process_entry(pid);
    if (e && e->group == group && alive(*e)) out.push_back(*e);
  }
  return out;
}

std::string describe(const std::vector<ProcessEntry>& list) {
  std::string out;
  for (const auto& e : list) {
    out += "\n  " + std::to_string(e.pid) + " " + e.name + " state " + e.state;
  }
  return out;
}

// --------------------------------------------------------- fixture

// Runs the program on the test's server and watches a run that should fail:
// whether the area ever turned white, and the message box.
class FailureTest : public TessaraSession {
 protected:
  void TearDown() override {
    TessaraSession::TearDown();
    tmpfs_.reset();
    // Without root, a read-only bin/ would stop the copy from being removed.
    std::error_code ec;
    fs::permissions(program_.bin_dir(), fs::perms::owner_write, fs::perm_options::add, ec);
  }

  void launch_with(const LaunchOptions& options, std::map<std::string, std::string> env = {}) {
    for (const auto& [k, v] : fast_render_env()) env.emplace(k, v);
    const auto existing = top_level_windows(dpy());
    before_ = std::set<Window>(existing.begin(), existing.end());
    ASSERT_EQ(program_.start_with(xvfb_.name(), env, options), "");
  }

  void watch_screen() {
    Image img = grab_screen(dpy());
    const double w = white_fraction(img, kAnimationArea);
    if (w > whitest_) {
      whitest_ = w;
      whitest_img_ = std::move(img);
    }
  }

  void expect_never_animated() {
    if (animation_showing(whitest_img_)) {
      fail_with_grab("the area turned white: it animated after failing", whitest_img_, "animated");
    }
  }

  // Until a message box shows or the program ends.
  std::optional<Window> wait_for_box(bool watch = true) {
    std::optional<Window> box;
    wait_until([&] {
      if (watch) watch_screen();
      box = find_message_box(dpy(), before_, std::nullopt);
      return box.has_value() || !program_.running();
    });
    if (!box) {
      ADD_FAILURE() << (program_.running() ? "no message box appeared"
                                           : "program ended without a message box: " +
                                                 program_.exit_status()->describe());
    }
    return box;
  }

  // A Return sent before the box listens for keys is lost: say it again.
  std::optional<ExitStatus> answer(Window box, bool watch = true) {
    std::optional<ExitStatus> status;
    for (int attempt = 0; attempt < 5 && !status; ++attempt) {
      send_return(dpy(), box);
      status = program_.wait_exit(milliseconds{4000});
      if (watch) watch_screen();
    }
    if (!status) ADD_FAILURE() << "Return to the message box did not end the program";
    return status;
  }

  // The program's line naming the file in quotes and the system's reason.
  void expect_message(const std::string& file, const std::string& reason) {
    const std::string mine = own_lines(program_.stderr_text());
    std::istringstream in(mine);
    for (std::string line; std::getline(in, line);) {
      if (line.find('"' + file + '"') != std::string::npos &&
          line.find(reason) != std::string::npos) {
        std::cout << "[ message ] " << line << "\n";
        return;
      }
    }
    ADD_FAILURE() << "no message naming \"" << file << "\" with \"" << reason << "\"; stderr:\n"
                  << program_.stderr_text();
  }

  std::set<Window> before_;
  double whitest_ = 0;
  Image whitest_img_;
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

void fill_up(const fs::path& file) {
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
       fs::permissions(s.program.bin_dir(), kReadAndEnter & ~fs::perms::owner_write, ec);
       return run_unprivileged(s.program, s.options);
     }},
    {"ReadOnlyIconFile", "Permission denied",
     [](Scene& s) {
       std::ofstream(s.icon) << "an older icon";
       hand_to_nobody(s.program.bin_dir());
       hand_to_nobody(s.icon);
       std::error_code ec;
       fs::permissions(s.icon,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
       return run_unprivileged(s.program, s.options);
     }},
    {"DirectoryInTheWay", "Is a directory",
     [](Scene& s) {
       fs::create_directory(s.icon);
       return std::string{};
     }},
    // The message must carry the path as it is, whatever it holds.
    {"DirectoryInTheWayUnderAnOddName", "Is a directory",
     [](Scene& s) {
       const fs::path copy = s.program.add_copy("100% %s %n \"quoted\" 'dir'");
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
       const fs::path dir = s.program.root() / "small disk";
       fs::create_directory(dir);
       const auto room = (fs::file_size(s.program.bin_dir() / "tessara") / 4096 + 16) * 4096;
       s.tmpfs = std::make_unique<PrivateTmpfs>();
       if (std::string why = s.tmpfs->mount(dir, room); !why.empty()) return why;
       const fs::path there = s.tmpfs->outside(dir);
       std::error_code ec;
       if (!fs::copy_file(s.program.bin_dir() / "tessara", there / "tessara", ec)) {
         ADD_FAILURE() << "could not copy the executable onto the tmpfs: " << ec.message();
       }
       fill_up(there / "filler");
       if (fs::space(there).available >= 4096) ADD_FAILURE() << "the tmpfs still has room";
       s.options.executable = dir / "tessara";
       s.options.mount_namespace_fd = s.tmpfs->namespace_fd();
       s.icon = there / "tessara.ico";
       return std::string{};
     }},
    // The first write stops at 500 bytes, the next one fails.
    {"FileSizeLimit", "File too large",
     [](Scene& s) {
       s.options.file_size_limit = 500;
       return std::string{};
     }},
};

class IconWriteFailureTest : public FailureTest,
                             public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(IconWriteFailureTest, EndsBeforeAnimatingWithThePathAndTheReason) {
  Scene scene{program_, {}, program_.icon_path(), tmpfs_};
  const std::string skip = GetParam().prepare(scene);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(HasFailure());
  const std::string there_before = what_is_at(scene.icon);

  ASSERT_NO_FATAL_FAILURE(launch_with(scene.options));
  const auto box = wait_for_box();
  expect_never_animated();
  ASSERT_TRUE(box.has_value());
  // It waits for the user rather than going on or giving up by itself.
  for (int i = 0; i < 10; ++i) {
    watch_screen();
    pause_for(milliseconds{50});
  }
  ASSERT_TRUE(program_.running()) << "ended before the message box was answered: "
                                  << program_.exit_status()->describe();
  const auto status = answer(*box);
  expect_never_animated();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();

  // The icon itself may be a link; the program names it, not its target.
  expect_message((fs::canonical(scene.icon.parent_path()) / scene.icon.filename()).string(),
                 GetParam().reason);
  if (there_before != "nothing") {
    EXPECT_EQ(what_is_at(scene.icon), there_before) << "the failed run changed what was there";
  }
  std::cout << "[ left ] "
            << (fs::is_regular_file(scene.icon)
                    ? "a file of " + std::to_string(fs::file_size(scene.icon)) + " bytes"
                    : what_is_at(scene.icon))
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, IconWriteFailureTest, ::testing::ValuesIn(kWriteFailures),
                         case_name<WriteFailure>);

// ------------------------------------ executables in unusual places

constexpr char kOddDir[] = "Tessara Demo ÄÖü 漢字";
// Harmless only if the path never passes through a shell or a format string.
constexpr char kShellishDir[] = "-x 100% %s%n \"q\" 'a' $HOME *";

struct Location {
  const char* name;
  // Sets the program up; returns the file to run.
  fs::path (*prepare)(Program&);
  // Where the icon must land, and places it must not, relative to the root.
  const char* icon_dir;
  std::vector<const char*> not_in;
};

// Printed by name in test listings, not as raw bytes.
void PrintTo(const Location& c, std::ostream* os) { *os << c.name; }

const Location kLocations[] = {
    {"SpacesAndNonAsciiLetters", [](Program& p) { return p.add_copy(kOddDir); }, kOddDir, {"."}},
    {"PercentSignsQuotesAndADash",
     [](Program& p) { return p.add_copy(kShellishDir); },
     kShellishDir,
     {"."}},
    // An absolute symlink in another directory, run from a third one.
    {"AbsoluteSymlink", [](Program& p) { return p.link_dir() / "tessara"; }, "bin", {".", "link"}},
    // Two relative hops from another directory: only the real path counts.
    {"RelativeSymlinkChain",
     [](Program& p) {
       p.add_copy(kOddDir);
       const fs::path links = p.root() / "shortcuts";
       fs::create_directory(links);
       fs::create_symlink(fs::path("..") / kOddDir / "tessara", links / "hop");
       fs::create_symlink("hop", links / "tessara");
       return links / "tessara";
     },
     kOddDir,
     {".", "shortcuts"}},
};

class ProgramLocationTest : public TessaraSession,
                            public ::testing::WithParamInterface<Location> {};

TEST_P(ProgramLocationTest, AnimatesAndWritesTheIconBesideTheRealFile) {
  const Location& where = GetParam();
  const fs::path exe = where.prepare(program_);
  ASSERT_FALSE(exe.empty()) << "could not copy the executable";
  LaunchOptions options;
  options.executable = exe;
  ASSERT_EQ(program_.start_with(xvfb_.name(), fast_render_env(), options), "");
  ASSERT_FALSE(wait_for_animation().empty());

  const fs::path icon = program_.root() / where.icon_dir / "tessara.ico";
  ASSERT_TRUE(fs::is_regular_file(icon)) << "no icon file at " << icon;
  const auto bytes = read_file(icon);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kIconFileSize));
  // One 32x32 16-colour picture.
  const std::array<std::uint8_t, 10> header = {0x00, 0x00, 0x01, 0x00, 0x01,
                                               0x00, 0x20, 0x20, 0x10, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "icon file header";
  std::string why;
  EXPECT_TRUE(decode_icon_file(bytes, &why).has_value()) << why;
  for (const char* dir : where.not_in) {
    EXPECT_FALSE(fs::exists(program_.root() / dir / "tessara.ico")) << "also written to " << dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramLocationTest, ::testing::ValuesIn(kLocations),
                         case_name<Location>);

// --------------------------------------------------------------- fonts

constexpr char kDejaVuDir[] = "/usr/share/fonts/truetype/dejavu";

// A fontconfig setup that knows only the fonts in <root>/fonts: no aliases,
// no system directories.
std::map<std::string, std::string> only_these_fonts(const Program& program,
                                                    const std::vector<std::string>& files) {
  const fs::path dir = program.root() / "fonts";
  fs::create_directories(dir);
  for (const auto& f : files) fs::copy_file(fs::path(kDejaVuDir) / f, dir / f);
  const fs::path conf = program.root() / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig>\n"
                         "  <dir>"
                      << dir.string()
                      << "</dir>\n"
                         "  <cachedir>"
                      << (program.root() / "font-cache").string()
                      << "</cachedir>\n"
                         "</fontconfig>\n";
  auto env = fast_render_env();
  env["FONTCONFIG_FILE"] = conf.string();
  return env;
}

// Neither the caption's face nor its usual stand-ins: the last resort, a
// bold face and a regular one the program must embolden itself.
class FontFallbackTest : public TessaraSession,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(FontFallbackTest, CaptionStillShowsAndTheProgramEndsWell) {
  if (!fs::exists(fs::path(kDejaVuDir) / GetParam())) GTEST_SKIP() << "no " << GetParam();
  ASSERT_EQ(program_.start_with(xvfb_.name(), only_these_fonts(program_, {GetParam()}), {}), "");
  ASSERT_FALSE(wait_for_animation().empty());

  click(dpy(), 900, 700, 1);
  Clock::time_point seen;
  const Image img = wait_for_closing(&seen);
  ASSERT_FALSE(img.empty());
  int caption = 0;
  int solid = 0;
  expect_clean(band_and_caption(img, &caption, &solid), img, "band");
  std::cout << "[ caption ] " << caption << " pixels, " << solid << " solid yellow\n";
  EXPECT_GE(caption, 300) << "caption pixels in the band";
  EXPECT_GE(solid, 50) << "solid yellow caption pixels";

  // A second press ends the pause at once.
  click(dpy(), 100, 100, 1);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the second press";
  EXPECT_TRUE(status->success()) << status->describe();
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
  const auto env = only_these_fonts(program_, {});
  ASSERT_NO_FATAL_FAILURE(launch_with({}, env));
  // Fonts matter only once the closing screen begins.
  ASSERT_FALSE(wait_for_animation().empty());
  pause_for(milliseconds{300});
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();

  click(dpy(), 900, 700, 1);
  const auto box = wait_for_box(/*watch=*/false);
  ASSERT_TRUE(box.has_value());
  const auto status = answer(*box, /*watch=*/false);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();

  const std::string mine = own_lines(program_.stderr_text());
  std::cout << "[ message ] " << mine;
  EXPECT_NE(mine.find("no usable font"), std::string::npos) << program_.stderr_text();
  // What it looked for and did not find.
  EXPECT_NE(mine.find("sans-serif"), std::string::npos) << program_.stderr_text();
}

// ------------------------------------------------------ no X server

// A display number nothing listens on, by path or abstract socket.
std::string unused_display() {
  const std::string sockets = read_text("/proc/net/unix");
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
    {"NothingListens", [] { return std::optional<std::string>(unused_display()); }},
};

class NoXServerTest : public ::testing::TestWithParam<NoServer> {};

TEST_P(NoXServerTest, ExitsNonZeroWithAClearMessage) {
  const auto display = GetParam().display();
  Program program;
  const auto started = Clock::now();
  ASSERT_EQ(program.start(display, fast_render_env()), "");
  const auto status = program.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running without an X server";
  std::cout << "[ timing ] gave up after " << ms(status->at - started) << " ms\n";
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();

  const std::string mine = own_lines(program.stderr_text());
  std::cout << "[ message ] " << mine;
  EXPECT_NE(mine.find("display"), std::string::npos) << program.stderr_text();
  EXPECT_NE(mine.find(display && !display->empty() ? *display : "DISPLAY"), std::string::npos)
      << "message does not say which display:\n"
      << program.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, NoXServerTest, ::testing::ValuesIn(kNoServers),
                         case_name<NoServer>);

// ----------------------------------- a message box nobody answers

struct Interrupt {
  const char* name;
  int signal;
  bool whole_group;  // as a terminal's Ctrl-C reaches every process in it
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

class UnansweredMessageBoxTest : public FailureTest,
                                 public ::testing::WithParamInterface<Interrupt> {};

TEST_P(UnansweredMessageBoxTest, SignalEndsTheProgramAndTheBox) {
  const Interrupt& sig = GetParam();
  fs::create_directory(program_.icon_path());
  ASSERT_NO_FATAL_FAILURE(launch_with({}));
  const auto box = wait_for_box();
  ASSERT_TRUE(box.has_value());
  const pid_t pid = program_.pid();

  pause_for(milliseconds{300});
  ASSERT_TRUE(program_.running()) << "ended before the signal: "
                                  << program_.exit_status()->describe();
  // The box runs in a child process of its own.
  const std::vector<pid_t> helpers = children_of(pid);
  EXPECT_FALSE(helpers.empty()) << "no child process behind the message box";
  std::cout << "[ box ] window " << *box << ", " << helpers.size() << " child process(es)\n";

  const auto sent = Clock::now();
  ASSERT_EQ(kill(sig.whole_group ? -pid : pid, sig.signal), 0);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << strsignal(sig.signal) << " did not end the program";
  EXPECT_TRUE(!status->exited && status->code == sig.signal) << status->describe();

  std::vector<ProcessEntry> left;
  const bool none_left = wait_until([&] {
    left = live_in_group(pid);
    for (pid_t h : helpers) {
      const auto e = process_entry(h);
      if (e && alive(*e) && e->group != pid) left.push_back(*e);
    }
    return left.empty();
  });
  const auto all_gone = Clock::now();
  EXPECT_TRUE(none_left) << "still running after the program ended:" << describe(left);
  for (const auto& e : left) kill(e.pid, SIGKILL);

  const bool box_gone = wait_until([&] {
    const auto windows = top_level_windows(dpy());
    return std::find(windows.begin(), windows.end(), *box) == windows.end();
  });
  EXPECT_TRUE(box_gone) << "the message box's window is still on the server";
  EXPECT_TRUE(program_windows(dpy(), pid).empty()) << "the program's window is still there";
  std::cout << "[ timing ] program ended " << ms(status->at - sent) << " ms, all processes "
            << ms(all_gone - sent) << " ms after the signal\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnansweredMessageBoxTest, ::testing::ValuesIn(kInterrupts),
                         case_name<Interrupt>);

}  // namespace
}  // namespace tessara::e2e
