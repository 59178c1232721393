/*
 * Copies a drawn image into shared memory that the compositor reads, bringing each buffer up to
 * date with what it lacks. Create maps one memory file and cuts it into equal buffers; Put fills a
 * free one, attaches it and marks its damage. The buffer then counts as busy until the
 * compositor's release event clears the flag. A caller checks HasFree before Put, commits the
 * surface after it, and keeps dispatching events so that releases arrive.
 */
#include "platform/wayland/area_buffers.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessara {

namespace {
// Past this many rectangles a buffer that missed them is copied whole.
constexpr std::size_t kMostStaleRectangles = 256;

bool IsEmpty(const PixelRect& r) { return r.width <= 0 || r.height <= 0; }

// The smallest box around both.
PixelRect Around(const PixelRect& a, const PixelRect& b) {
  // An empty rectangle has no place of its own: a 0×0 one at the origin would otherwise stretch
  // the box to (0, 0).
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// `data` is the busy flag of the one buffer released, as given to the listener in Create.
void Release(void* data, wl_buffer*) { *static_cast<bool*>(data) = false; }
constexpr wl_buffer_listener kBufferListener{Release};
}  // namespace

std::expected<std::unique_ptr<AreaBuffers>, std::string> AreaBuffers::Create(wl_shm* shm, int width,
                                                                             int height) {
  // On an early return the destructor runs on this half-made object; its null checks pass over
  // what was not reached.
  std::unique_ptr<AreaBuffers> made(new AreaBuffers(width, height));
  const int stride = width * 4;
  const std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  made->bytes_ = one * made->buffers_.size();
  const auto failed = [](const char* what) {
    return std::unexpected(std::string("no shared memory for the window's pixels: ") + what + ": " +
                           std::strerror(errno));
  };
  const int file = memfd_create("tessara-area", MFD_CLOEXEC);
  if (file < 0) return failed("memfd_create");
  if (ftruncate(file, static_cast<off_t>(made->bytes_)) != 0) {
    // The reason is built before close, which may itself change errno.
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
  // Set only after the mapping succeeded, so that the destructor does not unmap MAP_FAILED.
  made->memory_ = memory;
  made->pool_ = wl_shm_create_pool(shm, file, static_cast<std::int32_t>(made->bytes_));
  // The mapping outlives the descriptor, and libwayland duplicated it for the request, so it can
  // go now.
  close(file);
  for (std::size_t i = 0; i < made->buffers_.size(); ++i) {
    Buffer& b = made->buffers_[i];
    b.buffer = wl_shm_pool_create_buffer(made->pool_, static_cast<std::int32_t>(i * one), width,
                                         height, stride, WL_SHM_FORMAT_XRGB8888);
    // The flag's address stays good because the buffers live inside the heap object, which does
    // not move when its unique_ptr does.
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b.busy);
    b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(memory) + i * one);
  }
  return made;
}

AreaBuffers::~AreaBuffers() {
  for (Buffer& b : buffers_) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
  }
  if (pool_) wl_shm_pool_destroy(pool_);
  if (memory_) munmap(memory_, bytes_);
}

bool AreaBuffers::HasFree() const {
  return std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return !b.busy; });
}

void AreaBuffers::Put(const Surface& image, const std::vector<PixelRect>& changes,
                      wl_surface* surface) {
  // Takes the first free buffer, so the third one's pages stay untouched while the first two
  // suffice. With all three busy there would be nothing to dereference, hence the need for
  // HasFree.
  Buffer& target =
      *std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return !b.busy; });
  const int width = std::min(width_, image.Width());
  const int height = std::min(height_, image.Height());
  // Cuts a rectangle to what image and buffer share: x -5 with width 10 becomes x 0 with width 5.
  // One wholly outside gets width or height 0, not a negative size.
  const auto clip = [&](const PixelRect& r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
    return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  };
  const auto copy = [&](const PixelRect& r) {
    const PixelRect c = clip(r);
    // Row by row, as the image's stride may differ from the buffer's, which is exactly width_
    // pixels.
    for (int y = c.y; y < c.y + c.height; ++y) {
      std::memcpy(target.pixels + static_cast<std::ptrdiff_t>(y) * width_ + c.x,
                  image.Pixels() + static_cast<std::ptrdiff_t>(y) * image.Stride() + c.x,
                  static_cast<std::size_t>(c.width) * sizeof(std::uint32_t));
    }
    if (!IsEmpty(c)) target.written = Around(target.written, c);
  };
  if (target.staleWhole) {
    // Outside what the image has drawn and what the buffer ever held both
    // are black: the rest of the buffer stays zero pages.
    copy(Around(image.DrawnBounds(), target.written));
  } else {
    // Both lists are copied from the image as it is now, so their order does not matter and an
    // overlap only costs a second copy.
    for (const PixelRect& r : target.stale) copy(r);
    for (const PixelRect& r : changes) copy(r);
  }
  target.stale.clear();
  target.staleWhole = false;
  // The others, busy or not, only note what they missed; their pixels are left alone until their
  // own turn. One already marked whole needs no list.
  for (Buffer& other : buffers_) {
    if (&other == &target || other.staleWhole) continue;
    other.stale.insert(other.stale.end(), changes.begin(), changes.end());
    // Bounds the list for a buffer that is long unused: 250 noted and 10 new make 260, so the list
    // gives way to a whole copy.
    if (other.stale.size() > kMostStaleRectangles) {
      other.stale.clear();
      other.staleWhole = true;
    }
  }
  wl_surface_attach(surface, target.buffer, 0, 0);
  const int align = damageAlign_;
  // Damage covers only this call's changes, not the stale ones: those were already shown through
  // the buffers before.
  for (const PixelRect& r : changes) {
    const PixelRect c = clip(r);
    if (IsEmpty(c)) continue;
    // Every pixel of the widened rectangle is current in this buffer.
    const int x0 = c.x / align * align, y0 = c.y / align * align;
    // Start rounds down and end rounds up: with align 5, x 7 and width 4 give 5 to 15. The cap
    // keeps the end inside the buffer.
    const int x1 = std::min(width_, (c.x + c.width + align - 1) / align * align);
    const int y1 = std::min(height_, (c.y + c.height + align - 1) / align * align);
    wl_surface_damage_buffer(surface, x0, y0, x1 - x0, y1 - y0);
  }
  target.busy = true;
}

}  // namespace tessara
