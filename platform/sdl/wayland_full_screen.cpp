#include "platform/sdl/wayland_full_screen.h"

#include <SDL_syswm.h>
#include <wayland-client.h>

#include <cstdint>

namespace tessara {

namespace {
// The request's number in the xdg_toplevel interface of the stable
// xdg-shell protocol (after destroy, set_parent, set_title, set_app_id,
// show_window_menu, move, resize, set_max_size, set_min_size,
// set_maximized and unset_maximized); its one argument is the output, which
// may be null. The proxy is SDL's, which knows the interface's signatures.
constexpr std::uint32_t kSetFullscreen = 11;
}  // namespace

void LetCompositorChooseOutput(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return;
  auto* toplevel = reinterpret_cast<wl_proxy*>(info.info.wl.xdg_toplevel);
  if (!toplevel || !info.info.wl.display) return;
  wl_proxy_marshal_flags(toplevel, kSetFullscreen, nullptr, wl_proxy_get_version(toplevel), 0,
                         static_cast<wl_proxy*>(nullptr));
  // The compositor's answer (the chosen output's size) reaches SDL before
  // the window's pixels are made.
  (void)wl_display_roundtrip(info.info.wl.display);
}

}  // namespace tessara
