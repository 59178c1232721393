#include "gnome_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <linux/input-event-codes.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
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

// Everything is built before fork(); the child only makes async-signal-safe
// calls, then becomes the account.
pid_t spawn_as(const Account& who, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const fs::path& out, const fs::path& work_dir) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string out_path = out.string();
  const std::string dir = work_dir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int log = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || log < 0) _exit(126);
    dup2(in, 0);
    dup2(log, 1);
    dup2(log, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (setgroups(0, nullptr) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
        setresuid(who.uid, who.uid, who.uid) != 0) {
      _exit(126);
    }
    // Dies with the test process; set after the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// A bus that anyone may join and on which anyone may own any name: the
// test process, as root, joins the session bus of the account's shell.
std::string bus_config(const std::string& type, const fs::path& socket) {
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

// The monitor's scale as the shell reads it at its start. The virtual
// monitor's make and model are mutter's own for it.
std::string monitors_xml(int width, int height, int scale) {
  return "<monitors version=\"2\">\n"
         "  <configuration>\n"
         "    <logicalmonitor>\n"
         "      <x>0</x>\n"
         "      <y>0</y>\n"
         "      <scale>" +
         std::to_string(scale) +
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

std::string take_error(GError* error) {
  const std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Calls a method; the reply (null on failure, with *why set).
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* interface,
               const char* method, GVariant* args, std::string* why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr && why) *why = take_error(error);
  if (reply == nullptr && !why && error) g_error_free(error);
  return reply;
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply =
      call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", name), nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::optional<bool> overview_active(GDBusConnection* bus) {
  GVariant* reply =
      call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool active = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return active;
}

Image read_png(const fs::path& path) {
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
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x, p += 4) {
      img.set(x, y, static_cast<Rgb>(p[0]) << 16 | static_cast<Rgb>(p[1]) << 8 | p[2]);
    }
  }
  return img;
}

}  // namespace

HeadlessGnomeShell::~HeadlessGnomeShell() { stop(); }

std::string HeadlessGnomeShell::start(int width, int height, int scale) {
  const auto who = unprivileged_account();
  if (!who) return "gnome-shell: no unprivileged account (nobody) to run it as";
  account_ = *who;
  width_ = width;
  height_ = height;
  scale_ = scale;
  // In TMPDIR, not among the test's output: the sockets made in it need a
  // short path. Removed whether the test passes or not.
  std::string tmpl = (fs::temp_directory_path() / "tessara-gnome-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return "gnome-shell: cannot make a temp directory";
  dir_ = tmpl;
  std::error_code ec;
  fs::permissions(dir_,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  fs::create_directories(runtime_dir(), ec);
  fs::create_directories(home() / ".config", ec);
  fs::permissions(runtime_dir(), fs::perms::owner_all, ec);
  std::ofstream(home() / ".config" / "monitors.xml") << monitors_xml(width, height, scale);
  // Without a display manager there is no screen lock, which the shell says
  // in a notification on top of everything, the full-screen window too,
  // unless the user has been told before.
  const fs::path told = home() / ".local" / "share" / "gnome-shell" / "lock-warning-shown";
  fs::create_directories(told.parent_path(), ec);
  std::ofstream{told};
  for (auto it = fs::recursive_directory_iterator(home(), ec); it != fs::end(it);
       it.increment(ec)) {
    hand_to(it->path(), account_);
  }
  if (!hand_to(runtime_dir(), account_) || !hand_to(home(), account_)) {
    return "gnome-shell: cannot hand its directories to the unprivileged account";
  }

  if (std::string why = start_bus("session-bus", "session"); !why.empty()) return why;
  if (std::string why = start_bus("system-bus", "system"); !why.empty()) return why;

  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home().string(),
      "XDG_RUNTIME_DIR=" + runtime_dir().string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_dir() / "session-bus").string(),
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime_dir() / "system-bus").string(),
      // The settings stay at their defaults and none is written.
      "GSETTINGS_BACKEND=memory",
      // No accessibility bus on this session bus.
      "NO_AT_BRIDGE=1"};
  shell_ = spawn_as(account_,
                    {"gnome-shell", "--headless", "--wayland", "--wayland-display", "wayland-0",
                     "--virtual-monitor", std::to_string(width) + "x" + std::to_string(height)},
                    env, dir_ / "gnome-shell.log", home());
  if (shell_ < 0) return "gnome-shell: fork failed";
  return wait_for_shell();
}

std::string HeadlessGnomeShell::start_bus(const std::string& name, const std::string& type) {
  const fs::path config = dir_ / (name + ".conf");
  const fs::path socket = runtime_dir() / name;
  std::ofstream(config) << bus_config(type, socket);
  const pid_t pid =
      spawn_as(account_, {"dbus-daemon", "--nofork", "--config-file=" + config.string()},
               {"PATH=/usr/bin:/bin"}, dir_ / (name + ".log"), "/");
  (type == "session" ? session_bus_ : system_bus_) = pid;
  if (pid < 0) return "dbus-daemon: fork failed";
  int raw = 0;
  bool died = false;
  const bool up = wait_until([&] {
    died = waitpid(pid, &raw, WNOHANG) == pid;
    return died || fs::exists(socket);
  });
  if (died || !up) {
    (type == "session" ? session_bus_ : system_bus_) = died ? -1 : pid;
    return "the " + type + " bus (dbus-daemon) did not start:\n" +
           read_text(dir_ / (name + ".log"));
  }
  return {};
}

std::string HeadlessGnomeShell::wait_for_shell() {
  GError* error = nullptr;
  const std::string address = "unix:path=" + (runtime_dir() / "session-bus").string();
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) return "cannot join the shell's session bus: " + take_error(error);

  // Up once it serves screenshots and remote desktops and has said which X
  // display its Xwayland has.
  int raw = 0;
  bool died = false;
  const bool up = wait_until([&] {
    died = waitpid(shell_, &raw, WNOHANG) == shell_;
    if (died) return true;
    const std::string log = log_text();
    const std::size_t at = log.find("Using public X11 display ");
    if (at != std::string::npos) {
      const std::size_t begin = at + 25;
      x_display_ = log.substr(begin, log.find_first_of(", \n", begin) - begin);
    }
    return !x_display_.empty() && has_owner(bus_, "org.gnome.Shell.Screenshot") &&
           has_owner(bus_, kRemoteDesktop);
  });
  if (died) {
    shell_ = -1;
    return "gnome-shell did not start (" +
           std::string(WIFEXITED(raw) ? "exit status " : "signal ") +
           std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw)) + "):\n" + log_text();
  }
  if (!up) return "gnome-shell did not come up:\n" + log_text();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runtime_dir(), ec)) {
    if (e.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
      x_authority_ = e.path().string();
    }
  }

  std::string why;
  GVariant* reply = nullptr;
  for (const char* name : kAllowedCallers) {
    reply = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), &why);
    if (reply == nullptr) return "cannot own " + std::string(name) + ": " + why;
    g_variant_unref(reply);
  }

  // One remote desktop session for the whole run: its pointer does the
  // clicks. Without a screen cast stream it moves only relative to where
  // it is.
  reply = call(bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
               "CreateSession", nullptr, &why);
  if (reply == nullptr) return "mutter made no remote desktop session: " + why;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  remote_session_ = path;
  g_variant_unref(reply);
  if (std::string failed = remote_desktop("Start", nullptr); !failed.empty()) {
    return "mutter did not start the remote desktop session: " + failed;
  }

  // The shell opens its overview once it has started; the program's
  // window shows only once it is closed.
  wait_until([&] { return overview_active(bus_).value_or(false); }, milliseconds{10000});
  return leave_overview();
}

std::string HeadlessGnomeShell::leave_overview() {
  const bool closed = wait_until([&] {
    GVariant* reply = call(
        bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
        nullptr);
    if (reply) g_variant_unref(reply);
    return overview_active(bus_) == false;
  });
  return closed ? "" : "the shell kept its overview open";
}

std::string HeadlessGnomeShell::remote_desktop(const char* method, GVariant* args) {
  std::string why;
  GVariant* reply =
      call(bus_, kRemoteDesktop, remote_session_.c_str(), kRemoteSession, method, args, &why);
  if (reply == nullptr) return why;
  g_variant_unref(reply);
  return {};
}

std::string HeadlessGnomeShell::click(int x, int y) {
  // To the top-left corner first, as far as the pointer goes, then to the
  // point; the pointer moves in the stage's pixels, which are physical ones
  // divided by the scale.
  const double far = -4.0 * (width_ + height_);
  std::string why = remote_desktop("NotifyPointerMotionRelative", g_variant_new("(dd)", far, far));
  if (why.empty()) {
    why = remote_desktop(
        "NotifyPointerMotionRelative",
        g_variant_new("(dd)", static_cast<double>(x) / scale_, static_cast<double>(y) / scale_));
  }
  pause_for(milliseconds{30});
  if (why.empty()) {
    why = remote_desktop("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE));
  }
  pause_for(milliseconds{30});
  if (why.empty()) {
    why = remote_desktop("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE));
  }
  return why;
}

Image HeadlessGnomeShell::screenshot(const char* method, GVariant* args) {
  g_variant_ref_sink(args);
  Image img;
  // Right after the name is taken the shell may not have seen it yet, and
  // refuses.
  wait_until(
      [&] {
        std::string why;
        GVariant* reply = call(bus_, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                               "org.gnome.Shell.Screenshot", method, args, &why);
        if (reply == nullptr) return why.find("not allowed") == std::string::npos;
        gboolean ok = FALSE;
        g_variant_get(reply, "(b&s)", &ok, nullptr);
        g_variant_unref(reply);
        if (ok) img = read_png(home() / "grab.png");
        return true;
      },
      milliseconds{5000});
  g_variant_unref(args);
  return img;
}

std::vector<ShellWindow> HeadlessGnomeShell::windows() {
  std::vector<ShellWindow> out;
  GVariant* reply = nullptr;
  // As with screenshots, the shell may not have seen the name taken yet.
  wait_until(
      [&] {
        std::string why;
        reply = call(bus_, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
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
    const char* wm_class = nullptr;
    if (g_variant_lookup(props, "wm-class", "&s", &wm_class)) w.wm_class = wm_class;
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

Image HeadlessGnomeShell::grab() {
  const std::string file = (home() / "grab.png").string();
  return screenshot("Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
}

Image HeadlessGnomeShell::grab_top_left(int width, int height) {
  const std::string file = (home() / "grab.png").string();
  return screenshot("ScreenshotArea", g_variant_new("(iiiibs)", 0, 0, width / scale_,
                                                    height / scale_, FALSE, file.c_str()));
}

void HeadlessGnomeShell::stop() {
  if (bus_ != nullptr) {
    if (!remote_session_.empty()) remote_desktop("Stop", nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  remote_session_.clear();
  // The shell alone first: it ends its Xwayland and removes the X display's
  // lock file and socket, which a kill of the whole group would leave.
  if (shell_ > 0) {
    ::kill(shell_, SIGTERM);
    int raw = 0;
    wait_until([&] { return waitpid(shell_, &raw, WNOHANG) != 0; }, milliseconds{5000});
  }
  for (pid_t* pid : {&shell_, &session_bus_, &system_bus_}) {
    end_group(*pid);
    *pid = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string HeadlessGnomeShell::log_text() const { return read_text(dir_ / "gnome-shell.log"); }

std::map<std::string, std::string> HeadlessGnomeShell::client_env() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir().string()},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"HOME", home().string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir() / "session-bus").string()},
          {"XAUTHORITY", x_authority_},
          {"XDG_SESSION_TYPE", "wayland"}};
}

}  // namespace tessara::e2e
