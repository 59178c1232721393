#include "platform/sdl/sdl_platform.h"

#include <SDL_ttf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/sdl/sdl_picture.h"
#include "platform/sdl/x11_background.h"
#include "platform/system_clock.h"

namespace tessara {

namespace {
constexpr char kWindowTitle[] = "Tessara";

bool IsOffscreenDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// The message box runs in a child process that SDL forks and this one waits
// for. Ending only this one would leave the box standing, so the children go
// first; then the signal ends the program as usual. Only async-signal-safe
// calls in here.
extern "C" void EndWithTheMessageBox(int signalNumber) {
  char path[64] = "/proc/self/task/";
  char digits[16];
  int count = 0;
  for (pid_t pid = getpid(); pid > 0 && count < 15; pid /= 10)
    digits[count++] = static_cast<char>('0' + pid % 10);
  std::size_t length = std::strlen(path);
  while (count > 0) path[length++] = digits[--count];
  std::memcpy(path + length, "/children", sizeof "/children");

  const int children = open(path, O_RDONLY | O_CLOEXEC);
  if (children >= 0) {
    char list[512];
    const ssize_t size = read(children, list, sizeof list);
    close(children);
    pid_t child = 0;
    for (ssize_t i = 0; i <= size; ++i) {
      if (i < size && list[i] >= '0' && list[i] <= '9') {
        child = child * 10 + (list[i] - '0');
      } else if (child > 0) {
        kill(child, SIGTERM);
        child = 0;
      }
    }
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

std::string NoDisplayReason(const std::string& what) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return what + " (DISPLAY is not set)";
  return what + " (DISPLAY is " + display + ")";
}
}  // namespace

SdlPlatform::SdlPlatform(Image startupIcon) : startupIcon_(std::move(startupIcon)) {
  // Without this SDL makes the window's own pixels through a hidden GL
  // renderer, which costs far more than it saves. Normal priority, so the
  // environment can still say otherwise.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Tessara reads no keys, so the X input method needs no compose table;
  // reading the locale's one costs some 15 ms before the window can show.
  // A table the user names stays theirs.
  setenv("XCOMPOSEFILE", "/dev/null", 0);
  // A write cut short by a file size limit should fail with a message, not
  // kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("open the display", "", NoDisplayReason(SDL_GetError()));
  videoStarted_ = true;
  // An off-screen driver shows nothing: use one only where it was asked for.
  if (!SDL_getenv("SDL_VIDEODRIVER") && IsOffscreenDriver(SDL_GetCurrentVideoDriver())) {
    videoStarted_ = false;
    Fail("open the display", "", NoDisplayReason("no window system answers"));
  }
}

SdlPlatform::~SdlPlatform() { Shutdown(); }

void SdlPlatform::CloseWindow() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  windowSurface_ = nullptr;
}

void SdlPlatform::Shutdown() {
  CloseWindow();
  font_.Close();
  if (TTF_WasInit()) TTF_Quit();
  if (videoStarted_) SDL_Quit();
  videoStarted_ = false;
}

void SdlPlatform::ShowWindow() {
  // Without a window manager, full-screen flags and maximising leave parts
  // of the screen uncovered; the display's own bounds always cover it.
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(0, &bounds) != 0) Fail("find the screen's size", "", SDL_GetError());
  window_ = SDL_CreateWindow(kWindowTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (!window_) Fail("create the window", "", SDL_GetError());
  if (const SdlSurface icon = SurfaceFromImage(startupIcon_))
    SDL_SetWindowIcon(window_, icon.get());

  if (UseWindowSurface()) {
    windowSurface_ = SDL_GetWindowSurface(window_);
    if (!windowSurface_) Fail("get the window's pixels", "", SDL_GetError());
    CreateBackingImage(ImageForWindowSurface());
  } else {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) {
      Fail("find the window's size", "", SDL_GetError());
    }
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    if (!texture_) Fail("create the window's image", "", SDL_GetError());
    CreateBackingImage(std::make_unique<Surface>(width, height));
  }

  // The backing image starts black: where the server paints the window
  // black itself, showing it needs no upload.
  // A renderer's new texture holds nothing defined, so it is filled once.
  const bool serverPaintsBlack = LetServerPaintWindowBlack(window_);
  SDL_ShowWindow(window_);
  if (!serverPaintsBlack || renderer_) BackingImage().MarkAllChanged();
  PresentChanges();
}

bool SdlPlatform::UseWindowSurface() {
  // SDL's software renderer copies and presents the whole window every time;
  // the window's own pixels take just the rectangles that changed.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (asked && SDL_strcasecmp(asked, "software") == 0) return true;
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) Fail("create the window's renderer", "", SDL_GetError());
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) == 0 && SDL_strcasecmp(info.name, "software") == 0) {
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    return true;
  }
  return false;
}

void SdlPlatform::SetWindowIcon(const std::string& path) {
  std::string reason;
  const SdlSurface icon = LoadPictureSurface(path, reason);
  if (!icon) Fail("load the icon file", path, reason);
  SDL_SetWindowIcon(window_, icon.get());
}

void SdlPlatform::PresentChanges() {
  Surface& image = BackingImage();
  if (!image.HasChanges()) return;
  if (windowSurface_) {
    PresentToWindowSurface(image.TakeChanges());  // may replace the backing image
  } else {
    PresentThroughRenderer(image.TakeChanges());
  }
}

void SdlPlatform::PresentThroughRenderer(const std::vector<PixelRect>& changes) {
  const Surface& image = BackingImage();
  for (const PixelRect& changed : changes) {
    const SDL_Rect area{changed.x, changed.y, changed.width, changed.height};
    const Color* first = image.Pixels() + changed.y * image.Stride() + changed.x;
    if (SDL_UpdateTexture(texture_, &area, first,
                          image.Stride() * static_cast<int>(sizeof(Color))) != 0) {
      Fail("update the window's image", "", SDL_GetError());
    }
  }
  // The renderer keeps no picture between presents: copy all of it each time.
  if (SDL_RenderCopy(renderer_, texture_, nullptr, nullptr) != 0) {
    Fail("draw the window", "", SDL_GetError());
  }
  SDL_RenderPresent(renderer_);
}

std::unique_ptr<Surface> SdlPlatform::ImageForWindowSurface() {
  // Where the window's pixels are laid out as the backing image's, the
  // program draws straight into them: no second copy, no second buffer.
  const Uint32 format = windowSurface_->format->format;
  drawsOnWindowSurface_ =
      (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
      windowSurface_->pitch % static_cast<int>(sizeof(Color)) == 0;
  if (drawsOnWindowSurface_) {
    auto image = std::make_unique<Surface>(static_cast<Color*>(windowSurface_->pixels),
                                           windowSurface_->w, windowSurface_->h,
                                           windowSurface_->pitch / static_cast<int>(sizeof(Color)));
    // The window's pixels start undefined and the window is black. The
    // fill needs no upload: the screen shows the window's black already, or
    // everything is marked for it when that is not so.
    image->Fill(0);
    image->TakeChanges();
    return image;
  }
  return std::make_unique<Surface>(windowSurface_->w, windowSurface_->h);
}

std::vector<SDL_Rect> SdlPlatform::CopyToWindowSurface(const std::vector<PixelRect>& changes) {
  const Surface& image = BackingImage();
  std::vector<SDL_Rect> areas;
  areas.reserve(changes.size());
  for (const PixelRect& changed : changes) {
    const int width = std::min(changed.width, windowSurface_->w - changed.x);
    const int height = std::min(changed.height, windowSurface_->h - changed.y);
    if (width <= 0 || height <= 0) continue;
    areas.push_back(SDL_Rect{changed.x, changed.y, width, height});
    if (drawsOnWindowSurface_) continue;
    const Color* from = image.Pixels() + changed.y * image.Stride() + changed.x;
    auto* to = static_cast<Uint8*>(windowSurface_->pixels) + changed.y * windowSurface_->pitch +
               changed.x * windowSurface_->format->BytesPerPixel;
    if (SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, from,
                          image.Stride() * static_cast<int>(sizeof(Color)),
                          windowSurface_->format->format, to, windowSurface_->pitch) != 0) {
      Fail("copy to the window's pixels", "", SDL_GetError());
    }
  }
  return areas;
}

void SdlPlatform::PresentToWindowSurface(const std::vector<PixelRect>& changes) {
  std::vector<SDL_Rect> areas = CopyToWindowSurface(changes);
  if (areas.empty() ||
      SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size())) == 0) {
    return;
  }
  // The window was resized and SDL wants new pixels for it. The old ones
  // are freed as the new ones are made, so the picture is kept aside first.
  const Surface& old = BackingImage();
  Image picture{old.Width(), old.Height(), {}};
  picture.pixels.reserve(static_cast<std::size_t>(old.Width()) *
                         static_cast<std::size_t>(old.Height()));
  for (int y = 0; y < old.Height(); ++y) {
    const Color* row = old.Pixels() + static_cast<std::ptrdiff_t>(y) * old.Stride();
    picture.pixels.insert(picture.pixels.end(), row, row + old.Width());
  }
  windowSurface_ = SDL_GetWindowSurface(window_);
  if (!windowSurface_) Fail("get the window's pixels", "", SDL_GetError());
  CreateBackingImage(ImageForWindowSurface());
  Surface& renewed = BackingImage();
  renewed.DrawImage(0, 0, picture);
  renewed.MarkAllChanged();
  areas = CopyToWindowSurface(renewed.TakeChanges());
  if (!areas.empty() &&
      SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size())) != 0) {
    Fail("show the window's pixels", "", SDL_GetError());
  }
}

void SdlPlatform::PumpEvents() {
  PresentChanges();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        CloseAndEnd();
      case SDL_MOUSEBUTTONDOWN:
        DeliverClick();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) CloseAndEnd();
        // The screen lost its copy of the window: all of it goes again.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) BackingImage().MarkAllChanged();
        break;
      default:
        break;
    }
  }
  PresentChanges();
}

void SdlPlatform::RefreshWindow() { PresentChanges(); }

void SdlPlatform::StopWaitingForVerticalBlank() {
  // The window's own pixels never wait. A renderer that cannot turn vsync
  // off still shows every refresh, only later.
  if (renderer_) (void)SDL_RenderSetVSync(renderer_, 0);
}

void SdlPlatform::WaitForEvent(double seconds) {
  const int milliseconds = std::max(1, static_cast<int>(std::ceil(seconds * 1000.0)));
  // Only waits: the event stays queued for the next PumpEvents.
  (void)SDL_WaitEventTimeout(nullptr, milliseconds);
}

void SdlPlatform::EndProcess() {
  // Close the window, but leave SDL's video system to the end of the
  // process: shutting it down reads the replies of SDL's second X
  // connection, where a wake-up sent to the window just before it closed
  // comes back as an error that would end the program with status 1.
  CloseWindow();
  std::exit(EXIT_SUCCESS);
}

void SdlPlatform::ReportFailureAndEnd(const std::string& message) {
  std::fprintf(stderr, "tessara: %s\n", message.c_str());
  std::fflush(stderr);
  if (videoStarted_) {
    // SDL's own handlers would only queue a quit that nobody reads while
    // the box stands: SIGTERM and SIGINT must still end the program.
    std::signal(SIGTERM, EndWithTheMessageBox);
    std::signal(SIGINT, EndWithTheMessageBox);
    (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kWindowTitle, message.c_str(), window_);
  }
  std::exit(EXIT_FAILURE);
}

double SdlPlatform::SecondsSinceMidnight() { return LocalSecondsSinceMidnight(); }

std::string SdlPlatform::ProgramDirectory() {
  FileError error;
  const auto directory = ExecutableDirectory(&error);
  if (!directory) Fail(error.operation, "/proc/self/exe", error.reason);
  return *directory;
}

Image SdlPlatform::LoadPicture(const std::string& path) {
  std::string reason;
  auto picture = LoadPictureFile(path, reason);
  if (!picture) Fail("load the picture", path, reason);
  return std::move(*picture);
}

CoverageMask SdlPlatform::RenderText(const std::string& text, double points) {
  std::string file, reason;
  auto letters = font_.Render(text, points, file, reason);
  if (!letters) Fail("draw the caption with the font", file, reason);
  return std::move(*letters);
}

}  // namespace tessara
