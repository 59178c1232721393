// A private headless KWin on Wayland for the end-to-end tests: kwin_wayland
// on its virtual back end with Xwayland, on a session bus of its own.
// Screenshots come through its org.kde.KWin.ScreenShot2 D-Bus interface and
// clicks through its org_kde_kwin_fake_input Wayland protocol, from a client
// of the tests' own.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "grab_and_click.h"
#include "picture.h"
#include "process.h"
#include "session.h"

namespace tessara::e2e {

// "" when kwin_wayland and Xwayland are installed, else which is missing.
std::string WhyNoKwin();

class HeadlessKwin : public GrabAndClick {
 public:
  HeadlessKwin();
  HeadlessKwin(const HeadlessKwin&) = delete;
  HeadlessKwin& operator=(const HeadlessKwin&) = delete;
  ~HeadlessKwin();

  // One virtual output of width x height physical pixels at this scale
  // (2, or 1.5 where width and height over it are whole), and an Xwayland. Empty on success, else
  // what went wrong, with KWin's log.
  std::string Start(int width, int height, double scale);
  // Ends KWin, its Xwayland and the bus, and removes the directory.
  void Stop();

  int Width() const { return width_; }
  int Height() const { return height_; }
  double Scale() const { return scale_; }
  std::string LogText() const;

  // What a client of this session has in its environment, as in a desktop
  // session of KDE's: the Wayland and the X display, the session bus, a
  // runtime directory and a home of its own.
  std::map<std::string, std::string> ClientEnv() const;
  const std::string& XDisplay() const { return xDisplay_; }

  // The output at its physical size, without the pointer; empty if the
  // screenshot failed (*why says why).
  Image Grab(std::string* why);
  Image Grab() override { return Grab(nullptr); }

  // A left click at (x, y) in physical pixels of the output.
  std::string Click(int x, int y) override;
  // A tap of one finger there, as on a touch screen.
  std::string Tap(int x, int y);

  // Whether KWin tells its seat idle, with no input for `idleAfter`, within
  // `wait` from now; what went wrong where it cannot be asked.
  std::expected<bool, std::string> SeatIdlesWithin(milliseconds idleAfter, milliseconds wait);

  struct Input;  // the tests' own Wayland client: fake input, the idle notifier
  struct Bus;    // the connection to the session bus

 private:
  std::filesystem::path RuntimeDir() const { return dir_ / "runtime"; }
  std::filesystem::path Home() const { return dir_ / "home"; }

  std::filesystem::path dir_;
  ChildProcess bus_;
  ChildProcess kwin_;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;
  std::string xDisplay_;
  std::string xAuthority_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Bus> busConnection_;
};

// A test of the program on a headless KWin of its own, over a session
// fixture (the plain one, or the failure box's): the screen is KWin's, and
// KWin ends with the test.
template <typename Session>
class OnKwin : public Session {
 protected:
  GrabAndClick& Screen() override { return kwin_; }
  std::string ScreenLog() const override { return kwin_.LogText(); }

  // Skips the test where KWin is not installed. Callers check IsSkipped().
  void StartKwin(int width, int height, double scale) {
    if (const std::string why = WhyNoKwin(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(kwin_.Start(width, height, scale), "") << "headless KWin could not start";
  }

  void TearDown() override {
    Session::TearDown();
    kwin_.Stop();
  }

  // With the session's environment and no driver named, as a KDE session's
  // program has it: the program chooses between Xwayland and KWin's Wayland
  // itself.
  void Launch() {
    auto env = kwin_.ClientEnv();
    env.erase("DISPLAY");
    env.emplace(kRunMarker, this->runMarker_);
    ASSERT_EQ(this->program_.StartWith(kwin_.XDisplay(), env, {}), "")
        << "could not launch " << TESSARA_EXE;
  }

  HeadlessKwin kwin_;
};

}  // namespace tessara::e2e
