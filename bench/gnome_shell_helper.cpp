// The benchmark's hands on a headless GNOME Shell: on the session bus that
// DBUS_SESSION_BUS_ADDRESS names it takes the name of the desktop's
// screenshot tool (the shell lets only a few callers take screenshots),
// opens one of mutter's remote desktop sessions for a pointer, and closes
// the overview the shell opens at its start. Prints "ready", then reads
// commands on standard input and answers each with one line:
//
//   area X Y WIDTH HEIGHT FILE   a PNG of that part of the stage (logical
//                                pixels) into FILE: "ok" or "error WHY"
//   click X Y SCALE W H          a left click at physical (X, Y) on a WxH
//                                output of that scale: "ok" or "error WHY"
//
// Not a test.
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteSession[] = "org.gnome.Mutter.RemoteDesktop.Session";

GDBusConnection* bus = nullptr;
std::string session;

// The call's reply, or nullptr with *why set. Takes `args`.
GVariant* Call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* args, std::string* why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply && why) *why = error ? error->message : "no answer";
  if (error) g_error_free(error);
  return reply;
}

bool Done(GVariant* reply) {
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool HasOwner(const char* name) {
  GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name), nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string Remote(const char* method, GVariant* args) {
  std::string why;
  return Done(Call(kRemoteDesktop, session.c_str(), kRemoteSession, method, args, &why)) ? "" : why;
}

std::string Area(int x, int y, int width, int height, const std::string& file) {
  // Right after the name is taken the shell may not have seen it yet, and
  // refuses; it is asked again for a few seconds.
  std::string why;
  for (int attempt = 0; attempt < 50; ++attempt) {
    GVariant* reply =
        Call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
             "org.gnome.Shell.Screenshot", "ScreenshotArea",
             g_variant_new("(iiiibs)", x, y, width, height, FALSE, file.c_str()), &why);
    if (reply) {
      gboolean ok = FALSE;
      g_variant_get(reply, "(b&s)", &ok, nullptr);
      g_variant_unref(reply);
      return ok ? "" : "the shell took no screenshot";
    }
    if (why.find("not allowed") == std::string::npos) return why;
    usleep(100000);
  }
  return why;
}

std::string Click(int x, int y, double scale, int width, int height) {
  // To the bottom-right corner first, as far as the pointer goes, then to
  // the point: the pointer moves only relative to where it is, in logical
  // pixels. Never through the top-left corner, which opens the overview.
  const double far = 4.0 * (width + height);
  std::string why = Remote("NotifyPointerMotionRelative", g_variant_new("(dd)", far, far));
  if (why.empty()) {
    why = Remote("NotifyPointerMotionRelative",
                 g_variant_new("(dd)", (x - width + 1) / scale, (y - height + 1) / scale));
  }
  usleep(30000);
  if (why.empty()) why = Remote("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE));
  usleep(30000);
  if (why.empty()) why = Remote("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE));
  return why;
}

std::string Start() {
  GError* error = nullptr;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return "no DBUS_SESSION_BUS_ADDRESS";
  bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::string why = error ? error->message : "cannot connect";
    if (error) g_error_free(error);
    return "the session bus: " + why;
  }
  // The shell is up once it serves screenshots and remote desktops.
  for (int waited = 0; !(HasOwner("org.gnome.Shell.Screenshot") && HasOwner(kRemoteDesktop));
       ++waited) {
    if (waited > 600) return "the shell offers no screenshots and remote desktops after 60 s";
    usleep(100000);
  }
  std::string why;
  if (!Done(Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u), &why))) {
    return "cannot own org.gnome.Screenshot: " + why;
  }
  GVariant* reply = Call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                         "CreateSession", nullptr, &why);
  if (!reply) return "no remote desktop session: " + why;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  session = path;
  g_variant_unref(reply);
  if (std::string failed = Remote("Start", nullptr); !failed.empty()) {
    return "the remote desktop session did not start: " + failed;
  }
  // Mutter makes the pointer at its first motion; made now, it is there
  // before the program starts, as a real mouse is.
  if (std::string failed = Remote("NotifyPointerMotionRelative", g_variant_new("(dd)", 1.0, 1.0));
      !failed.empty()) {
    return "the remote desktop pointer did not move: " + failed;
  }
  // The overview the shell opens once it has started hides every window.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Done(Call(
        "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
        nullptr));
    reply = Call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), &why);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      const bool active = g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      // Asked again after a while: the shell may open it only now.
      if (!active && attempt >= 20) return {};
    }
    usleep(100000);
  }
  return "the shell kept its overview open";
}

}  // namespace

int main() {
  if (std::string why = Start(); !why.empty()) {
    std::printf("error %s\n", why.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string why = "unknown command";
    if (command == "area") {
      int x = 0, y = 0, width = 0, height = 0;
      std::string file;
      words >> x >> y >> width >> height >> file;
      why = Area(x, y, width, height, file);
    } else if (command == "click") {
      int x = 0, y = 0, width = 0, height = 0;
      double scale = 1;
      words >> x >> y >> scale >> width >> height;
      why = Click(x, y, scale, width, height);
    }
    std::printf(why.empty() ? "ok\n" : "error %s\n", why.c_str());
    std::fflush(stdout);
  }
  return 0;
}
