/*
 * Sends an Inhibit call over a private D-Bus connection and keeps the cookie from the reply. Ask
 * finds the bus address, loads libdbus, fills one function table shared by the whole process,
 * connects, registers, and then tries two object paths until one yields a nonzero cookie. The
 * connection stays open in bus_ afterwards, because closing it ends the inhibition; the destructor
 * does that through the same table.
 */
#include "platform/session_screen_saver.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace tessara {

namespace {
constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr int kBusTimeoutMs = 500;

// The libdbus functions used, looked up in the loaded library.
struct Dbus {
  decltype(&dbus_error_init) errorInit = nullptr;
  decltype(&dbus_error_free) errorFree = nullptr;
  decltype(&dbus_connection_open_private) openPrivate = nullptr;
  decltype(&dbus_connection_set_exit_on_disconnect) setExitOnDisconnect = nullptr;
  decltype(&dbus_bus_register) busRegister = nullptr;
  decltype(&dbus_bus_name_has_owner) nameHasOwner = nullptr;
  decltype(&dbus_message_new_method_call) newMethodCall = nullptr;
  decltype(&dbus_message_append_args) appendArgs = nullptr;
  decltype(&dbus_connection_send_with_reply_and_block) sendWithReplyAndBlock = nullptr;
  decltype(&dbus_message_get_args) getArgs = nullptr;
  decltype(&dbus_message_unref) messageUnref = nullptr;
  decltype(&dbus_connection_close) close = nullptr;
  decltype(&dbus_connection_unref) connectionUnref = nullptr;

  // Looks up the whole table even after a miss and returns false if any entry is null, so callers
  // must not use the table unless this returned true.
  bool Load(void* library) {
    bool all = true;
    const auto find = [&](auto& function, const char* name) {
      // `function` is a reference to a pointer, so the reference has to be stripped from its type
      // before the cast from dlsym's void*.
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      all = all && function;
    };
    find(errorInit, "dbus_error_init");
    find(errorFree, "dbus_error_free");
    find(openPrivate, "dbus_connection_open_private");
    find(setExitOnDisconnect, "dbus_connection_set_exit_on_disconnect");
    find(busRegister, "dbus_bus_register");
    find(nameHasOwner, "dbus_bus_name_has_owner");
    find(newMethodCall, "dbus_message_new_method_call");
    find(appendArgs, "dbus_message_append_args");
    find(sendWithReplyAndBlock, "dbus_connection_send_with_reply_and_block");
    find(getArgs, "dbus_message_get_args");
    find(messageUnref, "dbus_message_unref");
    find(close, "dbus_connection_close");
    find(connectionUnref, "dbus_connection_unref");
    return all;
  }
};

Dbus& Loaded() {
  static Dbus dbus;
  return dbus;
}

// The session bus's address: the one named, or the usual socket where it is
// there; empty where there is none (libdbus would then try to start one).
std::string SessionBusAddress() {
  // A variable that is set but empty counts as unset. With XDG_RUNTIME_DIR at /run/user/1000 and a
  // `bus` entry there, the result is unix:path=/run/user/1000/bus.
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return named;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
  }
  return {};
}

// A method call on the bus, with its answer; null where none came.
DBusMessage* Call(const Dbus& d, DBusConnection* bus, DBusMessage* call) {
  // Takes over the caller's reference to `call` and releases it whether or not an answer comes;
  // the caller must unref a non-null answer.
  if (!call) return nullptr;
  DBusError error;
  d.errorInit(&error);
  DBusMessage* answer = d.sendWithReplyAndBlock(bus, call, kBusTimeoutMs, &error);
  d.messageUnref(call);
  d.errorFree(&error);
  return answer;
}
}  // namespace

SessionScreenSaver::~SessionScreenSaver() {
  if (bus_) {
    // A private connection must be closed before its last reference is dropped. bus_ is set only
    // after Load succeeded, so these pointers are valid here.
    Loaded().close(static_cast<DBusConnection*>(bus_));
    Loaded().connectionUnref(static_cast<DBusConnection*>(bus_));
  }
  // The library stays loaded: libdbus does not support being unloaded.
}

void SessionScreenSaver::Ask() {
  if (bus_) return;
  const std::string address = SessionBusAddress();
  if (address.empty()) return;
  if (!library_) library_ = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  const Dbus& d = Loaded();
  if (!library_ || !Loaded().Load(library_)) return;
  DBusError error;
  d.errorInit(&error);
  DBusConnection* bus = d.openPrivate(address.c_str(), &error);
  if (!bus) {
    d.errorFree(&error);
    return;
  }
  // Stored before the steps that can still fail, so the destructor closes the connection on those
  // paths too; a later Ask then returns at once.
  bus_ = bus;
  // Ending the program must not follow the bus going away.
  d.setExitOnDisconnect(bus, FALSE);
  // A connection opened by address has to register with the bus before it sends anything else.
  if (!d.busRegister(bus, &error)) {
    d.errorFree(&error);
    return;
  }
  if (!d.nameHasOwner(bus, kScreenSaverName, &error)) {
    d.errorFree(&error);
    return;
  }
  const char* application = "Tessara";
  const char* reason = "Showing an animation";
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    DBusMessage* call = d.newMethodCall(kScreenSaverName, path, kScreenSaverName, "Inhibit");
    if (call) {
      d.appendArgs(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                   DBUS_TYPE_INVALID);
    }
    DBusMessage* answer = Call(d, bus, call);
    if (!answer) continue;
    dbus_uint32_t cookie = 0;
    // A reply of another type leaves cookie_ at 0, so the loop goes on to the next path.
    if (d.getArgs(answer, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) cookie_ = cookie;
    d.errorFree(&error);
    d.messageUnref(answer);
    if (cookie_ != 0) return;
  }
}

}  // namespace tessara
