#include "gnome_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
// The shell lets only a few well-known callers take screenshots or list
// its windows: the desktop's own screenshot tool and its portal are among
// them. On the run's own bus the tests take their names.
constexpr const char* kAllowedCallers[] = {"org.gnome.Screenshot",
                                           "org.freedesktop.impl.portal.desktop.gnome"};

// A child of the session: as the account, with exactly `env`, its output
// in `out`.
ChildOptions AsAccount(const Account& who, std::vector<std::string> argv,
                       std::vector<std::string> env, const fs::path& out, const fs::path& workDir) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.environment = std::move(env);
  options.stdoutPath = out;
  options.workDir = workDir;
  options.uid = who.uid;
  options.gid = who.gid;
  return options;
}

// A bus that anyone may join and on which anyone may own any name: the
// test process, as root, joins the session bus of the account's shell.
std::string BusConfig(const std::string& type, const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>" +
         type +
         "</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// 2 as "2", 1.5 as "1.5".
std::string ScaleText(double scale) {
  std::ostringstream text;
  text << scale;
  return text.str();
}

// The monitor's scale as the shell reads it at its start. The virtual
// monitor's make and model are mutter's own for it.
std::string MonitorsXml(int width, int height, double scale) {
  return "<monitors version=\"2\">\n"
         "  <configuration>\n"
         "    <logicalmonitor>\n"
         "      <x>0</x>\n"
         "      <y>0</y>\n"
         "      <scale>" +
         ScaleText(scale) +
         "</scale>\n"
         "      <primary>yes</primary>\n"
         "      <monitor>\n"
         "        <monitorspec>\n"
         "          <connector>Meta-0</connector>\n"
         "          <vendor>MetaVendor</vendor>\n"
         "          <product>MetaVirtualMonitor</product>\n"
         "          <serial>0x00</serial>\n"
         "        </monitorspec>\n"
         "        <mode>\n"
         "          <width>" +
         std::to_string(width) + "</width>\n          <height>" + std::to_string(height) +
         "</height>\n"
         "          <rate>60.000</rate>\n"
         "        </mode>\n"
         "      </monitor>\n"
         "    </logicalmonitor>\n"
         "  </configuration>\n"
         "</monitors>\n";
}

std::string TakeError(GError* error) {
  const std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Calls a method; the reply (null on failure, with *why set).
GVariant* Call(GDBusConnection* bus, const char* dest, const char* path, const char* interface,
               const char* method, GVariant* args, std::string* why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr && why) *why = TakeError(error);
  if (reply == nullptr && !why && error) g_error_free(error);
  return reply;
}

bool HasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply =
      Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", name), nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::optional<bool> OverviewActive(GDBusConnection* bus) {
  GVariant* reply =
      Call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool active = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return active;
}

Image ReadPng(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  png.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  Image img(static_cast<int>(png.width), static_cast<int>(png.height));
  const png_byte* p = bytes.data();
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x, p += 4) {
      img.Set(x, y, static_cast<Rgb>(p[0]) << 16 | static_cast<Rgb>(p[1]) << 8 | p[2]);
    }
  }
  return img;
}

}  // namespace

HeadlessGnomeShell::~HeadlessGnomeShell() { Stop(); }

std::string HeadlessGnomeShell::Start(int width, int height, double scale) {
  const auto who = UnprivilegedAccount();
  if (!who) return "gnome-shell: no unprivileged account (nobody) to run it as";
  account_ = *who;
  width_ = width;
  height_ = height;
  scale_ = scale;
  // Removed whether the test passes or not.
  dir_ = MakeSessionDirectory("gnome", &account_);
  if (dir_.empty()) return "gnome-shell: cannot make its directories for the unprivileged account";
  std::error_code ec;
  fs::create_directories(Home() / ".config", ec);
  std::ofstream(Home() / ".config" / "monitors.xml") << MonitorsXml(width, height, scale);
  // Mutter 43 takes a scale such as 1.5 only with its monitors' frame
  // buffers scaled, an experimental feature of its settings.
  const bool fractional = FramebuffersScaled();
  if (fractional) {
    const fs::path settings = Home() / ".config" / "glib-2.0" / "settings";
    fs::create_directories(settings, ec);
    std::ofstream(settings / "keyfile")
        << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
  }
  // Without a display manager there is no screen lock, which the shell says
  // in a notification on top of everything, the full-screen window too,
  // unless the user has been told before.
  const fs::path told = Home() / ".local" / "share" / "gnome-shell" / "lock-warning-shown";
  fs::create_directories(told.parent_path(), ec);
  std::ofstream{told};
  for (auto it = fs::recursive_directory_iterator(Home(), ec); it != fs::end(it);
       it.increment(ec)) {
    HandTo(it->path(), account_);
  }

  if (std::string why = StartBus("session-bus", "session"); !why.empty()) return why;
  if (std::string why = StartBus("system-bus", "system"); !why.empty()) return why;

  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + Home().string(),
      "XDG_RUNTIME_DIR=" + RuntimeDir().string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (RuntimeDir() / "session-bus").string(),
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (RuntimeDir() / "system-bus").string(),
      // The settings stay at their defaults and none is written, but for
      // mutter's switch for fractional scales where the scale is one.
      fractional ? "GSETTINGS_BACKEND=keyfile" : "GSETTINGS_BACKEND=memory",
      // No accessibility bus on this session bus.
      "NO_AT_BRIDGE=1"};
  if (!shell_
           .Start(AsAccount(
               account_,
               {"gnome-shell", "--headless", "--wayland", "--wayland-display", "wayland-0",
                "--virtual-monitor", std::to_string(width) + "x" + std::to_string(height)},
               env, dir_ / "gnome-shell.log", Home()))
           .empty()) {
    return "gnome-shell: fork failed";
  }
  return WaitForShell();
}

std::string HeadlessGnomeShell::StartBus(const std::string& name, const std::string& type) {
  const fs::path config = dir_ / (name + ".conf");
  const fs::path socket = RuntimeDir() / name;
  std::ofstream(config) << BusConfig(type, socket);
  ChildProcess& bus = type == "session" ? sessionBus_ : systemBus_;
  if (!bus.Start(AsAccount(account_,
                           {"dbus-daemon", "--nofork", "--config-file=" + config.string()},
                           {"PATH=/usr/bin:/bin"}, dir_ / (name + ".log"), "/"))
           .empty()) {
    return "dbus-daemon: fork failed";
  }
  const bool up = WaitUntil([&] { return !bus.Running() || AcceptsConnections(socket); });
  if (bus.Outcome() || !up) {
    return "the " + type + " bus (dbus-daemon) did not start:\n" + ReadText(dir_ / (name + ".log"));
  }
  return {};
}

std::string HeadlessGnomeShell::WaitForShell() {
  GError* error = nullptr;
  const std::string address = "unix:path=" + (RuntimeDir() / "session-bus").string();
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) return "cannot join the shell's session bus: " + TakeError(error);

  // Up once it serves screenshots and remote desktops and has said which X
  // display its Xwayland has.
  const bool up = WaitUntil([&] {
    if (!shell_.Running()) return true;
    const std::string log = LogText();
    const std::size_t at = log.find("Using public X11 display ");
    if (at != std::string::npos) {
      const std::size_t begin = at + 25;
      xDisplay_ = log.substr(begin, log.find_first_of(", \n", begin) - begin);
    }
    return !xDisplay_.empty() && HasOwner(bus_, "org.gnome.Shell.Screenshot") &&
           HasOwner(bus_, kRemoteDesktop);
  });
  if (const auto ended = shell_.Outcome()) {
    return "gnome-shell did not start (" + ended->Describe() + "):\n" + LogText();
  }
  if (!up) return "gnome-shell did not come up:\n" + LogText();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(RuntimeDir(), ec)) {
    if (e.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
      xAuthority_ = e.path().string();
    }
  }

  std::string why;
  GVariant* reply = nullptr;
  for (const char* name : kAllowedCallers) {
    reply = Call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), &why);
    if (reply == nullptr) return "cannot own " + std::string(name) + ": " + why;
    g_variant_unref(reply);
  }

  // One remote desktop session for the whole run: its pointer does the
  // clicks. Without a screen cast stream it moves only relative to where
  // it is.
  reply = Call(bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
               "CreateSession", nullptr, &why);
  if (reply == nullptr) return "mutter made no remote desktop session: " + why;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  remoteSession_ = path;
  g_variant_unref(reply);
  if (std::string failed = RemoteDesktop("Start", nullptr); !failed.empty()) {
    return "mutter did not start the remote desktop session: " + failed;
  }
  // Mutter makes the session's pointer device only at its first motion,
  // and only then does the seat tell its clients it has a pointer. Made at
  // the first click, the press went out before a slow program (the
  // sanitized one at 3840x2160 takes tens of milliseconds a frame) had
  // bound the seat's new pointer: it saw the release alone and went on
  // animating. Moved once now, the pointer is there before the program
  // starts, as a real mouse is, and the program binds it at its start.
  if (std::string failed =
          RemoteDesktop("NotifyPointerMotionRelative",
                        g_variant_new("(dd)", width_ / (2.0 * scale_), height_ / (2.0 * scale_)));
      !failed.empty()) {
    return "mutter did not move the remote desktop pointer: " + failed;
  }

  // The shell opens its overview once it has started; the program's
  // window shows only once it is closed.
  WaitUntil([&] { return OverviewActive(bus_).value_or(false); }, milliseconds{10000});
  return LeaveOverview();
}

std::string HeadlessGnomeShell::LeaveOverview() {
  const bool closed = WaitUntil([&] {
    GVariant* reply = Call(
        bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
        nullptr);
    if (reply) g_variant_unref(reply);
    return OverviewActive(bus_) == false;
  });
  return closed ? "" : "the shell kept its overview open";
}

std::string HeadlessGnomeShell::RemoteDesktop(const char* method, GVariant* args) {
  std::string why;
  GVariant* reply =
      Call(bus_, kRemoteDesktop, remoteSession_.c_str(), kRemoteSession, method, args, &why);
  if (reply == nullptr) return why;
  g_variant_unref(reply);
  return {};
}

std::string HeadlessGnomeShell::Click(int x, int y) {
  // To the bottom-right corner first, as far as the pointer goes, then to
  // the point; the pointer moves in the stage's pixels, which are physical
  // ones divided by the scale. Never into the top-left corner: pushed
  // against it the pointer opens the shell's overview (unless a full-screen
  // window has the focus), and a click meant for a window (a message box,
  // say) lands on the overview instead.
  const double far = 4.0 * (width_ + height_);
  std::string why = RemoteDesktop("NotifyPointerMotionRelative", g_variant_new("(dd)", far, far));
  if (why.empty()) {
    why = RemoteDesktop("NotifyPointerMotionRelative",
                        g_variant_new("(dd)", static_cast<double>(x - width_ + 1) / scale_,
                                      static_cast<double>(y - height_ + 1) / scale_));
  }
  PauseFor(milliseconds{30});
  if (why.empty()) {
    why = RemoteDesktop("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE));
  }
  PauseFor(milliseconds{30});
  if (why.empty()) {
    why = RemoteDesktop("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE));
  }
  return why;
}

Image HeadlessGnomeShell::Screenshot(const char* method, GVariant* args) {
  g_variant_ref_sink(args);
  Image img;
  // Right after the name is taken the shell may not have seen it yet, and
  // refuses.
  WaitUntil(
      [&] {
        std::string why;
        GVariant* reply = Call(bus_, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                               "org.gnome.Shell.Screenshot", method, args, &why);
        if (reply == nullptr) return why.find("not allowed") == std::string::npos;
        gboolean ok = FALSE;
        g_variant_get(reply, "(b&s)", &ok, nullptr);
        g_variant_unref(reply);
        if (ok) img = ReadPng(Home() / "grab.png");
        return true;
      },
      milliseconds{5000});
  g_variant_unref(args);
  return img;
}

std::vector<ShellWindow> HeadlessGnomeShell::Windows() {
  std::vector<ShellWindow> out;
  GVariant* reply = nullptr;
  // As with screenshots, the shell may not have seen the name taken yet.
  WaitUntil(
      [&] {
        std::string why;
        reply = Call(bus_, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                     "org.gnome.Shell.Introspect", "GetWindows", nullptr, &why);
        return reply != nullptr || why.find("not allowed") == std::string::npos;
      },
      milliseconds{5000});
  if (reply == nullptr) return out;
  GVariantIter* list = nullptr;
  g_variant_get(reply, "(a{ta{sv}})", &list);
  guint64 id = 0;
  GVariant* props = nullptr;
  while (g_variant_iter_loop(list, "{t@a{sv}}", &id, &props)) {
    ShellWindow w;
    const char* wmClass = nullptr;
    if (g_variant_lookup(props, "wm-class", "&s", &wmClass)) w.wmClass = wmClass;
    guint32 type = 0, width = 0, height = 0;
    gboolean focus = FALSE;
    g_variant_lookup(props, "client-type", "u", &type);
    g_variant_lookup(props, "has-focus", "b", &focus);
    g_variant_lookup(props, "width", "u", &width);
    g_variant_lookup(props, "height", "u", &height);
    w.x11 = type == 1;  // mutter's X11 client type; 0 is Wayland
    w.focused = focus;
    w.width = static_cast<int>(width);
    w.height = static_cast<int>(height);
    out.push_back(w);
  }
  g_variant_iter_free(list);
  g_variant_unref(reply);
  return out;
}

Image HeadlessGnomeShell::Grab() {
  const std::string file = (Home() / "grab.png").string();
  return Screenshot("Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
}

Image HeadlessGnomeShell::GrabTopLeft(int width, int height) {
  const std::string file = (Home() / "grab.png").string();
  return Screenshot(
      "ScreenshotArea",
      g_variant_new("(iiiibs)", 0, 0, static_cast<int>(std::lround(width / scale_)),
                    static_cast<int>(std::lround(height / scale_)), FALSE, file.c_str()));
}

bool HeadlessGnomeShell::FramebuffersScaled() const { return scale_ != std::floor(scale_); }

int HeadlessGnomeShell::LayoutWidth() const {
  return FramebuffersScaled() ? static_cast<int>(std::lround(width_ / scale_)) : width_;
}

int HeadlessGnomeShell::LayoutHeight() const {
  return FramebuffersScaled() ? static_cast<int>(std::lround(height_ / scale_)) : height_;
}

void HeadlessGnomeShell::Stop() {
  if (bus_ != nullptr) {
    if (!remoteSession_.empty()) RemoteDesktop("Stop", nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  remoteSession_.clear();
  // The shell alone first: it ends its Xwayland and removes the X display's
  // lock file and socket, which a kill of the whole group would leave.
  shell_.StopLeaderFirst(milliseconds{5000});
  sessionBus_.Stop();
  systemBus_.Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string HeadlessGnomeShell::LogText() const { return ReadText(dir_ / "gnome-shell.log"); }

std::map<std::string, std::string> HeadlessGnomeShell::ClientEnv() const {
  return {{"XDG_RUNTIME_DIR", RuntimeDir().string()},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"HOME", Home().string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (RuntimeDir() / "session-bus").string()},
          {"XAUTHORITY", xAuthority_},
          {"XDG_SESSION_TYPE", "wayland"}};
}

}  // namespace tessara::e2e
