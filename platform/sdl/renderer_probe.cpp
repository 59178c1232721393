#include "platform/sdl/renderer_probe.h"

#include <SDL_opengl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

namespace tessara {

namespace {
// How long the program waits for the answer once its window shows. The
// child has been at work since before SDL's video system started; under
// Xvfb on a loaded 2-core machine it answered at most 100 ms after the
// program asked. A child that takes longer (hung in its GL driver) costs
// this much black screen, and the program takes the window's own pixels.
constexpr int kAnswerTimeoutMs = 700;

// Loading Mesa's OpenGL driver costs the memory group some 80 MB (its
// libraries' pages count there too). Where the group has less room than
// this, the out-of-memory killer would end the child and, as the group
// stays full while the child's pages go, at times the program with it.
constexpr std::uint64_t kRoomForAGlDriver = 128ull << 20;

// A number from a memory group's file; nothing for "max" or no file.
std::optional<std::uint64_t> ReadGroupNumber(const std::string& file) {
  std::ifstream in(file);
  std::uint64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The least room left in the memory groups the process is in, and the
// groups above them, as far as they can be read.
std::optional<std::uint64_t> MemoryGroupRoom() {
  std::ifstream groups("/proc/self/cgroup");
  std::optional<std::uint64_t> room;
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool v1 = controllers == "memory";
    if (!v1 && !(controllers.empty() && line.rfind("0::", 0) == 0)) continue;
    const std::string root = v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
    const char* limitFile = v1 ? "/memory.limit_in_bytes" : "/memory.max";
    const char* usageFile = v1 ? "/memory.usage_in_bytes" : "/memory.current";
    for (std::string group = line.substr(second + 1); !group.empty();) {
      if (group == "/") group.clear();
      const auto limit = ReadGroupNumber(root + group + limitFile);
      const auto usage = ReadGroupNumber(root + group + usageFile);
      if (limit && usage) {
        const std::uint64_t left = *limit > *usage ? *limit - *usage : 0;
        room = room ? std::min(*room, left) : left;
      }
      group.erase(std::min(group.size(), group.rfind('/')));
    }
  }
  return room;
}

char ProbeInChild() {
  if (const auto room = MemoryGroupRoom(); room && *room < kRoomForAGlDriver) return 'u';
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 'u';
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (!window) return 'u';
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  SDL_RendererInfo info{};
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0) return 'u';
  if (SDL_strcasecmp(info.name, "software") == 0) return 's';
  return RasterisesOnCpu(info) ? 'c' : 'a';
}
}  // namespace

bool RasterisesOnCpu(const SDL_RendererInfo& info) {
  if (SDL_strncasecmp(info.name, "opengl", 6) != 0 || !SDL_GL_GetCurrentContext()) return false;
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const auto* name = reinterpret_cast<const char*>(getString(GL_RENDERER));
  if (!name) return false;
  for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (SDL_strcasestr(name, rasteriser)) return true;
  }
  return false;
}

RendererProbe::RendererProbe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // Dies with the program; says nothing on the program's standard error.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Where memory runs short, the child (loading a GL driver) goes first.
    if (const int score = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC); score >= 0) {
      (void)!write(score, "1000", 4);
      close(score);
    }
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    // No session bus of its own: SDL would start one, racing the program's.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
    const char answer = ProbeInChild();
    (void)!write(ends[1], &answer, 1);
    // No clean-up: the process ends here, and SDL's would only cost time.
    _exit(0);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return;
  }
  child_ = child;
  answerPipe_ = ends[0];
}

RendererProbe::~RendererProbe() {
  if (child_ > 0) kill(child_, SIGKILL);
  Reap();
}

ProbedRenderer RendererProbe::Answer() {
  if (answered_) return answer_;
  answered_ = true;
  if (answerPipe_ < 0) return answer_;
  pollfd ready{answerPipe_, POLLIN, 0};
  char answer = 'u';
  if (poll(&ready, 1, kAnswerTimeoutMs) == 1 && read(answerPipe_, &answer, 1) == 1) {
    switch (answer) {
      case 's':
        answer_ = ProbedRenderer::kSoftware;
        break;
      case 'c':
        answer_ = ProbedRenderer::kCpuRasteriser;
        break;
      case 'a':
        answer_ = ProbedRenderer::kAccelerated;
        break;
      default:
        break;
    }
  }
  if (answer_ == ProbedRenderer::kUnknown && child_ > 0) kill(child_, SIGKILL);
  Reap();
  return answer_;
}

void RendererProbe::Reap() {
  if (answerPipe_ >= 0) close(answerPipe_);
  answerPipe_ = -1;
  if (child_ > 0) {
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

}  // namespace tessara
