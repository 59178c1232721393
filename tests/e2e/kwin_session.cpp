/*
 * Runs KWin on its virtual back end with a session bus of its own, and lets a test look at the
 * output and press on it. Two channels lead to the compositor: screenshots go over D-Bus through
 * Bus, while clicks, taps and idle notifications go over Wayland through Input. Start brings the
 * pieces up in the order they depend on each other and ends with a trial screenshot. Positions and
 * pictures are in physical pixels outside; scale_ turns positions into logical ones. Stop closes
 * both channels, ends KWin before its bus and removes the session's directory.
 */
#include "kwin_session.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ext-idle-notify-v1-client-protocol.h"
#include "fake-input-client-protocol.h"
#include "wayland_connect.h"

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

// The Wayland socket's name in the session's runtime directory.
constexpr char kSocket[] = "wayland-0";

// A session bus of the run's own with the policy of Debian's session bus:
// its user's clients send, receive and own anything. It lists no service
// directories, so it starts nothing on request.
std::string BusConfig(const fs::path& socket) {
  // The path goes into the XML and the bus address unescaped, so it must hold no character that is
  // special in either.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Appends one entry to an open a{sv}; the containers must be closed innermost first. The value is
// a dbus_bool_t because libdbus reads a boolean as a 32-bit word, which a C++ bool need not fill.
void AppendDictBool(DBusMessageIter* dict, const char* key, dbus_bool_t value) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                   &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// The unsigned numbers and strings of an a{sv} reply.
struct Results {
  // Grab looks its keys up with operator[], so a key the reply lacks reads as 0 and fails the
  // checks there.
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, std::string> texts;
};

// Copies what it understands out of the reply and passes over values of other types. A reply that
// does not begin with an array gives empty results, which Grab then rejects because their type is
// not "raw".
Results ReadResults(DBusMessage* reply) {
  Results out;
  DBusMessageIter top;
  DBusMessageIter dict;
  if (!dbus_message_iter_init(reply, &top) ||
      dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY) {
    return out;
  }
  // Past the last entry the iterator's type is DBUS_TYPE_INVALID, which ends the loop; an empty
  // dictionary ends it at once.
  for (dbus_message_iter_recurse(&top, &dict);
       dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    const int type = dbus_message_iter_get_arg_type(&variant);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t n = 0;
      dbus_message_iter_get_basic(&variant, &n);
      out.numbers[key] = n;
    } else if (type == DBUS_TYPE_STRING) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&variant, &s);
      // libdbus hands out a pointer into the message, so the text is copied here, before Grab lets
      // go of the reply.
      out.texts[key] = s;
    }
  }
  return out;
}

// QImage's 32-bit formats KWin hands out: RGB32, ARGB32 and its
// premultiplied kind, one 0xAARRGGBB word a pixel in the machine's order.
constexpr std::uint32_t kQImageRgb32 = 4;
constexpr std::uint32_t kQImageArgb32Premultiplied = 6;

}  // namespace

// Names the first missing program, or returns an empty string when all three are found. Start asks
// this before it creates anything, so a machine without KWin gets a plain reason and nothing to
// clean up.
std::string WhyNoKwin() {
  if (OnPath("kwin_wayland").empty()) {
    return "kwin_wayland is not on PATH (Debian package kwin-wayland)";
  }
  if (OnPath("Xwayland").empty()) return "Xwayland is not on PATH (Debian package xwayland)";
  if (OnPath("dbus-daemon").empty()) {
    return "dbus-daemon is not on PATH (Debian package dbus-daemon)";
  }
  return {};
}

// ------------------------------------------------------- the session bus

struct HeadlessKwin::Bus {
  // A private connection, owned here; null before Open and after an Open that failed.
  DBusConnection* connection = nullptr;

  // libdbus wants a private connection closed before its last reference goes.
  ~Bus() {
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }

  // Returns an empty string on success. Registering gives the connection its unique name, without
  // which the bus takes no other calls from it.
  std::string Open(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection && !dbus_bus_register(connection, &error)) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      // Null again, so that the destructor does not close the connection a second time and Grab
      // sees that there is none.
      connection = nullptr;
    }
    // The message belongs to the error, so it is copied before the error is freed.
    std::string why = connection ? "" : error.message ? error.message : "cannot connect";
    dbus_error_free(&error);
    return why;
  }

  // A failed query counts as "no owner", which suits the polling in Start: it simply asks again.
  // The connection must be open.
  bool HasOwner(const char* name) {
    DBusError error;
    dbus_error_init(&error);
    const bool owned = dbus_bus_name_has_owner(connection, name, &error);
    dbus_error_free(&error);
    return owned;
  }
};

// ----------------------------------------------------------- fake input

struct HeadlessKwin::Input {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  // Stays null where KWin offers less than version 3; Connect then fails.
  org_kde_kwin_fake_input* fake = nullptr;
  wl_seat* seat = nullptr;
  // May stay null without failing Connect; only SeatIdlesWithin needs it.
  ext_idle_notifier_v1* idleNotifier = nullptr;

  // The proxies belong to the display and must go before it is disconnected; the flush sends out
  // requests that are still buffered.
  ~Input() {
    if (idleNotifier) ext_idle_notifier_v1_destroy(idleNotifier);
    if (seat) wl_seat_destroy(seat);
    if (fake) org_kde_kwin_fake_input_destroy(fake);
    if (registry) wl_registry_destroy(registry);
    if (display) {
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
  }

  // Runs during the first round trip in Connect, once for each global KWin announces. The first
  // seat is kept if there are several. Fake input is bound at version 3 even where more is
  // offered: an offer of 4 is bound as 3, an offer of 2 is passed over.
  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<Input*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat == nullptr) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
      self->idleNotifier = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
               version >= 3) {
      // Absolute motion came with version 3.
      self->fake = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
    }
  }
  // Does nothing but must exist: libwayland aborts when an event arrives for a null listener
  // entry.
  static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  std::string Connect(const fs::path& socketPath) {
    if (std::string why = ConnectToWaylandSocket(socketPath, display); !why.empty()) return why;
    // Static because libwayland keeps the pointer to the listener and does not copy it. `this` is
    // kept likewise, so the Input must stay at its address while connected.
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, this);
    // The globals are announced before this returns, so the members bound in OnGlobal can be
    // tested right after it.
    wl_display_roundtrip(display);
    if (fake == nullptr) {
      return "KWin offers no org_kde_kwin_fake_input of version 3 or later to the tests";
    }
    // KWin takes events from an authenticated client only; the device it
    // adds to the seat gives every client a pointer from here on.
    org_kde_kwin_fake_input_authenticate(fake, "tessara e2e tests", "clicks on the program");
    // A negative result means the connection has failed, as it does after a protocol error.
    if (wl_display_roundtrip(display) < 0) return "KWin refused the fake input";
    return {};
  }
};

// ------------------------------------------------------------ compositor

HeadlessKwin::HeadlessKwin() = default;

// Also cleans up after a Start that failed halfway, since Start leaves what it had already started
// in place.
HeadlessKwin::~HeadlessKwin() { Stop(); }

// Empty on success, else the reason, often with the log of the piece that failed. `width` and
// `height` are physical pixels. The bus must accept connections before KWin starts, and KWin must
// be up before the tests connect to it over Wayland.
std::string HeadlessKwin::Start(int width, int height, double scale) {
  if (const std::string why = WhyNoKwin(); !why.empty()) return why;
  width_ = width;
  height_ = height;
  scale_ = scale;
  // Removed whether the test passes or not.
  dir_ = MakeSessionDirectory("kwin", nullptr);
  if (dir_.empty()) return "cannot make a temp directory for KWin";
  std::error_code ec;

  const fs::path busSocket = RuntimeDir() / "bus";
  std::ofstream(dir_ / "bus.conf") << BusConfig(busSocket);
  // The run marker carries the directory's path, by which Stop finds processes that are still
  // alive. The bus gets this list as it stands; KWin's own switches are added after the bus has
  // started.
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "LANG=C.UTF-8",
                                  "HOME=" + Home().string(),
                                  "XDG_RUNTIME_DIR=" + RuntimeDir().string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + busSocket.string(),
                                  std::string(kRunMarker) + "=" + dir_.string()};
  ChildOptions options;
  options.argv = {OnPath("dbus-daemon"), "--config-file=" + (dir_ / "bus.conf").string(),
                  "--nofork", "--nopidfile"};
  options.environment = env;
  options.stdoutPath = dir_ / "bus.log";
  options.workDir = Home();
  if (!bus_.Start(options).empty()) return "cannot start dbus-daemon";
  // The wait also ends when the daemon dies, so that a bad start does not use up the whole
  // timeout; the look at the outcome then tells the two cases apart.
  if (!WaitUntil([&] { return AcceptsConnections(busSocket) || !bus_.Running(); }) ||
      bus_.Outcome()) {
    return "the session bus did not start: " + ReadText(dir_ / "bus.log");
  }

  // kwin_wayland carries a file capability (cap_sys_resource) that a
  // container's bounding set may lack, and then exec fails with EPERM; a
  // copy without it runs the same and needs none on the virtual back end.
  const fs::path kwin = dir_ / "kwin_wayland";
  // A file capability is stored in an extended attribute, which this copy does not carry over.
  fs::copy_file(OnPath("kwin_wayland"), kwin, ec);
  if (ec) return "cannot copy kwin_wayland: " + ec.message();
  // The session's own switches for its screenshot and fake input
  // interfaces, which KWin otherwise grants only to programs whose desktop
  // file names them. No system bus: the virtual back end needs no logind,
  // and a socket that is not there keeps KWin off the machine's own.
  env.insert(env.end(),
             {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "no-system-bus").string(),
              "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1", "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"});
  // KWin starts the program after its options once Wayland and Xwayland
  // are up, with the session's DISPLAY and XAUTHORITY: a script that writes
  // them down. KWin splits each argument as a shell would into a command
  // of its own.
  const fs::path xFile = dir_ / "x-display";
  const fs::path script = dir_ / "report-x-display.sh";
  // The file is written under another name and then renamed, so the wait below never finds it half
  // written, and a failed write leaves no file under the final name. The stream is a temporary,
  // closed at the end of the statement, so the script is complete before KWin starts.
  std::ofstream(script) << "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > '" << xFile.string()
                        << ".new' && mv '" << xFile.string() << ".new' '" << xFile.string()
                        << "'\n";
  // KWin takes the logical size here and multiplies it by the scale: 1280x1024 at scale 2 is
  // passed as 640x512. The quotient is rounded, and the size check at the end of Start catches an
  // output that comes out different.
  options.argv = {kwin.string(),
                  "--virtual",
                  "--width",
                  std::to_string(std::lround(width / scale)),
                  "--height",
                  std::to_string(std::lround(height / scale)),
                  "--scale",
                  std::to_string(scale),
                  "--socket",
                  kSocket,
                  "--xwayland",
                  "--no-lockscreen",
                  "--no-global-shortcuts",
                  "--no-kactivities",
                  "/bin/sh '" + script.string() + "'"};
  options.environment = env;
  options.stdoutPath = dir_ / "kwin.log";
  if (!kwin_.Start(options).empty()) return "cannot start kwin_wayland";

  busConnection_ = std::make_unique<Bus>();
  if (const std::string why = busConnection_->Open("unix:path=" + busSocket.string());
      !why.empty()) {
    return "cannot reach the session bus: " + why;
  }
  // Two signs are needed: the file shows that Xwayland is up and clients are being started, the
  // bus name that KWin can be called for screenshots. KWin's death ends the wait too, which is why
  // its outcome is looked at before `up`.
  const bool up = WaitUntil([&] {
    if (!kwin_.Running()) return true;
    return fs::exists(xFile) && busConnection_->HasOwner("org.kde.KWin");
  });
  if (const auto ended = kwin_.Outcome()) {
    return "kwin_wayland ended (" + ended->Describe() + "):\n" + LogText();
  }
  if (!up) return "kwin_wayland did not come up with its Xwayland:\n" + LogText();
  std::istringstream xLines(ReadText(xFile));
  std::getline(xLines, xDisplay_);
  // May be empty; ClientEnv then leaves XAUTHORITY out.
  std::getline(xLines, xAuthority_);
  if (xDisplay_.empty()) return "KWin started its clients without DISPLAY:\n" + LogText();

  input_ = std::make_unique<Input>();
  if (const std::string why = input_->Connect(RuntimeDir() / kSocket); !why.empty()) return why;
  // The screenshot interface answers, at the output's physical size.
  std::string why;
  const Image first = Grab(&why);
  if (first.Empty()) return "KWin's screenshot failed: " + why + "\n" + LogText();
  // Shows that the scale and the native resolution work together, so that a pixel of a later grab
  // can be used as a position for Click.
  if (first.Width() != width || first.Height() != height) {
    return "KWin's output is " + std::to_string(first.Width()) + "x" +
           std::to_string(first.Height()) + ", not " + std::to_string(width) + "x" +
           std::to_string(height);
  }
  return {};
}

// May be called more than once, and after a Start that failed at any step. The tests' own
// connections go first, then KWin, and last the bus it talks on.
void HeadlessKwin::Stop() {
  input_.reset();
  busConnection_.reset();
  kwin_.Stop();
  bus_.Stop();
  // With no directory there is no marker to search for and nothing to remove.
  if (dir_.empty()) return;
  // Whatever of the session outlived its group (nothing should).
  for (const LiveProcess& p : MarkedProcesses(dir_.string())) ::kill(p.pid, SIGKILL);
  std::error_code ec;
  // The form with an error code, so that a failed removal does not throw out of the destructor.
  fs::remove_all(dir_, ec);
  dir_.clear();
}

// Of use only until Stop, which removes the log along with the directory.
std::string HeadlessKwin::LogText() const { return ReadText(dir_ / "kwin.log"); }

// To be asked after Start has succeeded, since the X display is known only then.
std::map<std::string, std::string> HeadlessKwin::ClientEnv() const {
  std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", RuntimeDir().string()},
      {"WAYLAND_DISPLAY", kSocket},
      {"HOME", Home().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (RuntimeDir() / "bus").string()},
      {"DISPLAY", xDisplay_}};
  if (!xAuthority_.empty()) env["XAUTHORITY"] = xAuthority_;
  return env;
}

// Returns an empty image on failure, with the reason in `why` unless that is null. The picture
// does not come in the reply: that tells size, stride and format, while the pixels arrive through
// a pipe whose write end is sent along with the call.
Image HeadlessKwin::Grab(std::string* why) {
  std::string ignored;
  std::string& problem = why ? *why : ignored;
  // The comma operator stores the reason first and then returns the empty image.
  if (!busConnection_ || !busConnection_->connection) return problem = "no session bus", Image{};
  int fds[2];
  // Close-on-exec, so that a child started meanwhile does not inherit the write end and keep the
  // reader waiting for an end that never comes.
  if (pipe2(fds, O_CLOEXEC) != 0) return problem = std::strerror(errno), Image{};
  // KWin writes the picture into the pipe once it has answered; the reader
  // drains it meanwhile, so that neither side waits on the other.
  std::string data;
  // Reads until end of file, which comes when the last write end is closed. A 1280x1024 picture is
  // 5242880 bytes, far more than a pipe holds by default, so without a reader KWin's writing would
  // stall. `data` is shared by reference and must not be touched before the join.
  std::thread reader([&data, in = fds[0]] {
    char chunk[1 << 16];
    for (ssize_t n; (n = read(in, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    close(in);
  });

  DBusMessage* call =
      dbus_message_new_method_call("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                   "org.kde.KWin.ScreenShot2", "CaptureActiveScreen");
  DBusMessageIter args;
  DBusMessageIter options;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  // One image pixel to one output pixel, whatever the scale.
  AppendDictBool(&options, "native-resolution", true);
  dbus_message_iter_close_container(&args, &options);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UNIX_FD, &fds[1]);
  // The message holds a copy of the write end; once it is gone only KWin
  // holds one, and its closing ends the reader.
  close(fds[1]);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(busConnection_->connection, call, 10000, &error);
  // This also drops the message's copy of the write end, on which the join below depends.
  dbus_message_unref(call);
  Results results;
  if (reply) {
    results = ReadResults(reply);
    dbus_message_unref(reply);
  } else {
    problem = error.message ? error.message : "no answer";
  }
  dbus_error_free(&error);
  // Comes before the return for a failed call as well: destroying a thread that has not been
  // joined ends the whole test program.
  reader.join();
  if (!reply) return {};

  const std::uint32_t w = results.numbers["width"];
  const std::uint32_t h = results.numbers["height"];
  const std::uint32_t stride = results.numbers["stride"];
  const std::uint32_t format = results.numbers["format"];
  // Accepts formats 4 to 6 and rows that may be padded, but not shorter than four bytes a pixel.
  // For 1280x1024 with a stride of 5120 at least 5242880 bytes must have come, so a picture cut
  // short is refused and not read past its end. The product is taken in size_t so that it does not
  // wrap at 32 bits.
  if (results.texts["type"] != "raw" || format < kQImageRgb32 ||
      format > kQImageArgb32Premultiplied || w == 0 || h == 0 || stride < w * 4 ||
      data.size() < static_cast<std::size_t>(stride) * h) {
    problem = "an image of type \"" + results.texts["type"] + "\", format " +
              std::to_string(format) + ", " + std::to_string(w) + "x" + std::to_string(h) + " in " +
              std::to_string(data.size()) + " bytes";
    return {};
  }
  Image img(static_cast<int>(w), static_cast<int>(h));
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are found by the stride, not by w * 4, so padding at their ends is skipped.
    const char* row = data.data() + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t p = 0;
      // memcpy, as the bytes carry no promise of a 32-bit word's alignment.
      std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, 4);
      // Drops the top byte: 0xFF336699 becomes 0x336699.
      img.Set(static_cast<int>(x), static_cast<int>(y), p & 0xFFFFFF);
    }
  }
  return img;
}

// True as soon as KWin reports the seat idle for `idleAfter`, false if that does not happen within
// `wait`, an error where it cannot be told. The idle time counts from the request at the earliest,
// so `wait` must be the longer of the two for true to be possible.
std::expected<bool, std::string> HeadlessKwin::SeatIdlesWithin(milliseconds idleAfter,
                                                               milliseconds wait) {
  if (!input_ || !input_->idleNotifier || !input_->seat) {
    return std::unexpected("KWin offers no ext_idle_notifier_v1 and seat to the tests");
  }
  bool idled = false;
  // In the protocol's order: idled, then resumed.
  static const ext_idle_notification_v1_listener listener = {
      [](void* data, ext_idle_notification_v1*) { *static_cast<bool*>(data) = true; },
      [](void* data, ext_idle_notification_v1*) { *static_cast<bool*>(data) = false; }};
  ext_idle_notification_v1* notification = ext_idle_notifier_v1_get_idle_notification(
      input_->idleNotifier, static_cast<std::uint32_t>(idleAfter.count()), input_->seat);
  ext_idle_notification_v1_add_listener(notification, &listener, &idled);
  const auto until = Clock::now() + wait;
  while (!idled && Clock::now() < until) {
    // The round trip is also what delivers the events; without it `idled` would never change.
    if (wl_display_roundtrip(input_->display) < 0) break;
    if (!idled) PauseFor(milliseconds{50});
  }
  // The listener writes to a local variable, so the notification must be gone before this returns,
  // or a later round trip could write through a dead pointer.
  ext_idle_notification_v1_destroy(notification);
  // Turns a broken connection, including one that ended the loop above, into an error; otherwise
  // it would pass for a seat that stayed active.
  if (wl_display_roundtrip(input_->display) < 0) {
    return std::unexpected("the tests' connection to KWin broke");
  }
  return idled;
}

// At scale 2 the physical pixel 640 becomes (640 + 0.5) / 2 = 320.25, which stays inside that
// pixel; Wayland's fixed-point numbers hold steps of 1/256.
std::string HeadlessKwin::Click(int x, int y) {
  if (!input_ || !input_->fake) return "no fake input on KWin";
  // The compositor's coordinates are logical pixels; the middle of the
  // physical one.
  const auto logical = [&](int v) { return wl_fixed_from_double((v + 0.5) / scale_); };
  org_kde_kwin_fake_input_pointer_motion_absolute(input_->fake, logical(x), logical(y));
  // Returns once KWin has handled the motion, so the press lands at the new position.
  wl_display_roundtrip(input_->display);
  PauseFor(milliseconds{30});
  org_kde_kwin_fake_input_button(input_->fake, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  wl_display_roundtrip(input_->display);
  PauseFor(milliseconds{30});
  org_kde_kwin_fake_input_button(input_->fake, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  // Keeps GrabAndClick's promise that the release, too, has been taken when Click returns.
  wl_display_roundtrip(input_->display);
  return {};
}

// Click's counterpart for touch, with the same coordinates. Down and up carry the same touch id,
// 0, which ties them to one finger; the frame after each marks the end of a group of touch events.
std::string HeadlessKwin::Tap(int x, int y) {
  if (!input_ || !input_->fake) return "no fake input on KWin";
  const auto logical = [&](int v) { return wl_fixed_from_double((v + 0.5) / scale_); };
  org_kde_kwin_fake_input_touch_down(input_->fake, 0, logical(x), logical(y));
  org_kde_kwin_fake_input_touch_frame(input_->fake);
  wl_display_roundtrip(input_->display);
  PauseFor(milliseconds{30});
  org_kde_kwin_fake_input_touch_up(input_->fake, 0);
  org_kde_kwin_fake_input_touch_frame(input_->fake);
  wl_display_roundtrip(input_->display);
  return {};
}

}  // namespace tessara::e2e
