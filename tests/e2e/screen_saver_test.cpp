// The screen kept awake on X: while the program runs, the X server's own
// screen saver never comes on, however long nobody touches a key or the
// mouse; once it has ended, the saver comes on as usual. Where the session
// bus has an org.freedesktop.ScreenSaver, the program asks it to inhibit
// the saver for as long as it runs.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "desktop_harness.h"
#include "x_display.h"
#include "x_session.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace tessara::e2e {
namespace {

class ScreenSaverTest : public XSession {
 protected:
  // Whether the server's saver is on; nullopt where it cannot say.
  std::optional<bool> SaverOn() {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<bool> on;
    if (XScreenSaverQueryInfo(Connection(), DefaultRootWindow(Connection()), info)) {
      on = info->state == ScreenSaverOn;
    }
    XFree(info);
    return on;
  }
};

TEST_F(ScreenSaverTest, NeverComesOnWhileTheProgramRunsAndDoesOnceItEnds) {
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(Connection(), &event, &error)) {
    GTEST_SKIP() << "this X server has no screen saver extension";
  }
  // A second of idleness brings the saver on.
  XSetScreenSaver(Connection(), 1, 0, PreferBlanking, AllowExposures);
  XResetScreenSaver(Connection());
  XSync(Connection(), False);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());
  for (int i = 0; i < 25; ++i) {
    PauseFor(milliseconds{100});
    ASSERT_EQ(SaverOn(), std::optional<bool>(false))
        << "the saver came on after " << i * 100 << " ms of the animation";
  }
  program_.Kill();
  EXPECT_TRUE(WaitUntil([&] { return SaverOn() == std::optional<bool>(true); }, milliseconds{5000}))
      << "the saver stayed off after the program ended";
}

// A session bus of the test's own with a screen saver service on it that
// answers Inhibit and notes who asked.
class FakeSessionScreenSaver {
 public:
  ~FakeSessionScreenSaver() {
    stop_ = true;
    if (service_.joinable()) service_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
    bus_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Start() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessara-bus-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "no directory for the bus";
    dir_ = tmpl;
    const auto socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    if (std::string problem = bus_.Start(HelperOptions(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, {},
            dir_ / "bus.log"));
        !problem.empty()) {
      return problem;
    }
    if (!WaitUntil([&] { return AcceptsConnections(socket); })) return "the bus did not start";
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (!connection_ || !dbus_bus_register(connection_, &error) ||
        dbus_bus_request_name(connection_, "org.freedesktop.ScreenSaver",
                              DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      const std::string why = error.message ? error.message : "no connection";
      dbus_error_free(&error);
      return "could not serve the screen saver: " + why;
    }
    service_ = std::thread([this] { Serve(); });
    return {};
  }

  const std::string& Address() const { return address_; }
  // Who asked to inhibit the saver, "" for nobody yet.
  std::string Inhibitor() {
    std::lock_guard lock(mutex_);
    return inhibitor_;
  }
  // Whether `name` is still on the bus, asked from another connection.
  bool OnTheBus(const std::string& name) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* asking = dbus_connection_open_private(address_.c_str(), &error);
    bool there = false;
    if (asking && dbus_bus_register(asking, &error)) {
      there = dbus_bus_name_has_owner(asking, name.c_str(), &error);
    }
    dbus_error_free(&error);
    if (asking) {
      dbus_connection_close(asking);
      dbus_connection_unref(asking);
    }
    return there;
  }

 private:
  void Serve() {
    while (!stop_ && dbus_connection_read_write(connection_, 50)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "Inhibit")) {
          {
            std::lock_guard lock(mutex_);
            inhibitor_ = dbus_message_get_sender(message);
          }
          DBusMessage* reply = dbus_message_new_method_return(message);
          const dbus_uint32_t cookie = 7;
          dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
          dbus_connection_send(connection_, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(message);
      }
    }
  }

  std::filesystem::path dir_;
  std::string address_;
  ChildProcess bus_;
  DBusConnection* connection_ = nullptr;
  std::thread service_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::string inhibitor_;
};

TEST_F(ScreenSaverTest, TheSessionsScreenSaverIsInhibitedForAsLongAsTheProgramRuns) {
  FakeSessionScreenSaver saver;
  ASSERT_EQ(saver.Start(), "");
  ASSERT_NO_FATAL_FAILURE(
      LaunchWithEnv({{"DBUS_SESSION_BUS_ADDRESS", saver.Address()}, {"TESSARA_UNPACED", "1"}}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  std::string inhibitor;
  ASSERT_TRUE(
      WaitUntil([&] { return !(inhibitor = saver.Inhibitor()).empty(); }, milliseconds{3000}))
      << "the program never asked the session's screen saver";
  EXPECT_TRUE(saver.OnTheBus(inhibitor)) << "the asking connection went while the program runs";
  program_.Kill();
  EXPECT_TRUE(WaitUntil([&] { return !saver.OnTheBus(inhibitor); }, milliseconds{3000}))
      << "the inhibition outlives the program";
}

}  // namespace
}  // namespace tessara::e2e
