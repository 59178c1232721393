#include "platform/wayland/area_buffers.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessara {

namespace {
// Past this many rectangles a buffer that missed them is brought up to date
// whole.
constexpr std::size_t kMostStaleRectangles = 256;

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

void Release(void* data, wl_buffer*) { *static_cast<bool*>(data) = false; }
constexpr wl_buffer_listener kBufferListener{Release};
}  // namespace

std::expected<std::unique_ptr<AreaBuffers>, std::string> AreaBuffers::Create(wl_shm* shm, int width,
                                                                             int height,
                                                                             int count) {
  std::unique_ptr<AreaBuffers> made(new AreaBuffers(width, height));
  made->count_ = std::clamp(count, 1, kMostBuffers);
  const int stride = width * 4;
  const std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  made->bytes_ = one * static_cast<std::size_t>(made->count_);
  const auto failed = [](const char* what) {
    return std::unexpected(std::string("no shared memory for the window's pixels: ") + what + ": " +
                           std::strerror(errno));
  };
  const int file = memfd_create("tessara-area", MFD_CLOEXEC);
  if (file < 0) return failed("memfd_create");
  if (ftruncate(file, static_cast<off_t>(made->bytes_)) != 0) {
    auto reason = failed("ftruncate");
    close(file);
    return reason;
  }
  void* memory = mmap(nullptr, made->bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (memory == MAP_FAILED) {
    auto reason = failed("mmap");
    close(file);
    return reason;
  }
  made->memory_ = memory;
  made->pool_ = wl_shm_create_pool(shm, file, static_cast<std::int32_t>(made->bytes_));
  close(file);
  for (int i = 0; i < made->count_; ++i) {
    Buffer& b = made->buffers_[static_cast<std::size_t>(i)];
    const std::size_t offset = static_cast<std::size_t>(i) * one;
    b.buffer = wl_shm_pool_create_buffer(made->pool_, static_cast<std::int32_t>(offset), width,
                                         height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b.busy);
    b.pixels = reinterpret_cast<Color*>(static_cast<std::uint8_t*>(memory) + offset);
  }
  made->buffers_[0].staleWhole = false;
  made->drawing_ = std::make_unique<Surface>(made->buffers_[0].pixels, width, height, width,
                                             /*startsBlack=*/true);
  return made;
}

AreaBuffers::~AreaBuffers() {
  drawing_.reset();
  for (Buffer& b : buffers_) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
  }
  if (pool_) wl_shm_pool_destroy(pool_);
  if (memory_) munmap(memory_, bytes_);
}

int AreaBuffers::PairPartner(int index) const {
  if (count_ < 2) return -1;
  if (index < 2) return 1 - index;
  return buffers_[0].busy && !buffers_[1].busy ? 1 : 0;
}

bool AreaBuffers::PairFree() const {
  const int partner = PairPartner(current_);
  return partner >= 0 && !buffers_[static_cast<std::size_t>(partner)].busy;
}

bool AreaBuffers::AnyFree() const {
  for (int i = 0; i < count_; ++i) {
    if (i != current_ && !buffers_[static_cast<std::size_t>(i)].busy) return true;
  }
  return false;
}

void AreaBuffers::Attach(const std::vector<PixelRect>& changes, wl_surface* surface) {
  Buffer& shown = buffers_[static_cast<std::size_t>(current_)];
  const auto clip = [&](const PixelRect& r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width_, r.x + r.width), y1 = std::min(height_, r.y + r.height);
    return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  };
  shown.written = drawing_->DrawnBounds();
  for (int i = 0; i < count_; ++i) {
    Buffer& other = buffers_[static_cast<std::size_t>(i)];
    if (i == current_ || other.staleWhole) continue;
    other.stale.insert(other.stale.end(), changes.begin(), changes.end());
    if (other.stale.size() > kMostStaleRectangles) {
      other.stale.clear();
      other.staleWhole = true;
    }
  }
  wl_surface_attach(surface, shown.buffer, 0, 0);
  const int align = damageAlign_;
  for (const PixelRect& r : changes) {
    const PixelRect c = clip(r);
    if (IsEmpty(c)) continue;
    // Every pixel of the widened rectangle is current in this buffer.
    const int x0 = c.x / align * align, y0 = c.y / align * align;
    const int x1 = std::min(width_, (c.x + c.width + align - 1) / align * align);
    const int y1 = std::min(height_, (c.y + c.height + align - 1) / align * align);
    wl_surface_damage_buffer(surface, x0, y0, x1 - x0, y1 - y0);
  }
  shown.busy = true;
}

void AreaBuffers::MoveOn() {
  int next = PairPartner(current_);
  if (next < 0 || buffers_[static_cast<std::size_t>(next)].busy) {
    for (int i = 0; i < count_; ++i) {
      if (i != current_ && !buffers_[static_cast<std::size_t>(i)].busy) {
        next = i;
        break;
      }
    }
  }
  const Buffer& shown = buffers_[static_cast<std::size_t>(current_)];
  Buffer& target = buffers_[static_cast<std::size_t>(next)];
  const auto clip = [&](const PixelRect& r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width_, r.x + r.width), y1 = std::min(height_, r.y + r.height);
    return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  };
  const auto copy = [&](const PixelRect& r) {
    const PixelRect c = clip(r);
    for (int y = c.y; y < c.y + c.height; ++y) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width_ + c.x;
      std::memcpy(target.pixels + at, shown.pixels + at,
                  static_cast<std::size_t>(c.width) * sizeof(Color));
    }
  };
  if (target.staleWhole) {
    // Outside what either holds both are black: the rest of the buffer
    // stays untouched.
    copy(Around(shown.written, target.written));
  } else {
    for (const PixelRect& r : target.stale) copy(r);
  }
  target.stale.clear();
  target.staleWhole = false;
  target.written = shown.written;
  current_ = next;
  drawing_->UsePixels(target.pixels);
}

}  // namespace tessara
