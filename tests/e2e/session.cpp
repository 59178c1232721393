/*
 * Runs a private copy of the program from a temporary directory and gives tests the waits and
 * expectations to watch it with. Program lays out that directory, starts the copy with a
 * controlled environment and sends its output to files there. ProgramSession polls grabs of the
 * screen until a picture check holds or the program ends, and then judges the picture or the
 * timing. Failures save their grab beside the output files, and TearDown keeps the directory after
 * a failed test; otherwise the Program destructor removes it.
 */
#include "session.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "../test_output.h"

namespace tessara::e2e {
namespace fs = std::filesystem;

// Nothing is reported from here. A failed MakeDirectory leaves root_ empty, which StartWith,
// AddCopy and the destructor test before they use it.
Program::Program() {
  root_ = test_output::MakeDirectory("tessara-e2e-");
  if (root_.empty()) return;
  std::error_code ec;
  fs::create_directories(BinDir(), ec);
  fs::create_directories(LinkDir(), ec);
  const fs::path exe = BinDir() / "tessara";
  // A missing executable is reported by Start(), inside the test.
  if (!fs::copy_file(TESSARA_EXE, exe, ec)) return;
  // Reached only after a successful copy, so no link is made to a missing file.
  fs::permissions(exe, test_output::kOpen, ec);
  fs::create_symlink(exe, LinkDir() / "tessara", ec);
}

// The process is killed before its directory goes, since its working directory and output files
// are in there.
Program::~Program() {
  process_.Kill();
  if (!keep_ && !root_.empty()) test_output::RemoveDirectory(root_);
}

std::string Program::Start(std::optional<std::string> display,
                           const std::map<std::string, std::string>& extraEnv, bool launchViaLink) {
  LaunchOptions options;
  options.viaLink = launchViaLink;
  return StartWith(std::move(display), extraEnv, options);
}

std::string Program::StartWith(std::optional<std::string> display,
                               const std::map<std::string, std::string>& extraEnv,
                               const LaunchOptions& options) {
  if (root_.empty()) return "could not make a temp directory";
  const fs::path exe =
      options.executable.value_or((options.viaLink ? LinkDir() : BinDir()) / "tessara");
  std::error_code ec;
  // With a mount namespace given, the path may exist only inside it, so it cannot be checked from
  // here.
  if (!options.mountNamespaceFd && !fs::exists(exe, ec)) {
    return "no executable at " + exe.string();
  }
  // Names set below are first dropped from the inherited environment, so that none is there twice.
  // The display variables go in any case: a test that passes no display must not reach the one the
  // tests were started from. A name in both unsetEnv and extraEnv ends up set, because extraEnv is
  // added afterwards.
  std::set<std::string> drop = {"DISPLAY", "WAYLAND_DISPLAY", "TESSARA_UNPACED"};
  for (const auto& [k, v] : extraEnv) drop.insert(k);
  drop.insert(options.unsetEnv.begin(), options.unsetEnv.end());
  ChildOptions s;
  s.argv = {exe.string()};
  s.environment = InheritedEnvironment(drop);
  if (display) s.environment.push_back("DISPLAY=" + *display);
  for (const auto& [k, v] : extraEnv) s.environment.push_back(k + "=" + v);
  // Unpaced unless a test asks otherwise: a paced cycle takes over a minute.
  if (!extraEnv.contains("TESSARA_UNPACED")) s.environment.push_back("TESSARA_UNPACED=1");
  s.stdoutPath = root_ / "stdout.txt";
  s.stderrPath = root_ / "stderr.txt";
  s.workDir = root_;
  s.uid = options.uid;
  s.gid = options.gid;
  if (options.fileSizeLimit) s.fileSizeLimit = static_cast<rlim_t>(*options.fileSizeLimit);
  if (options.openFilesLimit) s.openFilesLimit = static_cast<rlim_t>(*options.openFilesLimit);
  s.mountNamespaceFd = options.mountNamespaceFd.value_or(-1);
  s.ownIpcNamespace = options.ownIpcNamespace;
  // An empty result says only that the child was started; whether it shows anything is for the
  // waits below to find out.
  if (!process_.Start(s).empty()) return "fork failed";
  return {};
}

// Returns an empty path on failure and replaces an earlier copy in the same place. `dir` must be
// relative, as joining an absolute path would discard root_ and put the copy outside the directory
// that is cleaned up.
fs::path Program::AddCopy(const fs::path& dir) {
  if (root_.empty()) return {};
  const fs::path copy = root_ / dir / "tessara";
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (!fs::copy_file(BinDir() / "tessara", copy, fs::copy_options::overwrite_existing, ec)) {
    return {};
  }
  fs::permissions(copy, test_output::kOpen, ec);
  return copy;
}

bool Program::HandTo(const Account& who) const {
  std::error_code ec;
  fs::permissions(root_, test_output::kOpen, ec);
  // The e2e:: is needed because the member function hides the free one of the same name. The
  // executable is handed over only if its directory was.
  return e2e::HandTo(BinDir(), who) && e2e::HandTo(BinDir() / "tessara", who);
}

std::string Program::StderrText() const { return ReadText(root_ / "stderr.txt"); }

const std::map<std::string, std::string>& FastRenderEnv() {
  static const std::map<std::string, std::string> env = {{"TESSARA_UNPACED", "1"}};
  return env;
}

// ------------------------------------------------------------ fixture

void ProgramSession::TearDown() {
  // The grab has to come before the Kill below, while the program's window can still be on the
  // screen.
  if (HasFailure()) {
    const Image img = Screen().Grab();
    if (!img.Empty()) img.WritePpm(program_.Root() / "screen-at-teardown.ppm");
    // Without this the Program destructor would delete the directory along with the grab just
    // written.
    program_.Keep();
    std::cerr << "[ e2e ] kept " << program_.Root().string() << " (program copy, stderr, grabs)\n"
              << "[ e2e ] program stderr:\n"
              << program_.StderrText() << "\n";
    if (const std::string log = ScreenLog(); !log.empty()) {
      std::cerr << "[ e2e ] window system's log:\n" << log << "\n";
    }
  }
  program_.Kill();
  // Done for passed and failed tests alike, to end whatever else still carries this run's marker.
  KillMarkedProcesses(runMarker_);
}

Image ProgramSession::WaitFor(const std::function<bool(const Image&)>& showing,
                              const std::string& what) {
  return WaitFor([this] { return Screen().Grab(); }, showing, what);
}

Image ProgramSession::WaitFor(const std::function<Image()>& grab,
                              const std::function<bool(const Image&)>& showing,
                              const std::string& what) {
  Image img;
  const bool up = WaitUntil([&] {
    img = grab();
    // The program's end also stops the wait, so a crash is reported at once and not after the full
    // timeout.
    return showing(img) || !program_.Running();
  });
  // `up` is also true when the program has merely ended, so the last grab is asked again.
  if (up && showing(img)) return img;
  std::string name = "no-" + what;
  // The text becomes a file name: "no-closing screen" turns into "no-closing-screen".
  std::replace(name.begin(), name.end(), ' ', '-');
  // Outcome() is read only once the program has ended. The empty image returned below tells the
  // caller that a failure is already recorded.
  FailWithGrab(program_.Running() ? what + " did not appear"
                                  : "program ended before the " + what +
                                        " showed: " + program_.Outcome()->Describe(),
               img, name);
  return {};
}

Image ProgramSession::WaitForAnimation() { return WaitFor(AnimationShowing, "animation"); }

Image ProgramSession::WaitForClosing(Clock::time_point* seenAt, Clock::time_point* missedAt) {
  Image img;
  Clock::time_point grabBegan = Clock::now();
  const bool up = WaitUntil([&] {
    // The two times bracket the moment the screen appeared: missedAt is when the last grab without
    // it began, seenAt when the latest grab was complete. A miss from 100 to 130 ms followed by a
    // hit from 150 to 180 ms gives 100 and 180. If the first grab hits, missedAt is the time of
    // the call.
    const auto began = Clock::now();
    img = Screen().Grab();
    *seenAt = Clock::now();
    const bool showing = ClosingShowing(img);
    if (!showing) grabBegan = began;
    return showing || !program_.Running();
  });
  // missedAt may be null, seenAt may not. Both are written even when the wait fails.
  if (missedAt != nullptr) *missedAt = grabBegan;
  if (!up || !ClosingShowing(img)) {
    FailWithGrab(program_.Running()
                     ? "closing screen did not appear"
                     : "program ended without a closing screen: " + program_.Outcome()->Describe(),
                 img, "no-closing-screen");
    return {};
  }
  return img;
}

std::optional<ProgramSession::ClosingTimes> ProgramSession::TimeTheClosingScreen(
    Clock::time_point clicked) {
  ClosingTimes times;
  // The zero time point means that no whole screen has been seen yet.
  Clock::time_point whole{};
  WaitUntil([&] {
    const auto began = Clock::now();
    const Image img = Screen().Grab();
    const auto grabbed = Clock::now();
    times.lastGrab = std::chrono::duration_cast<milliseconds>(grabbed - began);
    // ClosingShowing is content with the first neighbouring tiles and the band's corners;
    // TilesRepeat adds the rest of the area.
    if (ClosingShowing(img) && TilesRepeat(img).empty()) {
      whole = grabbed;
    } else {
      // Overwritten by each incomplete grab, so it ends as the latest time at which the screen was
      // known not to be whole. It counts from the start of the grab, while toWhole counts to the
      // end of one.
      times.stillMissing = std::chrono::duration_cast<milliseconds>(began - clicked);
    }
    return whole != Clock::time_point{} || !program_.Running();
  });
  if (whole == Clock::time_point{}) {
    ADD_FAILURE() << "the whole closing screen never showed";
    return std::nullopt;
  }
  const auto status = program_.WaitForExit(milliseconds{10000});
  if (!status) {
    ADD_FAILURE() << "still running after the closing pause";
    return std::nullopt;
  }
  // A bad exit status fails the test, but the times are still returned.
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  times.toWhole = std::chrono::duration_cast<milliseconds>(whole - clicked);
  times.toEnd = std::chrono::duration_cast<milliseconds>(status->at - clicked);
  return times;
}

void ProgramSession::ExpectBandWithCaption(const Image& img) {
  int caption = 0;
  int solid = 0;
  // The two totals are filled in even when stray pixels are found, so the caption's size is judged
  // separately.
  ExpectClean(BandAndCaption(img, &caption, &solid), img, "band");
  // "Tessara Ending" in any readable size covers several hundred pixels.
  EXPECT_GE(caption, 300) << "caption pixels in the band";
  EXPECT_GE(solid, 50) << "solid yellow caption pixels";
}

std::string ProgramSession::TilesOfTheIcon(const Image& img) {
  std::string why;
  const auto icon = DecodeIconFile(ReadFile(program_.IconPath()), &why);
  // An icon that cannot be decoded must give a non-empty text, or it would read as a match.
  if (!icon) return "tessara.ico: " + why;
  return TilesAreTheIcon(img, *icon);
}

void ProgramSession::ExpectClosingScreen(const Image& img) {
  // The three checks divide the grab between them: tiles without the band, the band, and all that
  // lies outside the closing area.
  ExpectTilesOfTheIcon(img);
  ExpectBandWithCaption(img);
  ExpectClean(BlackOutside(img, kClosingArea), img, "outside-closing");
}

void ProgramSession::ExpectEndFiveSecondsAfterTheClick(milliseconds clickToEnd) {
  std::cout << "[ timing ] click to the end " << clickToEnd.count() << " ms\n";
  EXPECT_GE(clickToEnd, kClickToEndAtLeast) << "the closing pause was cut short";
  EXPECT_LE(clickToEnd, kClickToEndAtMost) << "the closing pause ran long";
}

void ProgramSession::ExpectASecondClickEndsAtOnce(Clock::time_point firstClicked, int x, int y) {
  // Taken before the click is sent, so the measured time includes the sending.
  const auto pressed = Clock::now();
  // An ASSERT leaves only this function, so a caller that must not go on has to check for a fatal
  // failure itself.
  ASSERT_TRUE(program_.Running()) << "ended before the second click: "
                                  << program_.Outcome()->Describe();
  ASSERT_LE(pressed - firstClicked, kSecondClickLatest)
      << "the second click came too late to tell a pause cut short from one run out";
  ASSERT_EQ(Screen().Click(x, y), "") << "no second click";
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running long after the second click";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  const auto toEnd = std::chrono::duration_cast<milliseconds>(status->at - pressed);
  std::cout << "[ timing ] second click to the end " << toEnd.count() << " ms\n";
  EXPECT_LE(toEnd, kSecondClickToEnd) << "the second click did not end the program at once";
}

std::string ProgramSession::CheckWithRegrab(const Image& img,
                                            const std::function<std::string(const Image&)>& check,
                                            Image* failing, int* forgiven) {
  if (check(img).empty()) return {};
  // Held still, the program sends nothing more, and once the server has
  // worked through what it did send the screen shows one whole present: a
  // grab torn between two rectangles passes then, a wrong frame does not.
  const bool held = program_.Pid() > 0 && ::kill(program_.Pid(), SIGSTOP) == 0;
  // The pid is tested first because kill() with 0 or a negative number signals more than one
  // process. If the stop fails, the second grab is taken without the pause.
  if (held) PauseFor(milliseconds{30});
  Image again = Screen().Grab();
  // Resumed before the check runs, so that the time spent on comparing does not add to the
  // standstill.
  if (held) ::kill(program_.Pid(), SIGCONT);
  std::string problem = check(again);
  if (problem.empty()) {
    // Added to and not set, so the caller must start it at 0 and can total it over many checks.
    // *failing is written only when both grabs are bad, and holds the second.
    ++*forgiven;
    std::cout << "[ grab ] forgiven, the next was exact: " << check(img).substr(0, 60) << "\n";
    return {};
  }
  *failing = std::move(again);
  return "on two grabs in a row: " + problem;
}

void ProgramSession::FailWithGrab(const std::string& problems, const Image& img,
                                  const std::string& name) {
  std::string where;
  // A path is mentioned only if the file was really written.
  if (!img.Empty()) {
    const auto path = program_.Root() / (name + ".ppm");
    if (img.WritePpm(path)) where = "\n  grab saved to " + path.string();
  }
  ADD_FAILURE() << problems << where;
}

std::string ProgramSession::Save(const Image& img, const std::string& name) {
  const fs::path path = program_.Root() / (name + ".ppm");
  // An empty image writes no file, yet the path is returned all the same.
  if (!img.Empty()) img.WritePpm(path);
  return path.string();
}

void ProgramSession::ExpectNothingLeft(milliseconds timeout) {
  std::vector<LiveProcess> left;
  const bool none = WaitUntil(
      [&] {
        // Refilled on each round, so after a timeout the message names the processes seen last.
        left = MarkedProcesses(runMarker_);
        return left.empty();
      },
      timeout);
  EXPECT_TRUE(none) << "still running after the program ended:" << Describe(left);
}

}  // namespace tessara::e2e
