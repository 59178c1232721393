// The benchmark's own least Wayland client, to set Tessara's native figures
// beside: a full-screen xdg_toplevel whose one surface shows a white
// 640x480 area of physical pixels in two wl_shm buffers, black around it
// as the compositor fills a smaller full-screen surface. Once per frame
// callback it moves a short line, damages only the pixels that changed and
// commits. It runs until killed. Not a test.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Fits a listener slot of any signature: the argument types are deduced from the slot's function
// pointer type, and only the leading data pointer is fixed.
template <typename... Arguments>
void Ignore(void*, Arguments...) {}

// Once `white` is set, a buffer is white everywhere except in column `lineX`, so Draw can bring it
// up to date by repainting single columns. `busy` holds from the attach until the compositor's
// release event.
struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  bool busy = false;
  bool white = false;
  int lineX = -1;  // the column of the line drawn in it, -1 for none
};

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  int scale = 1;
  wl_surface* surface = nullptr;
  bool configured = false;
  // Starts true because no frame callback can arrive before the first commit has asked for one.
  bool frameDue = true;
  std::array<Buffer, 2> buffers;
  int lineX = 0;
  int width = kWidth, height = kHeight;
};

// Runs inside the first roundtrip in main, once per advertised global. Version 4 of wl_compositor
// is the first whose surfaces have wl_surface_damage_buffer, which Draw uses. The listeners are
// static because libwayland keeps the pointer instead of copying the table.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
  auto* c = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    static constexpr xdg_wm_base_listener kPing{
        [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};
    xdg_wm_base_add_listener(c->wmBase, &kPing, c);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    static constexpr wl_output_listener kOutput{Ignore,
                                                Ignore,
                                                Ignore,
                                                [](void* d, wl_output*, std::int32_t s) {
                                                  auto* client = static_cast<Client*>(d);
                                                  // With several outputs the largest scale wins.
                                                  client->scale =
                                                      std::max(client->scale, static_cast<int>(s));
                                                },
                                                Ignore,
                                                Ignore};
    wl_output_add_listener(output, &kOutput, c);
  }
}

// The buffer passed in may be older than the one on screen, so both its own old line and the one
// last shown count as changed. Example: a buffer still holding column 0, reused when column 2 is
// due, gets 0 whitened, 2 drawn and 1 whitened, and damages x from 0 up to 3.
void Draw(Client& c, Buffer& b) {
  const auto column = [&](int x, std::uint32_t colour, int* x0, int* x1) {
    if (x < 0 || x >= c.width) return;
    for (int y = 0; y < c.height; ++y) b.pixels[y * c.width + x] = colour;
    *x0 = std::min(*x0, x);
    *x1 = std::max(*x1, x + 1);
  };
  // An inverted, empty range: the first column painted sets both ends. The damage is one box, so
  // when the line wraps to column 0 the previous column, 639, stretches it over the full width.
  int x0 = c.width, x1 = 0;
  if (!b.white) {
    std::fill(b.pixels, b.pixels + c.width * c.height, 0xFFFFFFu);
    b.white = true;
    x0 = 0;
    x1 = c.width;
  }
  column(b.lineX, 0xFFFFFFu, &x0, &x1);
  column(c.lineX, 0x000080u, &x0, &x1);
  b.lineX = c.lineX;
  // What differs from the buffer shown before: its line and this one.
  const int previous = c.lineX == 0 ? c.width - 1 : c.lineX - 1;
  column(previous, 0xFFFFFFu, &x0, &x1);
  wl_surface_attach(c.surface, b.buffer, 0, 0);
  wl_surface_damage_buffer(c.surface, x0, 0, x1 - x0, c.height);
  b.busy = true;
  c.lineX = (c.lineX + 1) % c.width;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  Client c;
  wl_registry* registry = wl_display_get_registry(display);
  static constexpr wl_registry_listener kRegistry{Global, Ignore};
  wl_registry_add_listener(registry, &kRegistry, &c);
  wl_display_roundtrip(display);
  // The first roundtrip binds the globals; this one brings the events of the objects just bound,
  // among them the output scale needed below.
  wl_display_roundtrip(display);
  if (!c.compositor || !c.shm || !c.wmBase) return 1;
  c.width = kWidth;
  c.height = kHeight;

  c.surface = wl_compositor_create_surface(c.compositor);
  wl_surface_set_buffer_scale(c.surface, c.scale);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
  static constexpr xdg_surface_listener kXdgSurface{
      [](void* d, xdg_surface* s, std::uint32_t serial) {
        xdg_surface_ack_configure(s, serial);
        static_cast<Client*>(d)->configured = true;
      }};
  xdg_surface_add_listener(xdgSurface, &kXdgSurface, &c);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  // The configure event is ignored, so the size the compositor proposes changes nothing.
  static constexpr xdg_toplevel_listener kToplevel{
      Ignore, [](void*, xdg_toplevel*) { std::exit(0); }, Ignore, Ignore};
  xdg_toplevel_add_listener(toplevel, &kToplevel, &c);
  xdg_toplevel_set_app_id(toplevel, "minimal-wayland-client");
  xdg_toplevel_set_fullscreen(toplevel, nullptr);
  // xdg-shell wants a first commit without a buffer, then a configure that is acknowledged, before
  // any buffer is attached.
  wl_surface_commit(c.surface);
  while (!c.configured) {
    if (wl_display_dispatch(display) < 0) return 1;
  }

  const int stride = c.width * 4;
  // Bytes in one buffer: 640 * 4 = 2560 per row, times 480 rows is 1228800. The second buffer
  // starts at that offset.
  const std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(c.height);
  const int file = memfd_create("minimal-client", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, static_cast<off_t>(one * 2)) != 0) return 1;
  auto* memory = static_cast<std::uint8_t*>(
      mmap(nullptr, one * 2, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, file, static_cast<std::int32_t>(one * 2));
  // The mapping and the pool outlive this descriptor.
  close(file);
  static constexpr wl_buffer_listener kRelease{
      [](void* d, wl_buffer*) { static_cast<Buffer*>(d)->busy = false; }};
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    Buffer& b = c.buffers[i];
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * one), c.width,
                                         c.height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kRelease, &b);
    b.pixels = reinterpret_cast<std::uint32_t*>(memory + i * one);
  }

  static constexpr wl_callback_listener kFrame{[](void* d, wl_callback* callback, std::uint32_t) {
    static_cast<Client*>(d)->frameDue = true;
    wl_callback_destroy(callback);
  }};
  // If both buffers are busy, frameDue stays true and the release event wakes the dispatch, so the
  // next pass draws.
  for (;;) {
    if (c.frameDue) {
      Buffer* free = nullptr;
      for (Buffer& b : c.buffers) {
        if (!b.busy) free = &b;
      }
      if (free) {
        c.frameDue = false;
        Draw(c, *free);
        // The callback is requested before the commit because it belongs to the state that commit
        // applies. Each callback fires once, hence a new one per frame.
        wl_callback_add_listener(wl_surface_frame(c.surface), &kFrame, &c);
        wl_surface_commit(c.surface);
      }
    }
    if (wl_display_dispatch(display) < 0) return 1;
  }
}
