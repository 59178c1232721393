/*
 * Runs a private headless sway for a test, looks at it through grim and swaymsg, and clicks on it
 * through a Wayland virtual pointer. Start writes a config, launches sway as an unprivileged
 * account, waits for its two sockets, connects the pointer and waits for the output's size; grabs,
 * clicks and queries need that done first. Queries launch a tool whose output goes to a file under
 * the session directory, and the window tree read that way passes through a small JSON reader into
 * a flat list of views. Stop undoes it in reverse: the pointer, then sway, then the directory with
 * its log.
 */
#include "wayland_harness.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

#include "wayland_connect.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

// Milliseconds of the steady clock, cut to the 32 bits a Wayland timestamp has. The value wraps
// about every 49.7 days, so only differences between stamps mean anything.
std::uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What sway, grim and swaymsg run with: output to `log`, in the root
// directory, with a bare environment plus `env`.
ChildOptions ToolOptions(std::vector<std::string> argv,
                         const std::map<std::string, std::string>& env, const fs::path& log) {
  // No uid or gid is set here, so grim and swaymsg run as the test's own user; Start and
  // SpawnClient add the account and a working directory of their own.
  ChildOptions options;
  options.argv = std::move(argv);
  options.environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const std::string& entry : EnvironmentEntries(env)) options.environment.push_back(entry);
  options.stdoutPath = log;
  options.workDir = "/";
  return options;
}

// ------------------------------------------------------ a little JSON

// Enough JSON for sway's tree: objects, arrays, strings, numbers, literals.
struct Json {
  // An object is a vector of pairs, kept in the text's order, and is searched from the front: fine
  // for the few keys of a sway node.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
               std::vector<std::pair<std::string, Json>>>
      v;

  // Null when this value is no object or lacks the key; of duplicate keys the first wins. The
  // pointer leads into this value and is good only as long as it lives unchanged.
  const Json* Get(const std::string& key) const {
    const auto* o = std::get_if<std::vector<std::pair<std::string, Json>>>(&v);
    if (o == nullptr) return nullptr;
    for (const auto& [k, val] : *o) {
      if (k == key) return &val;
    }
    return nullptr;
  }
  // A missing key, or a value of another type, reads as 0, so a caller cannot tell it from a real
  // 0. Flag and Text do likewise with false and the empty string.
  double Number(const std::string& key) const {
    const Json* j = Get(key);
    const auto* d = j ? std::get_if<double>(&j->v) : nullptr;
    return d ? *d : 0.0;
  }
  bool Flag(const std::string& key) const {
    const Json* j = Get(key);
    const auto* b = j ? std::get_if<bool>(&j->v) : nullptr;
    return b && *b;
  }
  std::string Text(const std::string& key) const {
    const Json* j = Get(key);
    const auto* s = j ? std::get_if<std::string>(&j->v) : nullptr;
    return s ? *s : std::string();
  }
  const std::vector<Json>* Array(const std::string& key) const {
    const Json* j = Get(key);
    return j ? std::get_if<std::vector<Json>>(&j->v) : nullptr;
  }
};

// Recursive descent over one text, with i_ as the only position. An empty result means malformed
// or cut-off input, and passes up through the callers, so no half-read tree comes out.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  // Reads one value at i_ and leaves i_ just after it. The first character picks the kind; what is
  // no bracket, quote or literal is tried as a number. Text after the outermost value is not
  // looked at.
  std::optional<Json> Value() {
    Skip();
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') return Object();
    if (c == '[') return List();
    if (c == '"') {
      auto str = ReadString();
      if (!str) return std::nullopt;
      return Json{*str};
    }
    if (s_.compare(i_, 4, "true") == 0) return i_ += 4, Json{true};
    if (s_.compare(i_, 5, "false") == 0) return i_ += 5, Json{false};
    if (s_.compare(i_, 4, "null") == 0) return i_ += 4, Json{nullptr};
    const char* begin = s_.c_str() + i_;
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    // strtod took nothing, so this is no number either; going on would leave i_ where it is.
    if (end == begin) return std::nullopt;
    i_ += static_cast<std::size_t>(end - begin);
    return Json{d};
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips white space, then takes `c` if it comes next. On a mismatch only the white space is
  // consumed, so the callers can try one character after another.
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::optional<std::string> ReadString() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        ++i_;
        if (s_[i_] == 'u') {
          i_ += 4;  // names here are ASCII; an escaped character is kept as '?'
          out += '?';
        } else {
          out += s_[i_] == 'n' ? '\n' : s_[i_] == 't' ? '\t' : s_[i_];
        }
        ++i_;
        continue;
      }
      out += s_[i_++];
    }
    if (!Eat('"')) return std::nullopt;
    return out;
  }
  std::optional<Json> Object() {
    Eat('{');
    std::vector<std::pair<std::string, Json>> members;
    // The loop below demands a member before it looks for a comma, so the empty object is settled
    // here. For the same reason a comma right before the closing brace makes the read fail.
    if (Eat('}')) return Json{std::move(members)};
    do {
      Skip();
      auto key = ReadString();
      if (!key || !Eat(':')) return std::nullopt;
      auto val = Value();
      if (!val) return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*val));
    } while (Eat(','));
    if (!Eat('}')) return std::nullopt;
    return Json{std::move(members)};
  }
  std::optional<Json> List() {
    Eat('[');
    std::vector<Json> items;
    if (Eat(']')) return Json{std::move(items)};
    do {
      auto val = Value();
      if (!val) return std::nullopt;
      items.push_back(std::move(*val));
    } while (Eat(','));
    if (!Eat(']')) return std::nullopt;
    return Json{std::move(items)};
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// Walks the tree depth first and appends a view for each node with a pid, a parent before its
// children and tiled children before floating ones. Nodes without a pid, such as workspaces, read
// as 0 and are only walked through.
void CollectViews(const Json& node, std::vector<View>& out) {
  if (node.Number("pid") > 0) {
    View v;
    // sway gives null here for an X client's window, which Text turns into an empty string.
    v.appId = node.Text("app_id");
    v.pid = static_cast<pid_t>(node.Number("pid"));
    if (const Json* r = node.Get("rect")) {
      v.rect = {static_cast<int>(r->Number("x")), static_cast<int>(r->Number("y")),
                static_cast<int>(r->Number("width")), static_cast<int>(r->Number("height"))};
    }
    // sway reports 0 for none, 1 for fullscreen on the workspace and 2 for fullscreen across all
    // outputs; both of the latter count.
    v.fullscreen = node.Number("fullscreen_mode") > 0;
    v.visible = node.Flag("visible");
    v.shell = node.Text("shell");
    v.inhibitIdle = node.Flag("inhibit_idle");
    out.push_back(v);
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (const auto* children = node.Array(key)) {
      for (const Json& c : *children) CollectViews(c, out);
    }
  }
}

}  // namespace

// ------------------------------------------------------ virtual pointer

struct VirtualPointer::State {
  // Null while there is no connection; Disconnect goes by this field, MoveTo and Click by
  // `pointer`.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  // The extents that MoveTo's coordinates are measured against, as given to Connect.
  int width = 0;
  int height = 0;
};

namespace {

// Called for each global during Connect's first roundtrip; `data` is the State given to the
// listener. The first seat offered is kept. Both are bound at version 1, the lowest there is, so
// any compositor that offers them will do.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  auto* s = static_cast<VirtualPointer::State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr) {
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    s->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

// Does nothing, but must be there: libwayland aborts when an event arrives whose listener entry is
// null.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

VirtualPointer::VirtualPointer() : s_(std::make_unique<State>()) {}

VirtualPointer::~VirtualPointer() { Disconnect(); }

// Returns an empty string on success, else the reason. A failure may leave State partly filled;
// the next Connect, Disconnect or the destructor releases that.
std::string VirtualPointer::Connect(const fs::path& socketPath, int width, int height) {
  Disconnect();
  if (std::string why = ConnectToWaylandSocket(socketPath, s_->display); !why.empty()) return why;
  s_->registry = wl_display_get_registry(s_->display);
  wl_registry_add_listener(s_->registry, &kRegistryListener, s_.get());
  // Sends the registry request and returns once the globals announced in answer have gone through
  // OnGlobal, so only after it do the manager and seat mean anything.
  wl_display_roundtrip(s_->display);
  if (s_->manager == nullptr) return "the compositor offers no zwlr_virtual_pointer_manager_v1";
  // The seat may be null; the protocol takes it as an optional suggestion.
  s_->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s_->manager, s_->seat);
  s_->width = width;
  s_->height = height;
  // A request creating an object has no reply, so a refusal shows only as a protocol error, which
  // makes this roundtrip fail.
  if (wl_display_roundtrip(s_->display) < 0) return "the compositor refused the virtual pointer";
  return {};
}

// Proxies go before the connection they belong to, and the flush sends their destroy requests
// while it is still open. Resetting State at the end makes a second call do nothing.
void VirtualPointer::Disconnect() {
  if (s_->display == nullptr) return;
  if (s_->pointer) zwlr_virtual_pointer_v1_destroy(s_->pointer);
  if (s_->manager) zwlr_virtual_pointer_manager_v1_destroy(s_->manager);
  if (s_->seat) wl_seat_destroy(s_->seat);
  if (s_->registry) wl_registry_destroy(s_->registry);
  wl_display_flush(s_->display);
  wl_display_disconnect(s_->display);
  *s_ = State{};
}

void VirtualPointer::MoveTo(int x, int y) {
  if (s_->pointer == nullptr) return;
  // The position is a fraction of the extents: x 512 of width 1024 is halfway across. The casts
  // are unsigned, so x and y must not be negative.
  zwlr_virtual_pointer_v1_motion_absolute(
      s_->pointer, NowMs(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(s_->width), static_cast<std::uint32_t>(s_->height));
  // The frame closes the group of events so that they take effect together; the roundtrip then
  // returns once the compositor has handled them.
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
}

// Moves, presses and releases as three frames with a roundtrip after each, so the compositor has
// handled one before the next is sent. The two pauses make a click last some 60 ms or more, which
// a test that times from it should know.
std::string VirtualPointer::Click(int x, int y) {
  if (s_->pointer == nullptr) return "no virtual pointer on the compositor";
  MoveTo(x, y);
  PauseFor(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
  PauseFor(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
  return {};
}

// --------------------------------------------------------- compositor

HeadlessSway::~HeadlessSway() { Stop(); }

// Returns an empty string once sway can be grabbed, clicked and queried, else what went wrong.
// After a failure the directory and process may remain until Stop.
std::string HeadlessSway::Start(int width, int height, bool xwayland) {
  const auto who = UnprivilegedAccount();
  if (!who) return "sway: no unprivileged account (nobody) to run it as";
  account_ = *who;
  width_ = width;
  height_ = height;
  // Removed whether the test passes or not.
  dir_ = MakeSessionDirectory("sway", &account_);
  if (dir_.empty()) return "sway: cannot make its directories for the unprivileged account";
  // The stream is a temporary, closed at the end of this statement, so the config is complete on
  // disk before sway starts. "force" starts Xwayland at once instead of at the first X client.
  // Position 0 0 puts the output's corner at the origin from which the views' rectangles count.
  std::ofstream(dir_ / "config") << (xwayland ? "xwayland force\n" : "xwayland disable\n")
                                 << "output * resolution " << width << "x" << height
                                 << " position 0 0\n"
                                 << "bar {\n  position top\n}\n"
                                 // The pointer's image is drawn into every
                                 // screenshot; hidden, it spoils none.
                                 << "seat * hide_cursor 100\n";

  std::map<std::string, std::string> env = ClientEnv();
  // That name is for clients; sway is the one that makes the socket. The runtime directory stays,
  // since sway puts its sockets there.
  env.erase("WAYLAND_DISPLAY");
  // No display hardware or input devices are needed: one virtual output, drawn in software by
  // pixman.
  env.insert({{"WLR_BACKENDS", "headless"},
              {"WLR_LIBINPUT_NO_DEVICES", "1"},
              {"WLR_RENDERER", "pixman"},
              {"WLR_HEADLESS_OUTPUTS", "1"}});
  ChildOptions options =
      ToolOptions({"sway", "--config", (dir_ / "config").string()}, env, dir_ / "sway.log");
  options.workDir = Home();
  options.uid = account_.uid;
  options.gid = account_.gid;
  if (const std::string problem = sway_.Start(options); !problem.empty()) return "sway: " + problem;

  // The same name that ClientEnv hands to clients; the two must change together.
  const fs::path socket = RuntimeDir() / "wayland-1";
  const bool up =
      WaitUntil([&] { return !sway_.Running() || (fs::exists(socket) && !IpcSocket().empty()); });
  // Asked before `up`, because the wait also ends, with `up` true, when sway exits; that way a
  // crash is reported at once with its log.
  if (const auto ended = sway_.Outcome()) {
    return "sway did not start (" + ended->Describe() + "):\n" + LogText();
  }
  if (!up) return "sway did not open its sockets:\n" + LogText();
  if (const std::string why = pointer_.Connect(socket, width, height); !why.empty()) {
    return "sway: " + why;
  }
  // The output is ready once sway reports it at its size.
  const bool sized = WaitUntil([&] {
    // A search of the raw text that allows for a space after the colon or none. Only the width is
    // compared.
    const std::string outputs = Swaymsg({"-t", "get_outputs", "--raw"});
    return outputs.find("\"width\": " + std::to_string(width)) != std::string::npos ||
           outputs.find("\"width\":" + std::to_string(width)) != std::string::npos;
  });
  if (!sized) return "sway never showed a " + std::to_string(width) + "-wide output";
  return {};
}

// The pointer disconnects while sway still runs to hear it, and sway ends before the directory
// holding its log goes. The error code keeps a failed removal from throwing, which matters as the
// destructor calls this too. An empty dir_ then marks the session as over for GrabOutput.
void HeadlessSway::Stop() {
  pointer_.Disconnect();
  sway_.Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

// Stop deletes the log, so read this before it, as the fixture does by running the session's
// TearDown first.
std::string HeadlessSway::LogText() const { return ReadText(dir_ / "sway.log"); }

std::map<std::string, std::string> HeadlessSway::ClientEnv() const {
  return {{"XDG_RUNTIME_DIR", RuntimeDir().string()},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"HOME", Home().string()}};
}

// The file name carries sway's uid and pid, so it is found by its pattern. Empty while there is no
// such socket or the directory cannot be opened, which Start's polling relies on.
fs::path HeadlessSway::IpcSocket() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(RuntimeDir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) return e.path();
  }
  return {};
}

// With no output named, grim takes the whole layout, which is the one output Start sets up.
Image HeadlessSway::Grab() { return GrabOutput(""); }

Image HeadlessSway::GrabOutput(const std::string& output) {
  // Not started (or stopped): nothing to grab, and no place for grim's files.
  if (dir_.empty()) return {};
  const fs::path out = dir_ / "grab.ppm";
  ChildProcess grim;
  std::vector<std::string> argv = {"grim", "-t", "ppm"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.push_back(out.string());
  if (!grim.Start(ToolOptions(argv, ClientEnv(), dir_ / "grim.log")).empty()) {
    return {};
  }
  const auto ended = grim.WaitForExit();
  // Grabs share one file name, so after a failed or unfinished grim the file could still hold an
  // earlier picture; it is read only after success.
  if (!ended || !ended->Succeeded()) return {};
  return ReadPpm(ReadText(out));
}

// Runs swaymsg to its end and returns what it wrote, or an empty string if it could not be
// started. The exit status is not looked at, so callers judge the text.
std::string HeadlessSway::Swaymsg(const std::vector<std::string>& args) {
  const fs::path out = dir_ / ("swaymsg-" + std::to_string(getpid()) + ".out");
  std::vector<std::string> argv = {"swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess swaymsg;
  // swaymsg finds its compositor through SWAYSOCK; the bare environment has no other hint.
  if (!swaymsg.Start(ToolOptions(argv, {{"SWAYSOCK", IpcSocket().string()}}, out)).empty()) {
    return {};
  }
  swaymsg.WaitForExit();
  std::string text = ReadText(out);
  std::error_code ec;
  fs::remove(out, ec);
  return text;
}

// Asks sway to run a shell command, as only processes it starts inherit the DISPLAY it set. The
// file lies in Home because that shell runs as the unprivileged account.
std::string HeadlessSway::XDisplay() {
  const fs::path file = Home() / "x-display";
  Swaymsg({"exec", "echo \"$DISPLAY\" > " + file.string()});
  std::string display;
  // The shell creates the file before echo fills it, so existence is not enough. ":0" and a
  // newline becomes ":0"; with DISPLAY unset the newline alone ends the wait and is trimmed to an
  // empty result.
  WaitUntil(
      [&] {
        display = ReadText(file);
        return !display.empty();
      },
      milliseconds{5000});
  while (!display.empty() && display.back() == '\n') display.pop_back();
  return display;
}

std::vector<View> HeadlessSway::Views() {
  const std::string tree = Swaymsg({"-t", "get_tree", "--raw"});
  // The reader keeps a reference to `tree`, which must therefore outlive it. Empty or malformed
  // text yields no views, the same result as a sway without windows.
  JsonReader reader(tree);
  std::vector<View> out;
  if (auto root = reader.Value()) CollectViews(*root, out);
  return out;
}

// The caller owns the returned process; Stop ends only sway. The log is named after the
// executable's file name, so /usr/bin/foo writes client-foo.log and two clients of one name share
// it.
ChildProcess HeadlessSway::SpawnClient(const std::string& exe, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& extra) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = ClientEnv();
  // Assignment, not insert: a test's value replaces the one from ClientEnv, HOME for instance.
  for (const auto& [k, v] : extra) env[k] = v;
  ChildOptions options =
      ToolOptions(argv, env, dir_ / ("client-" + fs::path(exe).filename().string() + ".log"));
  options.workDir = Home();
  options.uid = account_.uid;
  options.gid = account_.gid;
  ChildProcess client;
  client.Start(options);
  return client;
}

}  // namespace tessara::e2e
