// Finds out, in a short-lived child process, which renderer SDL would hand
// this program and whether its OpenGL rasterises on the CPU. Loading a GL
// driver costs tens of megabytes and a thread per core that stay for the
// life of the process; the child pays that instead, while the program itself
// starts up and shows its window.
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include "platform/screen_route.h"

namespace tessara {

// Whether the renderer's OpenGL is really a rasteriser on the CPU, read from
// the GL renderer string of the renderer's own context, which is current
// right after SDL made the renderer.
bool RasterisesOnCpu(const SDL_RendererInfo& info);

class RendererProbe {
 public:
  // Starts the child. Call before SDL_Init: the child starts SDL itself.
  RendererProbe();
  RendererProbe(const RendererProbe&) = delete;
  RendererProbe& operator=(const RendererProbe&) = delete;
  // Ends the child if it is still running.
  ~RendererProbe();

  // The child's answer, waiting for it for well under a second.
  ProbedRenderer Answer();

 private:
  void Reap();

  pid_t child_ = -1;
  int answerPipe_ = -1;
  bool answered_ = false;
  ProbedRenderer answer_ = ProbedRenderer::kUnknown;
};

}  // namespace tessara
