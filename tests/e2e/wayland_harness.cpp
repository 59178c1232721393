#include "wayland_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <variant>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

std::uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Everything is built before fork(); the child only makes async-signal-safe
// calls. The output files are made with the test's rights, then the child
// becomes the account.
struct Child {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string outPath = "/dev/null";
  std::string workDir = "/";
  std::optional<Account> as;
};

pid_t Spawn(const Child& c) {
  std::vector<char*> argv;
  for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(c.workDir.c_str()) != 0) _exit(126);
    if (c.as && (setgroups(0, nullptr) != 0 || setresgid(c.as->gid, c.as->gid, c.as->gid) != 0 ||
                 setresuid(c.as->uid, c.as->uid, c.as->uid) != 0)) {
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

std::vector<std::string> BaseEnv() { return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"}; }

Image ReadPpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int w = 0;
  int h = 0;
  int max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) {
    return {};
  }
  in.get();
  const auto start = static_cast<std::size_t>(in.tellg());
  if (bytes.size() < start + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    return {};
  }
  Image img(w, h);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + start);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, p += 3) {
      img.Set(x, y, static_cast<Rgb>(p[0]) << 16 | static_cast<Rgb>(p[1]) << 8 | p[2]);
    }
  }
  return img;
}

// ------------------------------------------------------ a little JSON

// Enough JSON for sway's tree: objects, arrays, strings, numbers, literals.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
               std::vector<std::pair<std::string, Json>>>
      v;

  const Json* Get(const std::string& key) const {
    const auto* o = std::get_if<std::vector<std::pair<std::string, Json>>>(&v);
    if (o == nullptr) return nullptr;
    for (const auto& [k, val] : *o) {
      if (k == key) return &val;
    }
    return nullptr;
  }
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

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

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
    if (end == begin) return std::nullopt;
    i_ += static_cast<std::size_t>(end - begin);
    return Json{d};
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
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

void CollectViews(const Json& node, std::vector<View>& out) {
  if (node.Number("pid") > 0) {
    View v;
    v.appId = node.Text("app_id");
    v.pid = static_cast<pid_t>(node.Number("pid"));
    if (const Json* r = node.Get("rect")) {
      v.rect = {static_cast<int>(r->Number("x")), static_cast<int>(r->Number("y")),
                static_cast<int>(r->Number("width")), static_cast<int>(r->Number("height"))};
    }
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

// ------------------------------------------------------------ accounts

std::optional<Account> UnprivilegedAccount() {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid};
}

bool HandTo(const fs::path& p, const Account& who) {
  return chown(p.c_str(), who.uid, who.gid) == 0;
}

bool HandProgramTo(const Program& program, const Account& who) {
  std::error_code ec;
  fs::permissions(program.Root(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return HandTo(program.BinDir(), who) && HandTo(program.BinDir() / "tessara", who);
}

// ------------------------------------------------------ virtual pointer

struct VirtualPointer::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  int width = 0;
  int height = 0;
};

namespace {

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

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

VirtualPointer::VirtualPointer() : s_(std::make_unique<State>()) {}

VirtualPointer::~VirtualPointer() { Disconnect(); }

std::string VirtualPointer::Connect(const fs::path& socketPath, int width, int height) {
  Disconnect();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return "cannot connect to " + socketPath.string() + ": " + why;
  }
  s_->display = wl_display_connect_to_fd(fd);
  if (s_->display == nullptr) return "wl_display_connect_to_fd failed";
  s_->registry = wl_display_get_registry(s_->display);
  wl_registry_add_listener(s_->registry, &kRegistryListener, s_.get());
  wl_display_roundtrip(s_->display);
  if (s_->manager == nullptr) return "the compositor offers no zwlr_virtual_pointer_manager_v1";
  s_->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s_->manager, s_->seat);
  s_->width = width;
  s_->height = height;
  if (wl_display_roundtrip(s_->display) < 0) return "the compositor refused the virtual pointer";
  return {};
}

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
  zwlr_virtual_pointer_v1_motion_absolute(
      s_->pointer, NowMs(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(s_->width), static_cast<std::uint32_t>(s_->height));
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
}

void VirtualPointer::Click(int x, int y) {
  if (s_->pointer == nullptr) return;
  MoveTo(x, y);
  PauseFor(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
  PauseFor(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
}

// --------------------------------------------------------- compositor

HeadlessSway::~HeadlessSway() { Stop(); }

std::string HeadlessSway::Start(int width, int height, bool xwayland) {
  const auto who = UnprivilegedAccount();
  if (!who) return "sway: no unprivileged account (nobody) to run it as";
  account_ = *who;
  width_ = width;
  height_ = height;
  // In TMPDIR, not among the test's output: the sockets made in it need a
  // short path. Removed whether the test passes or not.
  std::string tmpl = (fs::temp_directory_path() / "tessara-sway-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return "sway: cannot make a temp directory";
  dir_ = tmpl;
  std::error_code ec;
  fs::permissions(dir_,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  fs::create_directories(RuntimeDir(), ec);
  fs::create_directories(Home(), ec);
  fs::permissions(RuntimeDir(), fs::perms::owner_all, ec);
  if (!HandTo(RuntimeDir(), account_) || !HandTo(Home(), account_)) {
    return "sway: cannot hand its directories to the unprivileged account";
  }
  std::ofstream(dir_ / "config") << (xwayland ? "xwayland force\n" : "xwayland disable\n")
                                 << "output * resolution " << width << "x" << height
                                 << " position 0 0\n"
                                 << "bar {\n  position top\n}\n"
                                 // The pointer's image is drawn into every
                                 // screenshot; hidden, it spoils none.
                                 << "seat * hide_cursor 100\n";

  Child c;
  c.argv = {"sway", "--config", (dir_ / "config").string()};
  c.env = BaseEnv();
  for (const auto& [k, v] : ClientEnv()) {
    if (k != "WAYLAND_DISPLAY") c.env.push_back(k + "=" + v);
  }
  c.env.insert(c.env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                             "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"});
  c.outPath = (dir_ / "sway.log").string();
  c.workDir = Home().string();
  c.as = account_;
  pid_ = Spawn(c);
  if (pid_ < 0) return "sway: fork failed";

  const fs::path socket = RuntimeDir() / "wayland-1";
  int raw = 0;
  bool died = false;
  const bool up = WaitUntil([&] {
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      died = true;
      return true;
    }
    return fs::exists(socket) && !IpcSocket().empty();
  });
  if (died) {
    pid_ = -1;
    return "sway did not start (" + std::string(WIFEXITED(raw) ? "exit status " : "signal ") +
           std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw)) + "):\n" + LogText();
  }
  if (!up) return "sway did not open its sockets:\n" + LogText();
  if (const std::string why = pointer_.Connect(socket, width, height); !why.empty()) {
    return "sway: " + why;
  }
  // The output is ready once sway reports it at its size.
  const bool sized = WaitUntil([&] {
    const std::string outputs = Swaymsg({"-t", "get_outputs", "--raw"});
    return outputs.find("\"width\": " + std::to_string(width)) != std::string::npos ||
           outputs.find("\"width\":" + std::to_string(width)) != std::string::npos;
  });
  if (!sized) return "sway never showed a " + std::to_string(width) + "-wide output";
  return {};
}

void HeadlessSway::Stop() {
  pointer_.Disconnect();
  if (pid_ > 0) {
    EndGroup(pid_);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string HeadlessSway::LogText() const { return ReadText(dir_ / "sway.log"); }

std::map<std::string, std::string> HeadlessSway::ClientEnv() const {
  return {{"XDG_RUNTIME_DIR", RuntimeDir().string()},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"HOME", Home().string()}};
}

fs::path HeadlessSway::IpcSocket() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(RuntimeDir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) return e.path();
  }
  return {};
}

Image HeadlessSway::Grab() {
  const fs::path out = dir_ / "grab.ppm";
  Child c;
  c.argv = {"grim", "-t", "ppm", out.string()};
  c.env = BaseEnv();
  for (const auto& [k, v] : ClientEnv()) c.env.push_back(k + "=" + v);
  c.outPath = (dir_ / "grim.log").string();
  const pid_t pid = Spawn(c);
  if (pid < 0 || WaitForExit(pid, kPatience) != 0) return {};
  return ReadPpm(ReadText(out));
}

std::string HeadlessSway::Swaymsg(const std::vector<std::string>& args) {
  const fs::path out = dir_ / ("swaymsg-" + std::to_string(getpid()) + ".out");
  Child c;
  c.argv = {"swaymsg"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = BaseEnv();
  c.env.push_back("SWAYSOCK=" + IpcSocket().string());
  c.outPath = out.string();
  const pid_t pid = Spawn(c);
  if (pid < 0) return {};
  WaitForExit(pid, kPatience);
  std::string text = ReadText(out);
  std::error_code ec;
  fs::remove(out, ec);
  return text;
}

std::string HeadlessSway::XDisplay() {
  const fs::path file = Home() / "x-display";
  Swaymsg({"exec", "echo \"$DISPLAY\" > " + file.string()});
  std::string display;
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
  JsonReader reader(tree);
  std::vector<View> out;
  if (auto root = reader.Value()) CollectViews(*root, out);
  return out;
}

pid_t HeadlessSway::SpawnClient(const std::string& exe, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& extra) {
  Child c;
  c.argv = {exe};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = BaseEnv();
  auto env = ClientEnv();
  for (const auto& [k, v] : extra) env[k] = v;
  for (const auto& [k, v] : env) c.env.push_back(k + "=" + v);
  c.outPath = (dir_ / ("client-" + fs::path(exe).filename().string() + ".log")).string();
  c.workDir = Home().string();
  c.as = account_;
  return Spawn(c);
}

// ------------------------------------------------------------ processes

std::optional<int> WaitForExit(pid_t pid, milliseconds timeout) {
  int raw = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, timeout, milliseconds{5});
  if (!ended) {
    EndGroup(pid);
    return std::nullopt;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void EndGroup(pid_t leader) {
  if (leader <= 0) return;
  ::kill(-leader, SIGTERM);
  int raw = 0;
  const bool ended = WaitUntil(
      [&] {
        const pid_t r = waitpid(leader, &raw, WNOHANG);
        return r == leader || r < 0;
      },
      milliseconds{2000}, milliseconds{5});
  ::kill(-leader, SIGKILL);
  if (!ended) waitpid(leader, &raw, 0);
}

}  // namespace tessara::e2e
