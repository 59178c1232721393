#include "platform/x11/screen_awake.h"

#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessara {

namespace {
constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr int kBusTimeoutMs = 500;

// The session bus's address: the one named, or the usual socket where it is
// there; empty where there is none (libdbus would then try to start one).
std::string SessionBusAddress() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return named;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
  }
  return {};
}

// A method call on the bus, with its answer; null where none came.
DBusMessage* Call(DBusConnection* bus, DBusMessage* call) {
  if (!call) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* answer = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  return answer;
}
}  // namespace

ScreenKeptAwake::~ScreenKeptAwake() {
  if (bus_) {
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
  }
}

void ScreenKeptAwake::HoldOffXScreenSaver(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 1)) {
    return;
  }
  XScreenSaverSuspend(display, True);
}

void ScreenKeptAwake::AskSessionScreenSaver() {
  if (bus_) return;
  const std::string address = SessionBusAddress();
  if (address.empty()) return;
  DBusError error;
  dbus_error_init(&error);
  bus_ = dbus_connection_open_private(address.c_str(), &error);
  if (!bus_) {
    dbus_error_free(&error);
    return;
  }
  // Ending the program must not follow the bus going away.
  dbus_connection_set_exit_on_disconnect(bus_, FALSE);
  if (!dbus_bus_register(bus_, &error)) {
    dbus_error_free(&error);
    return;
  }
  if (!dbus_bus_name_has_owner(bus_, kScreenSaverName, &error)) {
    dbus_error_free(&error);
    return;
  }
  const char* application = "Tessara";
  const char* reason = "Showing an animation";
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    DBusMessage* call =
        dbus_message_new_method_call(kScreenSaverName, path, kScreenSaverName, "Inhibit");
    if (call) {
      dbus_message_append_args(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                               DBUS_TYPE_INVALID);
    }
    DBusMessage* answer = Call(bus_, call);
    if (!answer) continue;
    dbus_uint32_t cookie = 0;
    if (dbus_message_get_args(answer, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
      cookie_ = cookie;
    }
    dbus_error_free(&error);
    dbus_message_unref(answer);
    if (cookie_ != 0) return;
  }
}

}  // namespace tessara
