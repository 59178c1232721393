#include "platform/x11/screen_awake.h"

#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace tessara {

namespace {

// libdbus, loaded only where there is a session bus to ask: it and what it
// links (systemd's library and its compression and crypto libraries) cost
// a program that runs without one some eight libraries at every start.
struct Dbus {
  decltype(&dbus_error_init) error_init;
  decltype(&dbus_error_free) error_free;
  decltype(&dbus_connection_open_private) connection_open_private;
  decltype(&dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
  decltype(&dbus_connection_close) connection_close;
  decltype(&dbus_connection_unref) connection_unref;
  decltype(&dbus_connection_send_with_reply_and_block) connection_send_with_reply_and_block;
  decltype(&dbus_bus_register) bus_register;
  decltype(&dbus_bus_name_has_owner) bus_name_has_owner;
  decltype(&dbus_message_new_method_call) message_new_method_call;
  decltype(&dbus_message_append_args) message_append_args;
  decltype(&dbus_message_get_args) message_get_args;
  decltype(&dbus_message_unref) message_unref;
};

// The library's functions, or null where it cannot be loaded.
const Dbus* LoadDbus() {
  static const Dbus* loaded = []() -> const Dbus* {
    void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Dbus d;
    bool all = true;
    const auto find = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      all = all && function != nullptr;
    };
    find(d.error_init, "dbus_error_init");
    find(d.error_free, "dbus_error_free");
    find(d.connection_open_private, "dbus_connection_open_private");
    find(d.connection_set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect");
    find(d.connection_close, "dbus_connection_close");
    find(d.connection_unref, "dbus_connection_unref");
    find(d.connection_send_with_reply_and_block, "dbus_connection_send_with_reply_and_block");
    find(d.bus_register, "dbus_bus_register");
    find(d.bus_name_has_owner, "dbus_bus_name_has_owner");
    find(d.message_new_method_call, "dbus_message_new_method_call");
    find(d.message_append_args, "dbus_message_append_args");
    find(d.message_get_args, "dbus_message_get_args");
    find(d.message_unref, "dbus_message_unref");
    return all ? &d : nullptr;
  }();
  return loaded;
}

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
DBusMessage* Call(const Dbus& d, DBusConnection* bus, DBusMessage* call) {
  if (!call) return nullptr;
  DBusError error;
  d.error_init(&error);
  DBusMessage* answer = d.connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
  d.message_unref(call);
  d.error_free(&error);
  return answer;
}
}  // namespace

ScreenKeptAwake::~ScreenKeptAwake() {
  if (const Dbus* d = LoadDbus(); bus_ && d) {
    d->connection_close(bus_);
    d->connection_unref(bus_);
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
  const Dbus* loaded = LoadDbus();
  if (!loaded) return;
  const Dbus& d = *loaded;
  DBusError error;
  d.error_init(&error);
  bus_ = d.connection_open_private(address.c_str(), &error);
  if (!bus_) {
    d.error_free(&error);
    return;
  }
  // Ending the program must not follow the bus going away.
  d.connection_set_exit_on_disconnect(bus_, FALSE);
  if (!d.bus_register(bus_, &error) || !d.bus_name_has_owner(bus_, kScreenSaverName, &error)) {
    d.error_free(&error);
    return;
  }
  const char* application = "Tessara";
  const char* reason = "Showing an animation";
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    DBusMessage* call =
        d.message_new_method_call(kScreenSaverName, path, kScreenSaverName, "Inhibit");
    if (call) {
      d.message_append_args(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                            DBUS_TYPE_INVALID);
    }
    DBusMessage* answer = Call(d, bus_, call);
    if (!answer) continue;
    dbus_uint32_t cookie = 0;
    if (d.message_get_args(answer, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
      cookie_ = cookie;
    }
    d.error_free(&error);
    d.message_unref(answer);
    if (cookie_ != 0) return;
  }
}

}  // namespace tessara
