#include "platform/wayland/wayland_platform.h"

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "fractional-scale-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/end_signals.h"
#include "platform/failure_screen.h"
#include "platform/files.h"
#include "platform/refresh_pacer.h"
#include "platform/session_screen_saver.h"
#include "platform/system_clock.h"
#include "platform/unpaced_switch.h"
#include "platform/wayland/area_buffers.h"
#include "platform/wayland/scale_fit.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace tessara {

namespace {

constexpr char kWindowTitle[] = "Tessara";
constexpr char kAppId[] = "tessara";
// How long the compositor may take to tell the new window its size.
constexpr double kFirstConfigureSeconds = 10.0;
// The keys that dismiss the failure message, as evdev numbers them.
constexpr std::uint32_t kKeyEscape = 1, kKeyEnter = 28, kKeyKeypadEnter = 96;

// Handlers for events the program has no use for, whatever they carry.
template <typename... Arguments>
void Ignore(void*, Arguments...) {}

struct Output {
  // Set once one of its changes is complete.
  bool* changed = nullptr;
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  int scale = 1;
  int modeWidth = 0;
  int modeHeight = 0;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;

  // The mode's size as the output shows it: turned a quarter, a rotated
  // output is as wide as its mode is high.
  int ShownWidth() const { return transform % 2 ? modeHeight : modeWidth; }
  int ShownHeight() const { return transform % 2 ? modeWidth : modeHeight; }
};

}  // namespace

struct WaylandPlatform::State {
  Platform* platform = nullptr;
  std::string displayName;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* fractionalManager = nullptr;
  wp_single_pixel_buffer_manager_v1* singlePixel = nullptr;
  zwp_idle_inhibit_manager_v1* inhibitManager = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_touch* touch = nullptr;
  wl_keyboard* keyboard = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;

  // The window: its black surface and the area's subsurface on it.
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fractional = nullptr;
  zwp_idle_inhibitor_v1* inhibitor = nullptr;
  wl_buffer* background = nullptr;
  std::unique_ptr<AreaBuffers> backgroundMemory;  // where no single-pixel buffer is offered
  wl_surface* area = nullptr;
  wl_subsurface* subsurface = nullptr;
  wp_viewport* areaViewport = nullptr;
  // The area's pixels, drawn in straight; made anew with every change of
  // size or scale, after which the next present shows all of the area.
  std::unique_ptr<AreaBuffers> areaBuffers;
  bool areaBuffersNew = false;
  // The buffer drawn in has changes that wait for a buffer to go on in.
  bool heldBack = false;
  AreaSide areaAcross, areaDown;
  // Whether the image covers the whole window (for the failure message)
  // rather than the drawing area alone.
  bool wholeWindow = false;
  wl_callback* frame = nullptr;
  std::vector<Output*> entered;
  SessionScreenSaver screenSaver;

  // What the compositor asked for last, and what the window has now.
  int askedWidth = 0, askedHeight = 0;
  bool askedFullScreen = false;
  bool configured = false;
  int logicalWidth = 0, logicalHeight = 0;
  int preferredScale = 0;  // in 120ths, from the fractional scale protocol
  int scale = kScaleDenominator;
  bool layoutChanged = false;
  // An acknowledged configure waits for a commit of the window's surface.
  bool backgroundDue = false;

  std::deque<WindowEvent> events;
  bool dismissKeyPressed = false;
  bool shown = false;
  bool lost = false;
  bool unpaced = UnpacedRequested();

  [[noreturn]] void ConnectionLost() {
    lost = true;
    const int error = wl_display_get_error(display);
    platform->Fail("show the window", "",
                   "the connection to the Wayland compositor on " + displayName +
                       (error == EPROTO ? " ended in a protocol error" : " was lost"));
  }

  // Reads and handles what the compositor sent, waiting up to `timeoutMs`
  // (-1: for ever) for something to come or for a signal.
  void Dispatch(int timeoutMs) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) ConnectionLost();
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      ConnectionLost();
    }
    pollfd ready[2] = {{wl_display_get_fd(display), POLLIN, 0}, {EndingSignalWakeUp(), POLLIN, 0}};
    const int polled = poll(ready, 2, timeoutMs);
    if (polled > 0 && (ready[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display) < 0) ConnectionLost();
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) ConnectionLost();
    if (polled > 0 && (ready[1].revents & POLLIN)) {
      char drained[16];
      while (read(EndingSignalWakeUp(), drained, sizeof(drained)) > 0) {
      }
      events.push_back(WindowEvent::kCloseRequest);
    }
  }

  void Roundtrip() {
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    static constexpr wl_callback_listener kListener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(sync, &kListener, &done);
    while (!done) Dispatch(-1);
    wl_callback_destroy(sync);
  }

  // Something the program must hear of came: a wait for the compositor
  // ends there.
  bool Interrupted() const { return !events.empty() || dismissKeyPressed; }
  bool CloseAsked() const {
    return std::find(events.begin(), events.end(), WindowEvent::kCloseRequest) != events.end();
  }

  // Until the compositor has handled every request sent so far, `enough`
  // holds, the program is asked to close, or `seconds` have gone.
  template <typename Enough>
  void Settle(double seconds, Enough enough) {
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    static constexpr wl_callback_listener kListener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(sync, &kListener, &done);
    const double deadline = MonotonicSeconds() + seconds;
    while (!done && !enough() && !CloseAsked()) {
      const double left = deadline - MonotonicSeconds();
      if (left <= 0) break;
      Dispatch(static_cast<int>(left * 1000.0) + 1);
    }
    wl_callback_destroy(sync);
  }

  // --- The scale and the sizes -------------------------------------------

  // The output the window is on: the one it entered last, else the only
  // one, else the one of the size the compositor gave the window before it
  // told where it is; null where that is not known.
  const Output* WindowOutput() const {
    if (!entered.empty()) return entered.back();
    if (outputs.size() == 1) return outputs.front().get();
    for (const auto& o : outputs) {
      if (askedWidth > 0 && o->scale * askedWidth == o->ShownWidth() &&
          o->scale * askedHeight == o->ShownHeight()) {
        return o.get();
      }
    }
    return nullptr;
  }

  // The window's scale in 120ths: the compositor's own fractional scale
  // where it gives one; else, full screen with the viewporter, the
  // output's pixels across over the window's logical width; else the
  // output's integer scale.
  int ScaleFor(int width) const {
    if (preferredScale > 0) return preferredScale;
    const Output* output = WindowOutput();
    if (viewporter && output && askedFullScreen && output->ShownWidth() > 0 && width > 0) {
      return ScaleFromSizes(output->ShownWidth(), width);
    }
    int integer = 1;
    if (output) {
      integer = output->scale;
    } else {
      for (const auto& o : outputs) integer = std::max(integer, o->scale);
    }
    return std::max(1, integer) * kScaleDenominator;
  }

  // The size the window takes: the compositor's, or where it leaves it to
  // the program, the output's.
  std::pair<int, int> LogicalSize() const {
    if (askedWidth > 0 && askedHeight > 0) return {askedWidth, askedHeight};
    if (const Output* output = WindowOutput(); output && output->modeWidth > 0) {
      const int s = std::max(1, output->scale);
      return {output->ShownWidth() / s, output->ShownHeight() / s};
    }
    return {640, 480};
  }

  // Makes the background and the area's buffers fit the window's size and
  // scale; what was drawn stays, at the same pixels.
  void Lay() {
    layoutChanged = false;
    const auto [width, height] = LogicalSize();
    int newScale = ScaleFor(width);
    if (!viewporter) {
      // Without the viewporter only whole scales are to be had.
      newScale = (newScale + kScaleDenominator - 1) / kScaleDenominator * kScaleDenominator;
    }
    const bool whole = areaBuffers && areaBuffers->Width() == PhysicalOf(width, newScale) &&
                       areaBuffers->Height() == PhysicalOf(height, newScale);
    if (width == logicalWidth && height == logicalHeight && newScale == scale && areaBuffers &&
        (whole || !wholeWindow)) {
      if (backgroundDue) SetBackground();
      return;
    }
    logicalWidth = width;
    logicalHeight = height;
    scale = newScale;

    // The area's surface: the drawing area, or for the failure message the
    // whole window, in whole pixels of it.
    FitSides();
    const int pixelsAcross = areaAcross.pixels;
    const int pixelsDown = areaDown.pixels;
    auto made = AreaBuffers::Create(shm, pixelsAcross, pixelsDown);
    if (!made) platform->Fail("get the window's pixels", "", made.error());
    if (areaBuffers) {
      // What was drawn goes over at the same pixels.
      const Surface& old = areaBuffers->Drawing();
      const PixelRect drawn = old.DrawnBounds();
      const int across = std::min(drawn.x + drawn.width, pixelsAcross) - drawn.x;
      const int down = std::min(drawn.y + drawn.height, pixelsDown) - drawn.y;
      if (across > 0 && down > 0) {
        Image kept{across, down, std::vector<Color>(static_cast<std::size_t>(across * down))};
        for (int y = 0; y < down; ++y) {
          for (int x = 0; x < across; ++x) {
            kept.pixels[static_cast<std::size_t>(y * across + x)] =
                old.Pixel(drawn.x + x, drawn.y + y);
          }
        }
        (*made)->Drawing().DrawImage(drawn.x, drawn.y, kept);
      }
    }
    areaBuffers = std::move(*made);
    const int integerScale = std::max(1, scale / kScaleDenominator);
    areaBuffers->AlignDamage(viewporter ? WholeStepPixels(scale) : integerScale);
    if (areaViewport) {
      wp_viewport_set_destination(areaViewport, areaAcross.logical, areaDown.logical);
    } else {
      wl_surface_set_buffer_scale(area, integerScale);
    }
    // The next present shows all of the area.
    areaBuffersNew = true;
    areaBuffers->Drawing().MarkChanged(PixelRect{0, 0, 1, 1});
    SetBackground();
  }

  // The window's black: its surface's buffer stretched over the window's
  // logical size.
  void SetBackground() {
    backgroundDue = false;
    if (singlePixel && viewporter) {
      if (!background) {
        background = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(singlePixel, 0, 0, 0,
                                                                              0xffffffffu);
        wl_surface_attach(surface, background, 0, 0);
      }
    } else {
      // A small black buffer where the viewporter stretches it; without
      // the viewporter one of the window's size, whose pages the program
      // never touches.
      const int integerScale = std::max(1, scale / kScaleDenominator);
      const int across = viewporter ? 1 : logicalWidth * integerScale;
      const int down = viewporter ? 1 : logicalHeight * integerScale;
      if (!backgroundMemory || backgroundMemory->Width() != across ||
          backgroundMemory->Height() != down) {
        auto made = AreaBuffers::Create(shm, across, down, 1);
        if (!made) platform->Fail("make the window's background", "", made.error());
        backgroundMemory = std::move(*made);
        backgroundMemory->Attach({}, surface);
        if (!viewporter) wl_surface_set_buffer_scale(surface, integerScale);
      }
    }
    if (viewport) wp_viewport_set_destination(viewport, logicalWidth, logicalHeight);
    wl_surface_damage(surface, 0, 0, logicalWidth, logicalHeight);
    wl_surface_commit(surface);
  }

  // The area's surface: the drawing area, or the whole window, on a whole
  // number of logical units that are whole pixels at the scale; with no
  // viewporter, whole logical units at the integer scale.
  void FitSides() {
    const int across = wholeWindow ? PhysicalOf(logicalWidth, scale) : kDrawnAreaWidth;
    const int down = wholeWindow ? PhysicalOf(logicalHeight, scale) : kDrawnAreaHeight;
    if (viewporter) {
      areaAcross = FitAreaSide(across, scale, logicalWidth);
      areaDown = FitAreaSide(down, scale, logicalHeight);
      return;
    }
    const int integerScale = std::max(1, scale / kScaleDenominator);
    const auto side = [integerScale](int needed, int window) {
      const int logical = std::min(window, (needed + integerScale - 1) / integerScale);
      return AreaSide{logical, logical * integerScale};
    };
    areaAcross = side(across, logicalWidth);
    areaDown = side(down, logicalHeight);
  }

  // --- Presenting ---------------------------------------------------------

  // Puts `changes` on the area's surface, drawn in the buffer attached;
  // drawing then goes on in the pair's other buffer. With `paced`, waits
  // first for the frame the compositor asks for, then after the commit for
  // the other buffer; either wait ends where an event the program must see
  // arrives. Without `paced` the buffer drawn in goes out only where the
  // other is free already: otherwise the changes are held back in the
  // buffer drawn in, which is still the program's, and go out as soon as
  // the other comes back (ShowHeldBack) or with the next paced present, so
  // a burst of at-once presents neither waits nor needs the spare.
  void Show(const std::vector<PixelRect>& changes, bool paced) {
    Dispatch(0);
    if (paced) {
      while (frame && !Interrupted()) Dispatch(-1);
    }
    if (!MayCommit(paced)) {
      for (const PixelRect& r : changes) areaBuffers->Drawing().MarkChanged(r);
      heldBack = true;
      return;
    }
    Commit(changes, paced);
  }

  // Whether the buffer drawn in may go out now and drawing go on in another
  // without waiting long: where the other is free, or paced once the frame
  // came, as the compositor then repaints and gives the buffer it showed
  // back. Unpaced no frame is waited for: the spare takes the drawing.
  bool MayCommit(bool paced) const {
    if (areaBuffers->PairFree()) return true;
    if (unpaced) return areaBuffers->AnyFree();
    return paced && !frame;
  }

  // For the pair's other buffer, where an event cut the paced wait for it
  // short: a compositor that keeps the buffer it shows gives it back once
  // it has repainted with the new one. Only where it keeps it longer (a
  // window it does not repaint) does the spare take the drawing. Unpaced,
  // the compositor has until it has handled the commit (sway gives the
  // last buffer back as it takes the new one), then the spare takes it.
  void WaitForPair() {
    if (unpaced) {
      constexpr double kLongestSettle = 0.002;
      Settle(kLongestSettle, [this] { return areaBuffers->PairFree(); });
      return;
    }
    constexpr double kLongestRepaint = 0.25;
    const double deadline = MonotonicSeconds() + kLongestRepaint;
    while (!areaBuffers->PairFree() && !CloseAsked()) {
      const double left = deadline - MonotonicSeconds();
      if (left <= 0) break;
      Dispatch(static_cast<int>(left * 1000.0) + 1);
    }
  }

  // Changes held back go out where they may now.
  void ShowHeldBack() {
    if (!heldBack || !shown || !MayCommit(/*paced=*/false)) return;
    heldBack = false;
    Surface& image = areaBuffers->Drawing();
    if (image.HasChanges()) Commit(image.TakeChanges(), /*paced=*/false);
  }

  // Sends the buffer drawn in with damage for `changes`; drawing goes on
  // in another once the compositor has given one back.
  void Commit(const std::vector<PixelRect>& changes, bool paced) {
    heldBack = false;
    if (areaBuffersNew) {
      areaBuffersNew = false;
      areaBuffers->Attach({PixelRect{0, 0, areaBuffers->Width(), areaBuffers->Height()}}, area);
    } else {
      areaBuffers->Attach(changes, area);
    }
    if (!unpaced) {
      if (frame) wl_callback_destroy(frame);
      frame = wl_surface_frame(area);
      static constexpr wl_callback_listener kFrameListener{
          [](void* data, wl_callback* callback, std::uint32_t) {
            auto* s = static_cast<State*>(data);
            if (s->frame == callback) s->frame = nullptr;
            wl_callback_destroy(callback);
          }};
      wl_callback_add_listener(frame, &kFrameListener, this);
    }
    wl_surface_commit(area);
    if (wl_display_flush(display) < 0 && errno != EAGAIN) ConnectionLost();
    Dispatch(0);
    if (paced) {
      while (!areaBuffers->PairFree() && !Interrupted()) Dispatch(-1);
    }
    if (!areaBuffers->PairFree()) WaitForPair();
    // Drawing never goes into a buffer the compositor holds.
    while (!areaBuffers->AnyFree()) Dispatch(-1);
    areaBuffers->MoveOn();
  }

  // --- Listeners ------------------------------------------------------------

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* s = static_cast<State*>(data);
    const auto is = [interface](const wl_interface& i) {
      return std::strcmp(interface, i.name) == 0;
    };
    const auto bind = [&](const wl_interface& i, std::uint32_t most) {
      return wl_registry_bind(registry, name, &i, std::min(version, most));
    };
    if (is(wl_compositor_interface) && !s->compositor && version >= 4) {
      s->compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    } else if (is(wl_subcompositor_interface) && !s->subcompositor) {
      s->subcompositor = static_cast<wl_subcompositor*>(bind(wl_subcompositor_interface, 1));
    } else if (is(wl_shm_interface) && !s->shm) {
      s->shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    } else if (is(xdg_wm_base_interface) && !s->wmBase) {
      s->wmBase = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 2));
      static constexpr xdg_wm_base_listener kPing{
          [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};
      xdg_wm_base_add_listener(s->wmBase, &kPing, s);
    } else if (is(wp_viewporter_interface) && !s->viewporter) {
      s->viewporter = static_cast<wp_viewporter*>(bind(wp_viewporter_interface, 1));
    } else if (is(wp_fractional_scale_manager_v1_interface) && !s->fractionalManager) {
      s->fractionalManager = static_cast<wp_fractional_scale_manager_v1*>(
          bind(wp_fractional_scale_manager_v1_interface, 1));
    } else if (is(wp_single_pixel_buffer_manager_v1_interface) && !s->singlePixel) {
      s->singlePixel = static_cast<wp_single_pixel_buffer_manager_v1*>(
          bind(wp_single_pixel_buffer_manager_v1_interface, 1));
    } else if (is(zwp_idle_inhibit_manager_v1_interface) && !s->inhibitManager) {
      s->inhibitManager =
          static_cast<zwp_idle_inhibit_manager_v1*>(bind(zwp_idle_inhibit_manager_v1_interface, 1));
    } else if (is(wl_seat_interface) && !s->seat) {
      s->seat = static_cast<wl_seat*>(bind(wl_seat_interface, 5));
      static constexpr wl_seat_listener kSeat{Capabilities, Ignore};
      wl_seat_add_listener(s->seat, &kSeat, s);
    } else if (is(wl_output_interface) && version >= 2) {
      auto output = std::make_unique<Output>();
      output->name = name;
      output->output = static_cast<wl_output*>(bind(wl_output_interface, 2));
      static constexpr wl_output_listener kOutput{OutputGeometry, OutputMode, OutputDone,
                                                  OutputScale,    Ignore,     Ignore};
      output->changed = &s->layoutChanged;
      wl_output_add_listener(output->output, &kOutput, output.get());
      s->outputs.push_back(std::move(output));
    }
  }

  static void GlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
    auto* s = static_cast<State*>(data);
    const auto gone = std::find_if(s->outputs.begin(), s->outputs.end(),
                                   [name](const auto& o) { return o->name == name; });
    if (gone == s->outputs.end()) return;
    std::erase(s->entered, gone->get());
    wl_output_destroy((*gone)->output);
    s->outputs.erase(gone);
    s->layoutChanged = true;
  }

  // The outputs' listeners get the output; the window's sizes are looked
  // at anew once a change of one is complete.
  static void OutputGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, const char*, const char*,
                             std::int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
  }
  static void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                         std::int32_t height, std::int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* output = static_cast<Output*>(data);
    output->modeWidth = width;
    output->modeHeight = height;
  }
  static void OutputScale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->scale = factor;
  }
  static void OutputDone(void* data, wl_output*) { *static_cast<Output*>(data)->changed = true; }

  static void SurfaceEnter(void* data, wl_surface*, wl_output* output) {
    auto* s = static_cast<State*>(data);
    for (const auto& o : s->outputs) {
      if (o->output == output) {
        std::erase(s->entered, o.get());
        s->entered.push_back(o.get());
      }
    }
    s->layoutChanged = true;
  }
  static void SurfaceLeave(void* data, wl_surface*, wl_output* output) {
    auto* s = static_cast<State*>(data);
    std::erase_if(s->entered, [output](const Output* o) { return o->output == output; });
    s->layoutChanged = true;
  }

  static void PreferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
    auto* s = static_cast<State*>(data);
    s->preferredScale = static_cast<int>(scale);
    s->layoutChanged = true;
  }

  static void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                                wl_array* states) {
    auto* s = static_cast<State*>(data);
    s->askedWidth = width;
    s->askedHeight = height;
    s->askedFullScreen = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) s->askedFullScreen = true;
    }
  }
  static void ToplevelClose(void* data, xdg_toplevel*) {
    static_cast<State*>(data)->events.push_back(WindowEvent::kCloseRequest);
  }
  static void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* s = static_cast<State*>(data);
    xdg_surface_ack_configure(surface, serial);
    s->configured = true;
    s->layoutChanged = true;
    s->backgroundDue = true;
  }

  static void Capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* s = static_cast<State*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !s->pointer) {
      s->pointer = wl_seat_get_pointer(seat);
      static constexpr wl_pointer_listener kPointer{Ignore, Ignore, Ignore, PointerButton, Ignore,
                                                    Ignore, Ignore, Ignore, Ignore,        Ignore};
      wl_pointer_add_listener(s->pointer, &kPointer, s);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_TOUCH) && !s->touch) {
      s->touch = wl_seat_get_touch(seat);
      static constexpr wl_touch_listener kTouch{TouchDown, Ignore, Ignore, Ignore,
                                                Ignore,    Ignore, Ignore};
      wl_touch_add_listener(s->touch, &kTouch, s);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
      s->keyboard = wl_seat_get_keyboard(seat);
      static constexpr wl_keyboard_listener kKeyboard{KeyboardKeymap, Ignore, Ignore,
                                                      KeyboardKey,    Ignore, Ignore};
      wl_keyboard_add_listener(s->keyboard, &kKeyboard, s);
    }
  }
  static void PointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t state) {
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
      static_cast<State*>(data)->events.push_back(WindowEvent::kClick);
    }
  }
  static void TouchDown(void* data, wl_touch*, std::uint32_t, std::uint32_t, wl_surface*,
                        std::int32_t, wl_fixed_t, wl_fixed_t) {
    static_cast<State*>(data)->events.push_back(WindowEvent::kClick);
  }
  static void KeyboardKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
    close(fd);
  }
  static void KeyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                          std::uint32_t state) {
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
    if (key == kKeyEscape || key == kKeyEnter || key == kKeyKeypadEnter) {
      static_cast<State*>(data)->dismissKeyPressed = true;
    }
  }
};

WaylandPlatform::WaylandPlatform(wl_display* display, std::string displayName)
    : s_(std::make_unique<State>()) {
  s_->platform = this;
  s_->display = display;
  s_->displayName = std::move(displayName);
  // SIGTERM and SIGINT ask for the end as a close request does.
  CatchEndingSignals(/*alsoHangUpAndQuit=*/false);
  s_->registry = wl_display_get_registry(display);
  static constexpr wl_registry_listener kRegistry{State::Global, State::GlobalRemoved};
  wl_registry_add_listener(s_->registry, &kRegistry, s_.get());
  // The first answer lists the globals, the second what the outputs are.
  s_->Roundtrip();
  s_->Roundtrip();
  const auto missing = [this](const char* what) {
    Fail("show the window", "",
         "the Wayland compositor on " + s_->displayName + " offers no " + what);
  };
  if (!s_->compositor) missing("wl_compositor of version 4");
  if (!s_->subcompositor) missing("wl_subcompositor");
  if (!s_->shm) missing("wl_shm");
  if (!s_->wmBase) missing("xdg_wm_base");
}

WaylandPlatform::~WaylandPlatform() { wl_display_disconnect(s_->display); }

void WaylandPlatform::ShowWindow() {
  State& s = *s_;
  s.surface = wl_compositor_create_surface(s.compositor);
  static constexpr wl_surface_listener kSurface{State::SurfaceEnter, State::SurfaceLeave};
  wl_surface_add_listener(s.surface, &kSurface, &s);
  s.area = wl_compositor_create_surface(s.compositor);
  s.subsurface = wl_subcompositor_get_subsurface(s.subcompositor, s.area, s.surface);
  wl_subsurface_set_position(s.subsurface, 0, 0);
  // The area's commits show at once, without one of the window's surface.
  wl_subsurface_set_desync(s.subsurface);
  if (s.viewporter) {
    s.viewport = wp_viewporter_get_viewport(s.viewporter, s.surface);
    s.areaViewport = wp_viewporter_get_viewport(s.viewporter, s.area);
  }
  if (s.fractionalManager) {
    s.fractional =
        wp_fractional_scale_manager_v1_get_fractional_scale(s.fractionalManager, s.surface);
    static constexpr wp_fractional_scale_v1_listener kFractional{State::PreferredScale};
    wp_fractional_scale_v1_add_listener(s.fractional, &kFractional, &s);
  }
  s.xdgSurface = xdg_wm_base_get_xdg_surface(s.wmBase, s.surface);
  static constexpr xdg_surface_listener kXdgSurface{State::SurfaceConfigure};
  xdg_surface_add_listener(s.xdgSurface, &kXdgSurface, &s);
  s.toplevel = xdg_surface_get_toplevel(s.xdgSurface);
  static constexpr xdg_toplevel_listener kToplevel{State::ToplevelConfigure, State::ToplevelClose,
                                                   Ignore, Ignore};
  xdg_toplevel_add_listener(s.toplevel, &kToplevel, &s);
  xdg_toplevel_set_title(s.toplevel, kWindowTitle);
  xdg_toplevel_set_app_id(s.toplevel, kAppId);
  // On the output the compositor chooses.
  xdg_toplevel_set_fullscreen(s.toplevel, nullptr);
  if (s.inhibitManager) {
    s.inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(s.inhibitManager, s.surface);
  }
  wl_surface_commit(s.surface);

  const double deadline = MonotonicSeconds() + kFirstConfigureSeconds;
  while (!s.configured) {
    const double left = deadline - MonotonicSeconds();
    if (left <= 0) {
      Fail("show the window", "",
           "the Wayland compositor on " + s.displayName + " never gave the window its size");
    }
    s.Dispatch(static_cast<int>(left * 1000.0) + 1);
  }
  // Black at once: the window's surface needs no pixels of the program's.
  s.Lay();
  if (wl_display_flush(s.display) < 0 && errno != EAGAIN) s.ConnectionLost();
  s.shown = true;
  if (!s.inhibitManager) s.screenSaver.Ask();
}

Surface& WaylandPlatform::BackingImage() { return s_->areaBuffers->Drawing(); }

void WaylandPlatform::SetWindowIcon(const std::string& path) {
  (void)LoadPictureOrFail("load the icon file", path);
}

void WaylandPlatform::Present(const std::vector<PixelRect>& changes, PresentTiming timing) {
  if (!s_->shown) return;
  s_->Show(changes, timing == PresentTiming::kAtNextRefresh && !s_->unpaced);
}

Platform::WindowEvent WaylandPlatform::NextEvent() {
  State& s = *s_;
  if (s.events.empty()) s.Dispatch(0);
  if (s.layoutChanged && s.shown) s.Lay();
  s.ShowHeldBack();
  if (s.events.empty()) return WindowEvent::kNone;
  const WindowEvent next = s.events.front();
  s.events.pop_front();
  return next;
}

void WaylandPlatform::WaitForEvent(double seconds) {
  State& s = *s_;
  if (!s.events.empty()) return;
  s.Dispatch(std::max(0, static_cast<int>(seconds * 1000.0)));
  s.ShowHeldBack();
}

CoverageMask WaylandPlatform::RenderText(const std::string& text, double points) {
  auto letters = font_.Render(text, points);
  if (!letters) {
    Fail("draw the caption with the font", letters.error().file, letters.error().reason);
  }
  return std::move(*letters);
}

void WaylandPlatform::EndProcess() {
  // The compositor takes the window away with the connection.
  wl_display_disconnect(s_->display);
  std::exit(EXIT_SUCCESS);
}

void WaylandPlatform::ReportFailureAndEnd(const std::string& message) {
  std::fprintf(stderr, "tessara: %s\n", message.c_str());
  std::fflush(stderr);
  // A failure while telling of one, or with the compositor gone, is only
  // said on standard error.
  if (!reportingFailure_ && !s_->lost) {
    reportingFailure_ = true;
    ShowFailureOnWindow(message);
  }
  std::exit(EXIT_FAILURE);
}

void WaylandPlatform::ShowFailureOnWindow(const std::string& message) {
  State& s = *s_;
  // Without a window yet, one is made for the message where the
  // compositor offers what it takes.
  const bool canShow = s.compositor && s.subcompositor && s.shm && s.wmBase;
  if (!s.surface && canShow) ShowWindow();
  if (!s.shown || !s.areaBuffers) return;
  // The message covers the whole window.
  s.wholeWindow = true;
  s.Lay();
  // Any ending signal now ends the message, and the program with a failure.
  CatchEndingSignals(/*alsoHangUpAndQuit=*/true);
  // A click made before the message showed does not answer it.
  s.Dispatch(0);
  s.events.clear();
  s.dismissKeyPressed = false;
  if (EndingSignalCaught()) return;
  if (!DrawFailureScreen(BackingImage(), font_, message)) return;
  PresentChanges(PresentTiming::kAtOnce);
  for (;;) {
    // A present's own wait may have read the answer already.
    if (s.Interrupted()) return;
    s.Dispatch(-1);
    if (s.Interrupted()) return;
    if (s.layoutChanged) {
      s.Lay();
      if (!DrawFailureScreen(BackingImage(), font_, message)) return;
    }
    PresentChanges(PresentTiming::kAtNextRefresh);
  }
}

}  // namespace tessara
