// The drawing area's pixels on the compositor: buffers in shared memory of
// the program's own, of the area's size in physical pixels, and no picture
// besides them. The program draws straight into a buffer the compositor
// does not hold; a present attaches it, and the next drawing goes into
// another one the compositor gave back, first brought up to date with what
// changed since it was last drawn in. A buffer's pages outside what was
// ever drawn into it stay untouched: black, and no memory of the program's.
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
  // The most buffers a set has: two taken in turn, and a spare for when the
  // compositor holds both.
  static constexpr int kMostBuffers = 3;

  // `count` buffers of `width` × `height` pixels, or why there are none.
  static std::expected<std::unique_ptr<AreaBuffers>, std::string> Create(wl_shm* shm, int width,
                                                                         int height,
                                                                         int count = kMostBuffers);
  AreaBuffers(const AreaBuffers&) = delete;
  AreaBuffers& operator=(const AreaBuffers&) = delete;
  ~AreaBuffers();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The picture, in the buffer drawn in now; black at first.
  Surface& Drawing() { return *drawing_; }
  // Damage goes out widened to multiples of `pixels`: where the buffer is
  // scaled to the surface, a rectangle on whole logical units is not
  // rounded into one that misses changed pixels. 1 until set.
  void AlignDamage(int pixels) { damageAlign_ = std::max(1, pixels); }
  // Attaches the buffer drawn in to `surface` with damage for `changes`;
  // the caller commits. Nothing may be drawn from then on until MoveOn.
  void Attach(const std::vector<PixelRect>& changes, wl_surface* surface);
  // Whether the buffer of the pair that was not attached last is free:
  // drawing goes on there without touching the spare.
  bool PairFree() const;
  // Whether any buffer but the one attached last is free.
  bool AnyFree() const;
  // Drawing goes on in a free buffer, the pair's first, brought up to date
  // from the one attached last. Needs AnyFree.
  void MoveOn();

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    Color* pixels = nullptr;
    bool busy = false;
    // The box outside of which every pixel of it is black.
    PixelRect written;
    // What changed since this buffer was last drawn in.
    std::vector<PixelRect> stale;
    bool staleWhole = true;
  };
  AreaBuffers(int width, int height) : width_(width), height_(height) {}
  // The buffer of the pair that is not `index`; for the spare, the pair's
  // first free one.
  int PairPartner(int index) const;

  int width_;
  int height_;
  int count_ = 0;
  int damageAlign_ = 1;
  wl_shm_pool* pool_ = nullptr;
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
  std::array<Buffer, kMostBuffers> buffers_;
  // The buffer drawn in.
  int current_ = 0;
  std::unique_ptr<Surface> drawing_;
};

}  // namespace tessara
