// The program's session in a test: its own copy of the program in the
// test's output directory, launching it, its exit, and what is said and
// kept when the test fails. The fixture sees the screen only through
// GrabAndClick, so the tests on the X server and those on a Wayland
// compositor share all of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "grab_and_click.h"
#include "picture.h"
#include "process.h"
#include "screen_checks.h"

namespace tessara::e2e {

// Ways to run the program beyond the usual; a field left empty changes nothing.
struct LaunchOptions {
  bool viaLink = false;
  // Runs this file instead of the copy in bin/, e.g. one made by AddCopy.
  std::optional<std::filesystem::path> executable;
  // Runs as this user and group with no supplementary groups; needs root.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // RLIMIT_FSIZE in bytes: a write past it is cut short, the next fails.
  std::optional<std::uint64_t> fileSizeLimit;
  // RLIMIT_NOFILE: how many files the program may have open at once.
  std::optional<int> openFilesLimit;
  // Variables of the test's own environment the program does not get.
  std::set<std::string> unsetEnv;
  // Runs the program in this mount namespace (an open /proc/PID/ns/mnt, as
  // PrivateTmpfs holds one); the executable is looked for there. Needs root.
  std::optional<int> mountNamespaceFd;
  // Runs the program in a new IPC namespace of its own. Needs root.
  bool ownIpcNamespace = false;
};

// One run of a private copy of the executable. The copy lives in its own
// directory among the test's output (see test_output.h), so each run writes
// "tessara.ico" to a place of its own.
//
// Layout:  <root>/bin/tessara    the copy; the icon belongs beside it
//          <root>/link/tessara   symlink to the copy (for launchViaLink)
//          <root>/stderr.txt     the program's stderr (stdout beside it)
// The working directory is <root>, so an icon written to the working
// directory instead of beside the executable lands in the wrong place.
class Program {
 public:
  Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();  // kills the program if still running; removes root unless kept

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path BinDir() const { return root_ / "bin"; }
  std::filesystem::path LinkDir() const { return root_ / "link"; }
  std::filesystem::path IconPath() const { return BinDir() / "tessara.ico"; }

  // display: nullopt runs with DISPLAY unset. The program runs unpaced
  // (TESSARA_UNPACED=1) unless extraEnv sets TESSARA_UNPACED. Empty on
  // success, else why not.
  std::string Start(std::optional<std::string> display,
                    const std::map<std::string, std::string>& extraEnv = {},
                    bool launchViaLink = false);

  std::string StartWith(std::optional<std::string> display,
                        const std::map<std::string, std::string>& extraEnv,
                        const LaunchOptions& options);

  // A further copy of the executable at <root>/<dir>/tessara (dir relative,
  // created as needed), for runs from a directory of a given name or file
  // system. Empty on failure.
  std::filesystem::path AddCopy(const std::filesystem::path& dir);

  pid_t Pid() const { return process_.Pid(); }
  bool Running() { return process_.Running(); }
  std::optional<ExitStatus> WaitForExit(milliseconds timeout = kPatience) {
    return process_.WaitForExit(timeout);
  }
  const std::optional<ExitStatus>& Outcome() const { return process_.Outcome(); }
  // Kills its whole process group at once.
  void Kill() { process_.Kill(); }

  std::string StderrText() const;

  // Lets `who` reach the copy and own its directory, where the program
  // writes its icon when it runs as `who`.
  bool HandTo(const Account& who) const;

  // Keeps root on disk after the run, for looking at a failure.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path root_;
  ChildProcess process_;
  bool keep_ = false;
};

// The environment of a run at full speed: unpaced, not held to the refresh.
const std::map<std::string, std::string>& FastRenderEnv();

// The closing screen's times, the same on every desktop. From the click to
// the program's end: the five-second pause, which begins only once the
// click has reached the program, and around it the click's way there, the
// closing screen's drawing, the end of the process and the test's seeing
// it. Those took 40-330 ms on the desktops here (X, sway, KWin and GNOME
// Shell, up to 3840x2160); the ceiling leaves over twice that again for a
// loaded two-core machine, and a pause of six seconds does not fit.
inline constexpr milliseconds kClickToEndAtLeast{5000};
inline constexpr milliseconds kClickToEndAtMost{5800};
// A second click during the pause ends the program at once: within a
// second of it. It must come no later than 3.5 s after the first, so that
// a program that let the pause run out would end at least 1.5 s after it.
inline constexpr milliseconds kSecondClickToEnd{1000};
inline constexpr milliseconds kSecondClickLatest{3500};

// ------------------------------------------------------------ fixture

// One program on one screen. The fixture that derives from it starts the
// screen in its SetUp, says which it is through Screen(), and stops it after
// this TearDown.
class ProgramSession : public ::testing::Test {
 protected:
  virtual GrabAndClick& Screen() = 0;
  // What the window system logged, shown when a test fails; may be empty.
  virtual std::string ScreenLog() const { return {}; }

  // On a failure keeps the program's copy, its output and a last grab, and
  // prints its stderr; then ends the program and all it left running.
  void TearDown() override;

  // The first grab that `showing` accepts; on none in time (or when the
  // program ends first) a failure names `what`, and the result is empty.
  Image WaitFor(const std::function<bool(const Image&)>& showing, const std::string& what);
  // The same on pictures that `grab` takes (a part of the screen, say).
  Image WaitFor(const std::function<Image()>& grab,
                const std::function<bool(const Image&)>& showing, const std::string& what);
  // The first grab that shows the animation running.
  Image WaitForAnimation();
  // The first grab that shows the closing screen; *seenAt is when it was
  // taken. *missedAt, if given, is when the grab before it began: the screen
  // came up between the two.
  Image WaitForClosing(Clock::time_point* seenAt, Clock::time_point* missedAt = nullptr);
  // After a click at `clicked`: how long until a grab first showed the whole
  // closing screen (every tile in place), and until the program ended; how
  // long the last grab took. The screen came whole after the last grab that
  // missed it began (`stillMissing` after the click, zero where none did)
  // and before toWhole: where a grab takes long, the first is a bound that
  // the grabs' time does not inflate. Nothing, with a failure, where either
  // never came or the program failed.
  struct ClosingTimes {
    milliseconds toWhole{};
    milliseconds toEnd{};
    milliseconds lastGrab{};
    milliseconds stillMissing{};
  };
  std::optional<ClosingTimes> TimeTheClosingScreen(Clock::time_point clicked);

  // The navy band carries an antialiased yellow caption of a readable size.
  void ExpectBandWithCaption(const Image& img);
  // The tiles are tessara.ico's pixels as the program wrote the file: ""
  // or what is wrong.
  std::string TilesOfTheIcon(const Image& img);
  void ExpectTilesOfTheIcon(const Image& img) { ExpectClean(TilesOfTheIcon(img), img, "tiles"); }
  // The whole closing screen: the icon's tiles, the band with its caption,
  // black beyond the area.
  void ExpectClosingScreen(const Image& img);
  // The program's end came five seconds after the click
  // (kClickToEndAtLeast to kClickToEndAtMost); prints the figure.
  void ExpectEndFiveSecondsAfterTheClick(milliseconds clickToEnd);
  // During the closing pause that a click at `firstClicked` began, a
  // second click at (x, y) ends the program at once (kSecondClickToEnd),
  // successfully.
  void ExpectASecondClickEndsAtOnce(Clock::time_point firstClicked, int x, int y);

  // `check` on a grab, forgiving a grab that falls between two rectangles of
  // one present: when it fails, the screen is grabbed again right away with
  // the program held still, and the first grab is forgiven only if that
  // second one passes. Returns "" or the second grab's problem with *failing
  // set to it; counts forgiven grabs.
  std::string CheckWithRegrab(const Image& img,
                              const std::function<std::string(const Image&)>& check, Image* failing,
                              int* forgiven);

  // Saves the grab beside the program's copy; the file's path.
  std::string Save(const Image& img, const std::string& name);
  // Records a failure with the grab saved beside the program's copy.
  void FailWithGrab(const std::string& problems, const Image& img, const std::string& name);
  void ExpectClean(const std::string& problems, const Image& img, const std::string& name) {
    if (!problems.empty()) FailWithGrab(problems, img, name);
  }

  // After the program has ended, nothing it started runs on: no process
  // marked with runMarker_ is left.
  void ExpectNothingLeft(milliseconds timeout = kPatience);

  Program program_;
  // The value of kRunMarker the program runs with where a test checks what
  // it leaves: the program's root unless the fixture picks another.
  std::string runMarker_ = program_.Root().string();
};

}  // namespace tessara::e2e
