#include "platform/sdl/x11_shared_image.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstddef>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

namespace tessara {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

// Set by the error handler that watches the one request that can fail
// without it being the program's fault: attaching the memory (a remote
// server has none of it to attach).
bool attachRefused = false;

int RecordAttachError(Display*, XErrorEvent*) {
  attachRefused = true;
  return 0;
}

// The backing image holds 0x00RRGGBB in the machine's own word order. SDL
// may give the window a DirectColor visual; it then installs a colour map
// that maps each channel to itself, so its pixels mean what TrueColor's do.
bool MatchesBackingImage(const Visual* visual, const XImage* image) {
  const bool machineIsLittleEndian = [] {
    const unsigned int one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
  }();
  return (visual->c_class == TrueColor || visual->c_class == DirectColor) &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
         visual->blue_mask == 0x0000ff && image->bits_per_pixel == 32 &&
         image->bytes_per_line % 4 == 0 && (image->byte_order == LSBFirst) == machineIsLittleEndian;
}

}  // namespace

struct X11SharedImage::Parts {
  Parts() = default;
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() {
    if (attached) {
      XShmDetach(display, &segment);
      // The server lets go of the memory before it is unmapped here.
      XSync(display, False);
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    if (image) {
      image->data = nullptr;  // the shared memory, gone above
      XDestroyImage(image);
    }
    if (gc) XFreeGC(display, gc);
    if (pointsGc) XFreeGC(display, pointsGc);
  }

  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;        // clipped to the changed rectangles
  GC pointsGc = nullptr;  // unclipped, in each run's colour
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  std::vector<XRectangle> clip;
  std::vector<XPoint> points;
};

std::unique_ptr<X11SharedImage> X11SharedImage::Create(SDL_Window* window, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (width <= 0 || height <= 0 || !SDL_GetWindowWMInfo(window, &info) ||
      info.subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  auto parts = std::make_unique<Parts>();
  parts->display = info.info.x11.display;
  parts->window = info.info.x11.window;
  Display* display = parts->display;
  if (!XShmQueryExtension(display)) return nullptr;

  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, parts->window, &attributes)) return nullptr;
  parts->image = XShmCreateImage(
      display, attributes.visual, static_cast<unsigned int>(attributes.depth), ZPixmap, nullptr,
      &parts->segment, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  if (!parts->image || !MatchesBackingImage(attributes.visual, parts->image)) return nullptr;

  const std::size_t bytes =
      static_cast<std::size_t>(parts->image->bytes_per_line) * static_cast<std::size_t>(height);
  parts->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (parts->segment.shmid < 0) return nullptr;
  void* memory = shmat(parts->segment.shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(parts->segment.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  parts->segment.shmaddr = static_cast<char*>(memory);
  parts->image->data = parts->segment.shmaddr;
  parts->segment.readOnly = False;

  XSync(display, False);
  attachRefused = false;
  auto* previousHandler = XSetErrorHandler(RecordAttachError);
  const bool sent = XShmAttach(display, &parts->segment);
  XSync(display, False);
  XSetErrorHandler(previousHandler);
  // Marked for removal now: it goes when both sides have let go, even
  // where the program is killed.
  shmctl(parts->segment.shmid, IPC_RMID, nullptr);
  if (!sent || attachRefused) return nullptr;
  parts->attached = true;

  XGCValues values{};
  values.graphics_exposures = False;
  parts->gc = XCreateGC(display, parts->window, GCGraphicsExposures, &values);
  parts->pointsGc = XCreateGC(display, parts->window, GCGraphicsExposures, &values);
  if (!parts->gc || !parts->pointsGc) return nullptr;
  return std::unique_ptr<X11SharedImage>(new X11SharedImage(std::move(parts), width, height));
}

std::unique_ptr<Surface> X11SharedImage::MakeSurface() {
  auto surface =
      std::make_unique<Surface>(reinterpret_cast<Color*>(parts_->image->data), width_, height_,
                                parts_->image->bytes_per_line / static_cast<int>(sizeof(Color)));
  // The memory starts undefined and the window black. The fill needs no
  // present: the screen shows the window's black already, or everything is
  // marked for it where that is not so.
  surface->Fill(0);
  surface->TakeChanges();
  surface->KeepLinePixels();
  return surface;
}

void X11SharedImage::Put(const LinePixels& lines, const std::vector<PixelRect>& changes) {
  if (lines.Empty() && changes.empty()) return;
  Display* display = parts_->display;
  // A line's few pixels cost the server far less to set than the tiles
  // around them cost to copy. They go in drawing order, before the
  // rectangles, which show the final state of their area.
  for (std::size_t run = 0; run < lines.runs.size(); ++run) {
    const std::size_t first = lines.runs[run].first;
    const std::size_t end =
        run + 1 < lines.runs.size() ? lines.runs[run + 1].first : lines.points.size();
    parts_->points.resize(end - first);
    for (std::size_t i = first; i < end; ++i) {
      parts_->points[i - first] = XPoint{lines.points[i].x, lines.points[i].y};
    }
    XSetForeground(display, parts_->pointsGc, lines.runs[run].color);
    XDrawPoints(display, parts_->window, parts_->pointsGc, parts_->points.data(),
                static_cast<int>(parts_->points.size()), CoordModeOrigin);
  }
  PutRectangles(changes);
  // The program draws into the same memory next: the server must have read
  // it by then.
  XSync(display, False);
  answered_ = true;
}

void X11SharedImage::PutRectangles(const std::vector<PixelRect>& changes) {
  // One request for the box around every change, clipped to the changes.
  std::vector<XRectangle>& clip = parts_->clip;
  clip.clear();
  int left = width_, top = height_, right = 0, bottom = 0;
  for (const PixelRect& changed : changes) {
    const int width = std::min(changed.width, width_ - changed.x);
    const int height = std::min(changed.height, height_ - changed.y);
    if (width <= 0 || height <= 0) continue;
    clip.push_back(XRectangle{static_cast<short>(changed.x), static_cast<short>(changed.y),
                              static_cast<unsigned short>(width),
                              static_cast<unsigned short>(height)});
    left = std::min(left, changed.x);
    top = std::min(top, changed.y);
    right = std::max(right, changed.x + width);
    bottom = std::max(bottom, changed.y + height);
  }
  if (clip.empty()) return;
  Display* display = parts_->display;
  XSetClipRectangles(display, parts_->gc, 0, 0, clip.data(), static_cast<int>(clip.size()),
                     Unsorted);
  XShmPutImage(display, parts_->window, parts_->gc, parts_->image, left, top, left, top,
               static_cast<unsigned int>(right - left), static_cast<unsigned int>(bottom - top),
               False);
}

bool X11SharedImage::QuietSinceLastPut() {
  // The answer came after everything the server sent before it, so an
  // empty queue now means nothing had come.
  const bool quiet = answered_ && XQLength(parts_->display) == 0;
  answered_ = false;
  return quiet;
}

X11SharedImage::~X11SharedImage() = default;

#else  // no X11 in this SDL: SDL's own window pixels are used instead

struct X11SharedImage::Parts {};

std::unique_ptr<X11SharedImage> X11SharedImage::Create(SDL_Window*, int, int) { return nullptr; }
std::unique_ptr<Surface> X11SharedImage::MakeSurface() { return nullptr; }
void X11SharedImage::Put(const LinePixels&, const std::vector<PixelRect>&) {}
void X11SharedImage::PutRectangles(const std::vector<PixelRect>&) {}
bool X11SharedImage::QuietSinceLastPut() { return false; }
X11SharedImage::~X11SharedImage() = default;

#endif

X11SharedImage::X11SharedImage(std::unique_ptr<Parts> parts, int width, int height)
    : parts_(std::move(parts)), width_(width), height_(height) {}

}  // namespace tessara
