#include <X11/Xlib.h>
// After Xlib, as in x_display.cpp.
#include <X11/Xatom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "desktop_harness.h"

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

std::string TailOf(const std::string& text, std::size_t length = 600) {
  return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

// A top panel of 27 pixels with one plugin; written where xfconf reads it,
// so the panel starts without asking how it should look.
constexpr char kXfcePanelSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="27"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="clock"/>
  </property>
</channel>
)";

std::optional<std::vector<unsigned long>> RootProperty(Display* dpy, const char* name) {
  return CardinalProperty(dpy, DefaultRootWindow(dpy), name);
}

bool WindowManagerAnswers(Display* dpy) {
  const auto check = RootProperty(dpy, "_NET_SUPPORTING_WM_CHECK");
  return check && !check->empty() && check->front() != 0;
}

}  // namespace

// ---------------------------------------------------------- processes

ChildOptions HelperOptions(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const fs::path& log) {
  ChildOptions options;
  options.argv = argv;
  std::set<std::string> replaced;
  for (const auto& [key, value] : env) replaced.insert(key);
  options.environment = InheritedEnvironment(replaced);
  for (const std::string& entry : EnvironmentEntries(env)) options.environment.push_back(entry);
  options.stdoutPath = log;
  options.appendOutput = true;
  return options;
}

// ---------------------------------------------------------- desktops

void PrintTo(const WindowManager& wm, std::ostream* os) { *os << wm.name; }

const std::vector<WindowManager>& WindowManagers() {
  static const std::vector<WindowManager> table = {
      {"xfwm4 with xfce4-panel",
       {{"xfwm4", "--compositor=off"}, {"xfce4-panel"}},
       {{".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kXfcePanelSettings}}},
      // fluxbox leaves the root window alone with its background "unset".
      // With a style's wallpaper, or with "none", which has it ask fbsetbg
      // to restore the last one (fbsetbg -z), it opens a note that no
      // wallpaper setter is installed, a second or so after it starts: over
      // the program's window where that maps first.
      {"fluxbox", {{"fluxbox"}}, {{".fluxbox/overlay", "background: unset\n"}}},
      {"icewm", {{"icewm"}}, {}},
      {"openbox with tint2", {{"openbox"}, {"tint2"}}, {}},
      // kwin composites, through Mesa's rasteriser under Xvfb.
      {"kwin with tint2", {{"kwin_x11", "--replace"}, {"tint2"}}, {}},
  };
  return table;
}

const std::vector<WindowManager>& CompositingDesktops() {
  static const std::vector<WindowManager> table = {
      {"mutter with tint2", {{"mutter", "--x11", "--replace"}, {"tint2"}}, {}},
      {"xfwm4 composited with xfce4-panel",
       {{"xfwm4", "--compositor=on"}, {"xfce4-panel"}},
       {{".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kXfcePanelSettings}}},
      // Under Xvfb there is no OpenGL worth the name: picom renders with
      // XRender.
      {"picom over openbox with tint2",
       {{"openbox"}, {"picom", "--backend", "xrender"}, {"tint2"}},
       {}},
  };
  return table;
}

Desktop::Desktop(const std::string& display, const std::string& marker)
    : display_(display), marker_(marker) {
  // In TMPDIR, not among the test's output: the sockets made in it need a
  // short path. Removed whether the test passes or not.
  std::string tmpl = (fs::temp_directory_path() / "tessara-e2e-home-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) home_ = tmpl;
}

Desktop::~Desktop() {
  Stop();
  if (!home_.empty()) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

std::string Desktop::StartBus() {
  const fs::path runtime = home_ / "runtime";
  std::error_code ec;
  fs::create_directories(runtime, ec);
  chmod(runtime.c_str(), 0700);
  const fs::path socket = runtime / "bus";
  env_ = {
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()},
      // GTK would start an accessibility bus of its own.
      {"NO_AT_BRIDGE", "1"},
      {kRunMarker, marker_},
  };
  std::map<std::string, std::string> busEnv = env_;
  busEnv["DISPLAY"] = display_;
  const std::string problem =
      bus_.Start(HelperOptions({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + socket.string()},
                               busEnv, home_ / "bus.log"));
  if (!problem.empty()) return problem;
  if (!WaitUntil([&] { return AcceptsConnections(socket) || !bus_.Running(); }) ||
      !bus_.Running()) {
    return "the session bus (dbus-daemon) did not start: " + TailOf(ReadText(home_ / "bus.log"));
  }
  return {};
}

std::string Desktop::Start(Display* dpy, const WindowManager& wm) {
  const std::string name = wm.name;
  if (home_.empty()) return name + ": no private home";
  for (const auto& [path, contents] : wm.homeFiles) {
    const fs::path file = home_ / path;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream(file) << contents;
  }
  if (const std::string problem = StartBus(); !problem.empty()) return name + ": " + problem;

  std::map<std::string, std::string> env = env_;
  env["DISPLAY"] = display_;
  const Geometry screen = RootGeometry(dpy);
  for (std::size_t i = 0; i < wm.commands.size(); ++i) {
    const auto& command = wm.commands[i];
    const fs::path log = home_ / (command.front() + ".log");
    ChildProcess program;
    if (const std::string problem = program.Start(HelperOptions(command, env, log));
        !problem.empty()) {
      return name + ": " + problem;
    }
    programs_.push_back(std::move(program));
    // The window manager first: a panel places itself by what it says.
    if (i == 0 &&
        !WaitUntil([&] { return WindowManagerAnswers(dpy) || !programs_[0].Running(); })) {
      return name + ": " + command.front() + " did not take the screen: " + TailOf(ReadText(log));
    }
    if (!programs_.back().Running()) {
      return name + ": " + command.front() + " ended at start: " + TailOf(ReadText(log));
    }
  }
  // The panel or toolbar is up once it keeps windows off its strip.
  const bool claimed = WaitUntil([&] {
    const auto area = WorkArea(dpy);
    return area && (area->width < screen.width || area->height < screen.height);
  });
  if (!claimed) {
    std::string logs;
    for (const auto& command : wm.commands) {
      logs += "\n" + command.front() + ": " + TailOf(ReadText(home_ / (command.front() + ".log")));
    }
    return name + ": no panel or toolbar claimed a strip of the screen" + logs;
  }
  for (std::size_t i = 0; i < programs_.size(); ++i) {
    if (!programs_[i].Running()) return name + ": " + wm.commands[i].front() + " ended";
  }
  return {};
}

std::optional<Geometry> Desktop::WorkArea(Display* dpy) const {
  const auto area = RootProperty(dpy, "_NET_WORKAREA");
  if (!area || area->size() < 4) return std::nullopt;
  return Geometry{static_cast<int>((*area)[0]), static_cast<int>((*area)[1]),
                  static_cast<int>((*area)[2]), static_cast<int>((*area)[3])};
}

void Desktop::Stop() {
  while (!programs_.empty()) {
    programs_.back().Stop(kHelperGrace);
    programs_.pop_back();
  }
  bus_.Stop(kHelperGrace);
  // What the bus started for them (xfconfd, say) goes with them.
  KillMarkedProcesses(marker_);
}

}  // namespace tessara::e2e
