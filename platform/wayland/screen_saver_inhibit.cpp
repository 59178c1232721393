/*
 * Asks the session's screen saver to hold off, through a libdbus loaded at run time. Start finds
 * the bus address, loads the library, opens and registers a connection of its own, sends a single
 * Inhibit call and then keeps the connection open. A step that fails before the connection is
 * registered ends the attempt quietly.
 */
#include "platform/wayland/screen_saver_inhibit.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace tessara {

namespace {

// The few libdbus functions needed, looked up in the loaded library.
struct DbusCalls {
  // The types come from the header through decltype, which evaluates nothing and so does not link
  // the program to libdbus.
  decltype(&dbus_error_init) errorInit;
  decltype(&dbus_error_free) errorFree;
  decltype(&dbus_connection_open_private) openPrivate;
  decltype(&dbus_bus_register) busRegister;
  decltype(&dbus_connection_set_exit_on_disconnect) setExitOnDisconnect;
  decltype(&dbus_message_new_method_call) newMethodCall;
  decltype(&dbus_message_append_args) appendArgs;
  decltype(&dbus_connection_send) send;
  decltype(&dbus_connection_flush) flush;
  decltype(&dbus_message_unref) messageUnref;
  decltype(&dbus_connection_close) close;
  decltype(&dbus_connection_unref) connectionUnref;

  // Stops at the first name not found and returns false; the pointers after it stay null, so none
  // may be called then.
  bool Load(void* library) {
    const auto find = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    return find(errorInit, "dbus_error_init") && find(errorFree, "dbus_error_free") &&
           find(openPrivate, "dbus_connection_open_private") &&
           find(busRegister, "dbus_bus_register") &&
           find(setExitOnDisconnect, "dbus_connection_set_exit_on_disconnect") &&
           find(newMethodCall, "dbus_message_new_method_call") &&
           find(appendArgs, "dbus_message_append_args") && find(send, "dbus_connection_send") &&
           find(flush, "dbus_connection_flush") && find(messageUnref, "dbus_message_unref") &&
           find(close, "dbus_connection_close") && find(connectionUnref, "dbus_connection_unref");
  }
};

// The session bus's address: the one the session names, else the usual
// socket in the runtime directory where it exists; empty where neither.
std::string SessionBusAddress() {
  // A variable that is set but empty counts as not set.
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  // Checks that the path is a socket, not that a bus answers there; the connection attempt finds
  // that out.
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return "unix:path=" + socket;
}

}  // namespace

void ScreenSaverInhibit::Start() {
  // One inhibition is enough. After a failed attempt connection_ is still null, so a later call
  // tries again.
  if (connection_) return;
  const std::string address = SessionBusAddress();
  if (address.empty()) return;
  library_ = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  DbusCalls dbus{};
  if (!library_ || !dbus.Load(library_)) return;
  DBusError error;
  // libdbus requires an error to be initialised before it is passed to a call.
  dbus.errorInit(&error);
  DBusConnection* bus = dbus.openPrivate(address.c_str(), &error);
  // A connection opened by address is not yet known to the bus: it has to register before other
  // calls are accepted.
  if (!bus || !dbus.busRegister(bus, &error)) {
    if (bus) {
      // A private connection must be closed before its last reference is dropped.
      dbus.close(bus);
      dbus.connectionUnref(bus);
    }
    dbus.errorFree(&error);
    return;
  }
  // With this setting on, libdbus would end the whole process when the bus goes away.
  dbus.setExitOnDisconnect(bus, FALSE);
  DBusMessage* call =
      dbus.newMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "Inhibit");
  const char* application = "Tessara";
  const char* reason = "Showing its animation";
  // Strings are passed by the address of their pointer, and DBUS_TYPE_INVALID ends the list. The
  // call is null where memory ran out.
  if (call && dbus.appendArgs(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                              DBUS_TYPE_INVALID)) {
    // The answer (the inhibition's cookie) is not needed: the inhibition
    // ends with the connection.
    dbus.send(bus, call, nullptr);
    // Sending only queues the message; flushing blocks until it is written out, as nothing here
    // serves the connection afterwards.
    dbus.flush(bus);
  }
  // The connection holds its own reference to a queued message, so this drops only the one made
  // here.
  if (call) dbus.messageUnref(call);
  connection_ = bus;
}

}  // namespace tessara
