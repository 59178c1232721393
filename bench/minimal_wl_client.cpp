// The least a Wayland client can do to show Tessara's animation at the
// compositor's pace: the reference for the program's paced cost on Wayland.
// It runs the same animation code on the in-memory platform (four mirrored
// lines a step and the white eraser behind them, in the 640x480 area) and
// draws one step per frame callback into a full-screen wl_shm buffer,
// copying over only the tiles that changed and damaging only those, one
// commit a frame. Buffers are at the output's physical size, with the
// output's scale as the buffer scale, so the area is 640x480 physical
// pixels as the program's is. Like the X reference client it draws the 4000
// steps of a cycle, pauses one second, draws the hold phase's first black
// frame and then only answers the compositor until it is ended.
//
//   tessara_bench_minimal_wl_client      (WAYLAND_DISPLAY names the compositor)
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"
#include "platform/palette.h"
#include "xdg-shell-client-protocol.h"

namespace tessara {
namespace {

constexpr float kSeed = 4242.5f;
constexpr std::int16_t kSpeed = 10;
// Two buffers suffice where the compositor releases one before the next
// frame; a third where it holds on longer.
constexpr std::size_t kMostBuffers = 3;

struct Buffer {
  wl_buffer* buffer = nullptr;
  Color* pixels = nullptr;
  std::size_t bytes = 0;
  bool busy = false;
  // Tiles changed since this buffer last went to the compositor.
  std::vector<PixelRect> stale;
};

class Client {
 public:
  Client() { buffers_.reserve(kMostBuffers); }

  bool Connect() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return Fail("cannot connect to the compositor");
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemove};
    wl_registry_add_listener(registry_, &registryListener, this);
    wl_display_roundtrip(display_);
    if (!compositor_ || !shm_ || !wmBase_) return Fail("no wl_compositor, wl_shm or xdg_wm_base");
    // The outputs' scales.
    wl_display_roundtrip(display_);

    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
    static const xdg_surface_listener surfaceListener = {OnSurfaceConfigure};
    xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    static const xdg_toplevel_listener toplevelListener = {OnToplevelConfigure, OnClose, nullptr,
                                                           nullptr};
    xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
    xdg_toplevel_set_title(toplevel_, "tessara minimal client");
    xdg_toplevel_set_fullscreen(toplevel_, nullptr);
    wl_surface_commit(surface_);
    while (!configured_) {
      if (wl_display_dispatch(display_) < 0) return Fail("the compositor went away");
    }
    // A compositor that leaves the first size to the client (sway, before
    // the window maps) gets the output's: full screen is what it makes of
    // it later.
    if (width_ <= 0 || height_ <= 0) {
      width_ = modeWidth_ / scale_;
      height_ = modeHeight_ / scale_;
    }
    if (width_ <= 0 || height_ <= 0)
      return Fail("neither the compositor nor an output gave a size");
    return true;
  }

  int PhysicalWidth() const { return width_ * scale_; }
  int PhysicalHeight() const { return height_ * scale_; }

  // Waits for the last frame's callback, copies what changed into a free
  // buffer, damages it and commits.
  bool Present(const std::vector<PixelRect>& changes, const Surface& image) {
    while (frame_) {
      if (wl_display_dispatch(display_) < 0) return Fail("the compositor went away");
    }
    for (Buffer& b : buffers_) b.stale.insert(b.stale.end(), changes.begin(), changes.end());
    Buffer* free = FreeBuffer();
    while (!free) {
      if (wl_display_dispatch(display_) < 0) return Fail("the compositor went away");
      free = FreeBuffer();
    }
    for (const PixelRect& r : free->stale) CopyRect(r, image, *free);
    free->stale.clear();
    wl_surface_attach(surface_, free->buffer, 0, 0);
    for (const PixelRect& r : changes)
      wl_surface_damage_buffer(surface_, r.x, r.y, r.width, r.height);
    frame_ = wl_surface_frame(surface_);
    static const wl_callback_listener frameListener = {OnFrame};
    wl_callback_add_listener(frame_, &frameListener, this);
    free->busy = true;
    wl_surface_commit(surface_);
    wl_display_flush(display_);
    return true;
  }

  // Answers the compositor (pings, releases) without drawing, until `until`
  // (CLOCK_MONOTONIC seconds) or forever.
  bool Idle(double until) {
    for (;;) {
      if (until > 0 && Now() >= until) return true;
      wl_display_flush(display_);
      const int waitMs = until > 0 ? std::max(1, static_cast<int>((until - Now()) * 1000.0)) : -1;
      if (wl_display_prepare_read(display_) != 0) {
        wl_display_dispatch_pending(display_);
        continue;
      }
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      const int n = poll(&p, 1, waitMs);
      if (n > 0) {
        if (wl_display_read_events(display_) < 0) return Fail("the compositor went away");
      } else {
        wl_display_cancel_read(display_);
      }
      wl_display_dispatch_pending(display_);
      if (closed_) return true;
    }
  }

  static double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

 private:
  static bool Fail(const char* why) {
    std::fprintf(stderr, "tessara_bench_minimal_wl_client: %s\n", why);
    return false;
  }

  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      self->compositor_ = static_cast<wl_compositor*>(
          wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
      self->wmBase_ =
          static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
      static const xdg_wm_base_listener wmBaseListener = {OnPing};
      xdg_wm_base_add_listener(self->wmBase_, &wmBaseListener, self);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
      auto* output =
          static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
      static const wl_output_listener outputListener = {OnGeometry, OnMode,  OnOutputDone,
                                                        OnScale,    nullptr, nullptr};
      wl_output_add_listener(output, &outputListener, self);
    }
  }
  static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
  }
  static void OnGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {}
  static void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                     std::int32_t height, std::int32_t) {
    auto* self = static_cast<Client*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
      self->modeWidth_ = width;
      self->modeHeight_ = height;
    }
  }
  static void OnOutputDone(void*, wl_output*) {}
  static void OnScale(void* data, wl_output*, std::int32_t factor) {
    auto* self = static_cast<Client*>(data);
    self->scale_ = std::max(self->scale_, static_cast<int>(factor));
  }
  static void OnSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* self = static_cast<Client*>(data);
    xdg_surface_ack_configure(surface, serial);
    self->configured_ = true;
  }
  static void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width,
                                  std::int32_t height, wl_array*) {
    auto* self = static_cast<Client*>(data);
    // The first full-screen size is kept: the buffers are made for it.
    if (self->width_ == 0 && width > 0 && height > 0) {
      self->width_ = width;
      self->height_ = height;
    }
  }
  static void OnClose(void* data, xdg_toplevel*) { static_cast<Client*>(data)->closed_ = true; }
  static void OnFrame(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<Client*>(data);
    wl_callback_destroy(callback);
    self->frame_ = nullptr;
  }
  static void OnRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }

  Buffer* FreeBuffer() {
    for (Buffer& b : buffers_) {
      if (!b.busy) return &b;
    }
    if (buffers_.size() < kMostBuffers) return NewBuffer();
    return nullptr;
  }

  // A black buffer of the window's physical size; the pages the client
  // never writes stay untouched zeroes.
  Buffer* NewBuffer() {
    const int w = PhysicalWidth();
    const int h = PhysicalHeight();
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    const int fd = memfd_create("tessara-minimal-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      if (fd >= 0) close(fd);
      Fail("cannot make a buffer");
      return nullptr;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      close(fd);
      Fail("cannot map a buffer");
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(bytes));
    close(fd);
    Buffer& b = buffers_.emplace_back();
    b.buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    b.pixels = static_cast<Color*>(memory);
    b.bytes = bytes;
    // A new buffer copies all the animation ever draws: the area and the
    // few pixels its lines and wipe reach beyond it.
    b.stale = {PixelRect{0, 0, std::min(w, kAreaWidth + 8), std::min(h, kAreaHeight + 4)}};
    static const wl_buffer_listener bufferListener = {OnRelease};
    // The vector never grows past its reserved size, so the address holds.
    wl_buffer_add_listener(b.buffer, &bufferListener, &b);
    if (buffers_.size() == 1) wl_surface_set_buffer_scale(surface_, scale_);
    return &b;
  }

  void CopyRect(const PixelRect& r, const Surface& image, Buffer& into) const {
    const int w = PhysicalWidth();
    for (int y = r.y; y < r.y + r.height; ++y) {
      std::memcpy(into.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + r.x,
                  image.Pixels() + static_cast<std::size_t>(y * image.Stride() + r.x),
                  static_cast<std::size_t>(r.width) * sizeof(Color));
    }
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  wl_callback* frame_ = nullptr;
  std::vector<Buffer> buffers_;
  int width_ = 0;
  int height_ = 0;
  int scale_ = 1;
  int modeWidth_ = 0;
  int modeHeight_ = 0;
  bool configured_ = false;
  bool closed_ = false;
};

int Run() {
  Client client;
  if (!client.Connect()) return 1;
  MemoryPlatform platform(client.PhysicalWidth(), client.PhysicalHeight());
  platform.SeedRandom(kSeed);
  bool ok = true;
  platform.onPresent = [&](const std::vector<PixelRect>& changes) {
    if (!ok) return;
    ok = client.Present(changes, platform.BackingImage());
  };

  AnimationState state;
  state.Speed = kSpeed;
  BeginCycle(platform, state);
  for (state.Step = 1; ok && state.Step <= kStepsPerCycle; ++state.Step) {
    DrawingStep(platform, state);
  }
  platform.RefreshWindow();
  if (!ok || !client.Idle(Client::Now() + 1.0)) return 1;
  platform.DrawBox(0, 0, kAreaWidth, kAreaHeight, PaletteColor(kBlack));
  platform.RefreshWindow();
  return ok && client.Idle(0) ? 0 : 1;
}

}  // namespace
}  // namespace tessara

int main() { return tessara::Run(); }
