// Which way the picture goes to the screen, chosen once from what is known
// when the window first shows. Each route is a class of the real platform's
// own; this is only the choice, so that a table of cases can test it
// without a display.
#pragma once

#include <string>
#include <vector>

namespace tessara {

// What a short-lived child found SDL's renderer to be.
enum class ProbedRenderer {
  kUnknown,        // the child gave no answer: it crashed, hung or was killed
  kSoftware,       // SDL's software renderer
  kCpuRasteriser,  // OpenGL on Mesa's llvmpipe, softpipe or swrast
  kAccelerated,    // anything else
};

enum class ScreenRoute {
  // SDL's renderer, waiting for the vertical blank. Given up where it turns
  // out to rasterise on the CPU (unless the user named it) or the window
  // system refuses it.
  kRenderer,
  // An X image of the program's own: the lines' pixels as points, the rest
  // from shared memory or in the requests. Needs 24-bit colour.
  kX11Image,
  // Two shared-memory buffers of the program's own on the Wayland surface.
  kWaylandBuffers,
  // SDL's own pixels of the window.
  kSdlWindowPixels,
  // A renderer that converts the picture to pixels SDL cannot hand out
  // (10-bit colour).
  kConvertingRenderer,
};

struct ScreenFacts {
  std::string askedRenderer;  // SDL_RENDER_DRIVER; empty where the user named none
  ProbedRenderer probed = ProbedRenderer::kUnknown;
  std::string videoDriver;  // "x11", "wayland", ...
};

// The routes to try, best first; the first that works is used.
std::vector<ScreenRoute> RoutesToTry(const ScreenFacts& facts);

// Whether the window can be made without OpenGL: where, from what is known
// before it is made, the program's own Wayland buffers will show it. The
// probe's answer is not known then; where it finds a GPU, the GPU's
// renderer makes the window anew with OpenGL.
bool WindowCanGoWithoutGl(ScreenFacts facts);

const char* RouteName(ScreenRoute route);

}  // namespace tessara
