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

std::uint32_t now_ms() {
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
  std::string out_path = "/dev/null";
  std::string work_dir = "/";
  std::optional<Account> as;
};

pid_t spawn(const Child& c) {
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
    const int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(c.work_dir.c_str()) != 0) _exit(126);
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

std::vector<std::string> base_env() {
  return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
}

Image read_ppm(const std::string& bytes) {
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
      img.set(x, y, static_cast<Rgb>(p[0]) << 16 | static_cast<Rgb>(p[1]) << 8 | p[2]);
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

  const Json* get(const std::string& key) const {
    const auto* o = std::get_if<std::vector<std::pair<std::string, Json>>>(&v);
    if (o == nullptr) return nullptr;
    for (const auto& [k, val] : *o) {
      if (k == key) return &val;
    }
    return nullptr;
  }
  double number(const std::string& key) const {
    const Json* j = get(key);
    const auto* d = j ? std::get_if<double>(&j->v) : nullptr;
    return d ? *d : 0.0;
  }
  bool flag(const std::string& key) const {
    const Json* j = get(key);
    const auto* b = j ? std::get_if<bool>(&j->v) : nullptr;
    return b && *b;
  }
  std::string text(const std::string& key) const {
    const Json* j = get(key);
    const auto* s = j ? std::get_if<std::string>(&j->v) : nullptr;
    return s ? *s : std::string();
  }
  const std::vector<Json>* array(const std::string& key) const {
    const Json* j = get(key);
    return j ? std::get_if<std::vector<Json>>(&j->v) : nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  std::optional<Json> value() {
    skip();
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') return object();
    if (c == '[') return list();
    if (c == '"') {
      auto str = string();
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
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool eat(char c) {
    skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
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
    if (!eat('"')) return std::nullopt;
    return out;
  }
  std::optional<Json> object() {
    eat('{');
    std::vector<std::pair<std::string, Json>> members;
    if (eat('}')) return Json{std::move(members)};
    do {
      skip();
      auto key = string();
      if (!key || !eat(':')) return std::nullopt;
      auto val = value();
      if (!val) return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*val));
    } while (eat(','));
    if (!eat('}')) return std::nullopt;
    return Json{std::move(members)};
  }
  std::optional<Json> list() {
    eat('[');
    std::vector<Json> items;
    if (eat(']')) return Json{std::move(items)};
    do {
      auto val = value();
      if (!val) return std::nullopt;
      items.push_back(std::move(*val));
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return Json{std::move(items)};
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

void collect_views(const Json& node, std::vector<View>& out) {
  if (node.number("pid") > 0) {
    View v;
    v.app_id = node.text("app_id");
    v.pid = static_cast<pid_t>(node.number("pid"));
    if (const Json* r = node.get("rect")) {
      v.rect = {static_cast<int>(r->number("x")), static_cast<int>(r->number("y")),
                static_cast<int>(r->number("width")), static_cast<int>(r->number("height"))};
    }
    v.fullscreen = node.number("fullscreen_mode") > 0;
    v.visible = node.flag("visible");
    v.shell = node.text("shell");
    v.inhibit_idle = node.flag("inhibit_idle");
    out.push_back(v);
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (const auto* children = node.array(key)) {
      for (const Json& c : *children) collect_views(c, out);
    }
  }
}

}  // namespace

// ------------------------------------------------------------ accounts

std::optional<Account> unprivileged_account() {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid};
}

bool hand_to(const fs::path& p, const Account& who) {
  return chown(p.c_str(), who.uid, who.gid) == 0;
}

bool hand_program_to(const Program& program, const Account& who) {
  std::error_code ec;
  fs::permissions(program.root(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return hand_to(program.bin_dir(), who) && hand_to(program.bin_dir() / "tessara", who);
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

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* s = static_cast<VirtualPointer::State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr) {
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    s->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

VirtualPointer::VirtualPointer() : s_(std::make_unique<State>()) {}

VirtualPointer::~VirtualPointer() { disconnect(); }

std::string VirtualPointer::connect(const fs::path& socket_path, int width, int height) {
  disconnect();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return "cannot connect to " + socket_path.string() + ": " + why;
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

void VirtualPointer::disconnect() {
  if (s_->display == nullptr) return;
  if (s_->pointer) zwlr_virtual_pointer_v1_destroy(s_->pointer);
  if (s_->manager) zwlr_virtual_pointer_manager_v1_destroy(s_->manager);
  if (s_->seat) wl_seat_destroy(s_->seat);
  if (s_->registry) wl_registry_destroy(s_->registry);
  wl_display_flush(s_->display);
  wl_display_disconnect(s_->display);
  *s_ = State{};
}

void VirtualPointer::move_to(int x, int y) {
  if (s_->pointer == nullptr) return;
  zwlr_virtual_pointer_v1_motion_absolute(
      s_->pointer, now_ms(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(s_->width), static_cast<std::uint32_t>(s_->height));
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
}

void VirtualPointer::click(int x, int y) {
  if (s_->pointer == nullptr) return;
  move_to(x, y);
  pause_for(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
  pause_for(milliseconds{30});
  zwlr_virtual_pointer_v1_button(s_->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(s_->pointer);
  wl_display_roundtrip(s_->display);
}

// --------------------------------------------------------- compositor

HeadlessSway::~HeadlessSway() { stop(); }

std::string HeadlessSway::start(int width, int height, bool xwayland) {
  const auto who = unprivileged_account();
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
  fs::create_directories(runtime_dir(), ec);
  fs::create_directories(home(), ec);
  fs::permissions(runtime_dir(), fs::perms::owner_all, ec);
  if (!hand_to(runtime_dir(), account_) || !hand_to(home(), account_)) {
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
  c.env = base_env();
  for (const auto& [k, v] : client_env()) {
    if (k != "WAYLAND_DISPLAY") c.env.push_back(k + "=" + v);
  }
  c.env.insert(c.env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                             "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"});
  c.out_path = (dir_ / "sway.log").string();
  c.work_dir = home().string();
  c.as = account_;
  pid_ = spawn(c);
  if (pid_ < 0) return "sway: fork failed";

  const fs::path socket = runtime_dir() / "wayland-1";
  int raw = 0;
  bool died = false;
  const bool up = wait_until([&] {
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      died = true;
      return true;
    }
    return fs::exists(socket) && !ipc_socket().empty();
  });
  if (died) {
    pid_ = -1;
    return "sway did not start (" + std::string(WIFEXITED(raw) ? "exit status " : "signal ") +
           std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw)) + "):\n" + log_text();
  }
  if (!up) return "sway did not open its sockets:\n" + log_text();
  if (const std::string why = pointer_.connect(socket, width, height); !why.empty()) {
    return "sway: " + why;
  }
  // The output is ready once sway reports it at its size.
  const bool sized = wait_until([&] {
    const std::string outputs = swaymsg({"-t", "get_outputs", "--raw"});
    return outputs.find("\"width\": " + std::to_string(width)) != std::string::npos ||
           outputs.find("\"width\":" + std::to_string(width)) != std::string::npos;
  });
  if (!sized) return "sway never showed a " + std::to_string(width) + "-wide output";
  return {};
}

void HeadlessSway::stop() {
  pointer_.disconnect();
  if (pid_ > 0) {
    end_group(pid_);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string HeadlessSway::log_text() const { return read_text(dir_ / "sway.log"); }

std::map<std::string, std::string> HeadlessSway::client_env() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir().string()},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"HOME", home().string()}};
}

fs::path HeadlessSway::ipc_socket() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runtime_dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) return e.path();
  }
  return {};
}

Image HeadlessSway::grab() {
  const fs::path out = dir_ / "grab.ppm";
  Child c;
  c.argv = {"grim", "-t", "ppm", out.string()};
  c.env = base_env();
  for (const auto& [k, v] : client_env()) c.env.push_back(k + "=" + v);
  c.out_path = (dir_ / "grim.log").string();
  const pid_t pid = spawn(c);
  if (pid < 0 || wait_for_exit(pid, kPatience) != 0) return {};
  return read_ppm(read_text(out));
}

std::string HeadlessSway::swaymsg(const std::vector<std::string>& args) {
  const fs::path out = dir_ / ("swaymsg-" + std::to_string(getpid()) + ".out");
  Child c;
  c.argv = {"swaymsg"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = base_env();
  c.env.push_back("SWAYSOCK=" + ipc_socket().string());
  c.out_path = out.string();
  const pid_t pid = spawn(c);
  if (pid < 0) return {};
  wait_for_exit(pid, kPatience);
  std::string text = read_text(out);
  std::error_code ec;
  fs::remove(out, ec);
  return text;
}

std::string HeadlessSway::x_display() {
  const fs::path file = home() / "x-display";
  swaymsg({"exec", "echo \"$DISPLAY\" > " + file.string()});
  std::string display;
  wait_until(
      [&] {
        display = read_text(file);
        return !display.empty();
      },
      milliseconds{5000});
  while (!display.empty() && display.back() == '\n') display.pop_back();
  return display;
}

std::vector<View> HeadlessSway::views() {
  const std::string tree = swaymsg({"-t", "get_tree", "--raw"});
  JsonReader reader(tree);
  std::vector<View> out;
  if (auto root = reader.value()) collect_views(*root, out);
  return out;
}

pid_t HeadlessSway::spawn_client(const std::string& exe, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extra) {
  Child c;
  c.argv = {exe};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = base_env();
  auto env = client_env();
  for (const auto& [k, v] : extra) env[k] = v;
  for (const auto& [k, v] : env) c.env.push_back(k + "=" + v);
  c.out_path = (dir_ / ("client-" + fs::path(exe).filename().string() + ".log")).string();
  c.work_dir = home().string();
  c.as = account_;
  return spawn(c);
}

// ------------------------------------------------------------ processes

std::optional<int> wait_for_exit(pid_t pid, milliseconds timeout) {
  int raw = 0;
  const bool ended =
      wait_until([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, timeout, milliseconds{5});
  if (!ended) {
    end_group(pid);
    return std::nullopt;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void end_group(pid_t leader) {
  if (leader <= 0) return;
  ::kill(-leader, SIGTERM);
  int raw = 0;
  const bool ended = wait_until(
      [&] {
        const pid_t r = waitpid(leader, &raw, WNOHANG);
        return r == leader || r < 0;
      },
      milliseconds{2000}, milliseconds{5});
  ::kill(-leader, SIGKILL);
  if (!ended) waitpid(leader, &raw, 0);
}

}  // namespace tessara::e2e
