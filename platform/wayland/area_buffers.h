// The drawing area's pixels on the compositor: three buffers in shared
// memory of the program's own, of the area's size in physical pixels, taken
// in turn as the compositor gives them back. Each present copies into a
// free buffer what changed since that buffer was last shown and damages
// what changed since the buffer shown before. A buffer's pages outside
// what was ever drawn into it stay the kernel's zero pages: black, and no
// memory of the program's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/surface.h"

struct wl_buffer;
struct wl_shm;
struct wl_shm_pool;
struct wl_surface;

namespace tessara {

class AreaBuffers {
 public:
  // Buffers of `width` × `height` pixels, or why there are none.
  static std::expected<std::unique_ptr<AreaBuffers>, std::string> Create(wl_shm* shm, int width,
                                                                         int height);
  AreaBuffers(const AreaBuffers&) = delete;
  AreaBuffers& operator=(const AreaBuffers&) = delete;
  ~AreaBuffers();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Whether a buffer is free for the next Put.
  bool HasFree() const;
  // Damage goes out widened to multiples of `pixels`: where the buffer is
  // scaled to the surface, a rectangle on whole logical units is not
  // rounded into one that misses changed pixels. 1 until set.
  void AlignDamage(int pixels) { damageAlign_ = std::max(1, pixels); }
  // Copies `changes` of `image` (those within the buffers) into a free
  // buffer, attaches it to `surface` with its damage; the caller commits.
  // Needs a free buffer.
  void Put(const Surface& image, const std::vector<PixelRect>& changes, wl_surface* surface);

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;
    // The box of all that was ever written into it.
    PixelRect written;
    // What changed since this buffer last went to the compositor.
    std::vector<PixelRect> stale;
    bool staleWhole = true;
  };
  AreaBuffers(int width, int height) : width_(width), height_(height) {}
  static void NoteRelease(void* data, wl_buffer* buffer);

  int width_;
  int height_;
  int damageAlign_ = 1;
  wl_shm_pool* pool_ = nullptr;
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
  // Three: a compositor may keep the buffer it shows and the one committed
  // after it until its next repaint.
  std::array<Buffer, 3> buffers_;
};

}  // namespace tessara
