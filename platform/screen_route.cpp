#include "platform/screen_route.h"

#include <algorithm>
#include <cctype>

namespace tessara {

namespace {
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::vector<ScreenRoute> RoutesToTry(const ScreenFacts& facts) {
  const std::string asked = Lowered(facts.askedRenderer);
  const std::string driver = Lowered(facts.videoDriver);
  std::vector<ScreenRoute> routes;
  // SDL's software renderer copies and presents the whole window every
  // time, and OpenGL on the CPU draws the whole screen-sized texture at
  // every present: the window's own pixels take just what changed. Where
  // the probe gave no answer (a broken or missing OpenGL, too little
  // memory), they are the way that works wherever the window does. A
  // renderer the user names is theirs.
  const bool renderer =
      asked.empty() ? facts.probed == ProbedRenderer::kAccelerated : asked != "software";
  if (renderer) routes.push_back(ScreenRoute::kRenderer);
  if (driver == "x11") routes.push_back(ScreenRoute::kX11Image);
  if (driver == "wayland") routes.push_back(ScreenRoute::kWaylandBuffers);
  routes.push_back(ScreenRoute::kSdlWindowPixels);
  routes.push_back(ScreenRoute::kConvertingRenderer);
  return routes;
}

bool WindowCanGoWithoutGl(ScreenFacts facts) {
  facts.probed = ProbedRenderer::kUnknown;
  const std::vector<ScreenRoute> routes = RoutesToTry(facts);
  return routes.front() == ScreenRoute::kWaylandBuffers;
}

const char* RouteName(ScreenRoute route) {
  switch (route) {
    case ScreenRoute::kRenderer:
      return "renderer";
    case ScreenRoute::kX11Image:
      return "X image";
    case ScreenRoute::kWaylandBuffers:
      return "Wayland buffers";
    case ScreenRoute::kSdlWindowPixels:
      return "SDL's window pixels";
    case ScreenRoute::kConvertingRenderer:
      return "converting renderer";
  }
  return "?";
}

}  // namespace tessara
