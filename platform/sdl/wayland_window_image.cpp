#include "platform/sdl/wayland_window_image.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tessara {

namespace {
// Past this many rectangles a buffer that missed them is simply copied
// whole: fewer, larger copies cost less than many small ones.
constexpr std::size_t kMostStaleRectangles = 256;
// How long a present waits for the compositor to give a buffer back.
constexpr int kBufferWaitMs = 2000;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  bool busy = false;
  // The box of all that was ever written into it. Outside it the buffer is
  // still the kernel's zero pages, which are black and hold no memory.
  PixelRect written;
  // What changed since this buffer last went to the compositor.
  std::vector<PixelRect> stale;
  bool staleWhole = false;
};

bool IsEmpty(const PixelRect& r) { return r.width <= 0 || r.height <= 0; }

// The smallest box around both.
PixelRect Around(const PixelRect& a, const PixelRect& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

void NoteRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
constexpr wl_buffer_listener kBufferListener{NoteRelease};

void NoteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t) {
  auto** shm = static_cast<wl_shm**>(data);
  if (!*shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
    *shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  }
}
void IgnoreRemoval(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{NoteGlobal, IgnoreRemoval};
}  // namespace

struct WaylandWindowImage::Resources {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;  // SDL's
  wl_event_queue* queue = nullptr;
  wl_display* displayOnQueue = nullptr;  // a wrapper: what it makes answers on `queue`
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  wl_shm_pool* pool = nullptr;
  void* memory = MAP_FAILED;
  std::size_t bytes = 0;
  // Three: a compositor may keep the buffer it shows until its next
  // repaint and the one committed after it as well (KWin does), and
  // releases a committed one that a newer one replaced at once. With two,
  // every present would wait for a repaint; with a third the program takes
  // turns between the two the compositor keeps giving back.
  std::array<Buffer, 3> buffers;

  ~Resources() {
    for (Buffer& b : buffers) {
      if (b.buffer) wl_buffer_destroy(b.buffer);
    }
    if (pool) wl_shm_pool_destroy(pool);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (displayOnQueue) wl_proxy_wrapper_destroy(displayOnQueue);
    if (display) wl_display_flush(display);
    if (queue) wl_event_queue_destroy(queue);
    if (memory != MAP_FAILED) munmap(memory, bytes);
  }

  // Reads what the compositor has sent for this queue, waiting up to
  // `timeoutMs` for something to come. False where the connection failed.
  bool ReadEvents(int timeoutMs) {
    while (wl_display_prepare_read_queue(display, queue) != 0) {
      if (wl_display_dispatch_queue_pending(display, queue) < 0) return false;
    }
    wl_display_flush(display);
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) > 0) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
    }
    return wl_display_dispatch_queue_pending(display, queue) >= 0;
  }
};

std::expected<std::unique_ptr<WaylandWindowImage>, std::string> WaylandWindowImage::Create(
    SDL_Window* window, int width, int height) {
  const auto none = [] { return std::unexpected(std::string()); };
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (width <= 0 || height <= 0 || !SDL_GetWindowWMInfo(window, &info) ||
      info.subsystem != SDL_SYSWM_WAYLAND) {
    return none();
  }
  auto w = std::make_unique<Resources>();
  w->display = info.info.wl.display;
  w->surface = info.info.wl.surface;
  w->queue = wl_display_create_queue(w->display);
  w->displayOnQueue = static_cast<wl_display*>(wl_proxy_create_wrapper(w->display));
  if (!w->queue || !w->displayOnQueue) return none();
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(w->displayOnQueue), w->queue);
  w->registry = wl_display_get_registry(w->displayOnQueue);
  if (!w->registry || wl_registry_add_listener(w->registry, &kRegistryListener, &w->shm) != 0 ||
      wl_display_roundtrip_queue(w->display, w->queue) < 0) {
    return std::unexpected(std::string("the Wayland compositor does not answer"));
  }
  if (!w->shm) return none();

  const int stride = width * 4;
  const std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  w->bytes = one * w->buffers.size();
  const int file = memfd_create("tessara-window", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, static_cast<off_t>(w->bytes)) != 0) {
    std::string reason =
        std::string("no shared memory for the window's pixels: ") + std::strerror(errno);
    if (file >= 0) close(file);
    return std::unexpected(std::move(reason));
  }
  w->memory = mmap(nullptr, w->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (w->memory == MAP_FAILED) {
    std::string reason =
        std::string("no shared memory for the window's pixels: ") + std::strerror(errno);
    close(file);
    return std::unexpected(std::move(reason));
  }
  w->pool = wl_shm_create_pool(w->shm, file, static_cast<std::int32_t>(w->bytes));
  close(file);
  for (std::size_t i = 0; i < w->buffers.size(); ++i) {
    Buffer& b = w->buffers[i];
    b.buffer = wl_shm_pool_create_buffer(w->pool, static_cast<std::int32_t>(i * one), width, height,
                                         stride, WL_SHM_FORMAT_XRGB8888);
    if (!b.buffer) return none();
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
    b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(w->memory) + i * one);
    // Nothing in it is the window's yet.
    b.staleWhole = true;
  }
  return std::unique_ptr<WaylandWindowImage>(new WaylandWindowImage(std::move(w), width, height));
}

WaylandWindowImage::WaylandWindowImage(std::unique_ptr<Resources> resources, int width, int height)
    : wayland_(std::move(resources)), width_(width), height_(height) {}

WaylandWindowImage::~WaylandWindowImage() = default;

std::expected<WaylandWindowImage::PutResult, std::string> WaylandWindowImage::Put(
    const Surface& image, const std::vector<PixelRect>& changes) {
  const auto broken = [] {
    return std::unexpected(std::string("the connection to the Wayland compositor broke"));
  };
  Resources& w = *wayland_;
  const auto freeBuffer = [&w]() -> Buffer* {
    for (Buffer& b : w.buffers) {
      if (!b.busy) return &b;
    }
    return nullptr;
  };
  // The compositor gives a buffer back once others replaced it; the first
  // free one is taken, so that a compositor that gives each back at once
  // never sees a third. What it has sent is read without waiting.
  if (wl_display_dispatch_queue_pending(w.display, w.queue) < 0 ||
      (!freeBuffer() && !w.ReadEvents(0))) {
    return broken();
  }
  if (!freeBuffer()) {
    const auto now = SDL_GetTicks64();
    if (heldSinceMs_ == 0) heldSinceMs_ = now;
    if (now - heldSinceMs_ < kBufferWaitMs) return PutResult::kHeld;
  }
  heldSinceMs_ = 0;
  const auto waitUntil = SDL_GetTicks64() + kBufferWaitMs;
  while (!freeBuffer()) {
    const auto now = SDL_GetTicks64();
    if (now >= waitUntil) {
      return std::unexpected(std::string("the Wayland compositor keeps the window's buffers"));
    }
    if (!w.ReadEvents(static_cast<int>(waitUntil - now))) {
      return broken();
    }
  }
  Buffer& target = *freeBuffer();

  // The buffer catches up with what it missed, then takes what is new.
  const int width = std::min(width_, image.Width());
  const int height = std::min(height_, image.Height());
  const auto copy = [&](const PixelRect& r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    if (x1 <= x0 || y1 <= y0) return;
    for (int y = y0; y < y1; ++y) {
      std::memcpy(target.pixels + static_cast<std::ptrdiff_t>(y) * width_ + x0,
                  image.Pixels() + static_cast<std::ptrdiff_t>(y) * image.Stride() + x0,
                  static_cast<std::size_t>(x1 - x0) * sizeof(std::uint32_t));
    }
    target.written = Around(target.written, PixelRect{x0, y0, x1 - x0, y1 - y0});
  };
  if (target.staleWhole) {
    // Outside what the image has drawn and what the buffer ever held, both
    // are black: the rest of the window costs no memory in any buffer.
    copy(Around(image.DrawnBounds(), target.written));
  } else {
    for (const PixelRect& r : target.stale) copy(r);
    for (const PixelRect& r : changes) copy(r);
  }
  target.stale.clear();
  target.staleWhole = false;
  for (Buffer& other : w.buffers) {
    if (&other == &target || other.staleWhole) continue;
    other.stale.insert(other.stale.end(), changes.begin(), changes.end());
    if (other.stale.size() > kMostStaleRectangles) {
      other.stale.clear();
      other.staleWhole = true;
    }
  }

  // What differs from the buffer shown before is what changed now.
  wl_surface_attach(w.surface, target.buffer, 0, 0);
  const bool damagesBuffer = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(w.surface)) >=
                             WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
  for (const PixelRect& r : changes) {
    if (damagesBuffer) {
      wl_surface_damage_buffer(w.surface, r.x, r.y, r.width, r.height);
    } else {
      wl_surface_damage(w.surface, 0, 0, width_, height_);
      break;
    }
  }
  wl_surface_commit(w.surface);
  target.busy = true;
  if (wl_display_flush(w.display) < 0 && errno != EAGAIN) {
    return broken();
  }
  return PutResult::kShown;
}

std::expected<std::unique_ptr<Surface>, std::string> WaylandBuffersRoute::MakeImage() {
  image_.reset();
  // In physical pixels: one image pixel is one screen pixel at any scale.
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  auto made = WaylandWindowImage::Create(window_, width, height);
  if (!made) {
    if (!made.error().empty()) platform_.Fail("get the window's pixels", "", made.error());
    return std::unexpected(std::string());
  }
  image_ = std::move(*made);
  return std::make_unique<Surface>(width, height);
}

bool WaylandBuffersRoute::Present(const Surface& image, const LinePixels&,
                                  const std::vector<PixelRect>& changes) {
  const auto put = image_->Put(image, changes);
  if (!put) platform_.Fail("show the window", "", put.error());
  if (*put == WaylandWindowImage::PutResult::kHeld) {
    unshown_.insert(unshown_.end(), changes.begin(), changes.end());
  }
  return true;
}

bool WaylandBuffersRoute::SizeChanged() {
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  return width != image_->Width() || height != image_->Height();
}

}  // namespace tessara
