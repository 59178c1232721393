#include "platform/sdl/x11_window_image.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/sdl/x11_handles.h"

namespace tessara {

namespace {

// Set by the error handler that watches the requests that can fail without
// it being the program's fault: attaching the memory and reading it back (a
// remote server has none of it to attach).
bool requestRefused = false;

int RecordRefusal(Display*, XErrorEvent*) {
  requestRefused = true;
  return 0;
}

// Makes the requests and waits for the server's answer; true where it
// refused none of them.
template <typename Requests>
bool ServerTakes(Display* display, Requests requests) {
  XSync(display, False);  // earlier errors still go to the usual handler
  requestRefused = false;
  auto* previousHandler = XSetErrorHandler(RecordRefusal);
  const bool sent = requests();
  XSync(display, False);
  XSetErrorHandler(previousHandler);
  return sent && !requestRefused;
}

// The backing image holds 0x00RRGGBB in the machine's own word order. SDL
// may give the window a DirectColor visual; it then installs a colour map
// that maps each channel to itself, so its pixels mean what TrueColor's do.
// A depth of 32 would carry the unused byte as alpha: a compositor would
// show the window see-through.
bool MatchesBackingImage(int depth, const Visual* visual, const XImage* image) {
  const bool machineIsLittleEndian = std::endian::native == std::endian::little;
  return depth == 24 && (visual->c_class == TrueColor || visual->c_class == DirectColor) &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
         visual->blue_mask == 0x0000ff && image->bits_per_pixel == 32 &&
         image->bytes_per_line % 4 == 0 && (image->byte_order == LSBFirst) == machineIsLittleEndian;
}

struct FreeMemory {
  void operator()(Color* pixels) const { std::free(pixels); }
};

// The kept line pixels go to Xlib as they are.
static_assert(sizeof(PixelPoint) == sizeof(XPoint) &&
              offsetof(PixelPoint, x) == offsetof(XPoint, x) &&
              offsetof(PixelPoint, y) == offsetof(XPoint, y) &&
              sizeof(PixelPoint::x) == sizeof(XPoint::x));

Color& LastPixel(XImage* image) {
  char* row = image->data + static_cast<std::ptrdiff_t>(image->height - 1) * image->bytes_per_line;
  return reinterpret_cast<Color*>(row)[image->width - 1];
}

}  // namespace

struct X11WindowImage::XResources {
  XResources() = default;
  XResources(const XResources&) = delete;
  XResources& operator=(const XResources&) = delete;
  ~XResources() {
    ReleaseImage();
    if (clippedGc) XFreeGC(display, clippedGc);
    if (plainGc) XFreeGC(display, plainGc);
  }

  // The image in shared memory that the server has attached and reads as
  // this program's own; false, with nothing of it left, where that fails.
  bool ShareMemory(Visual* visual, int depth, int width, int height);
  // The image in the program's memory, its pixels sent with each present.
  bool KeepPixelsHere(Visual* visual, int depth, int width, int height);
  // Whether the server, putting the shared image, reads this memory: it
  // finds the segment by its id in its own IPC namespace, where in another
  // one (a server outside the program's container) the same id may name
  // some other process's memory.
  bool ServerReadsSharedMemory();
  void ReleaseImage();

  Display* display = nullptr;
  Window window = 0;
  GC clippedGc = nullptr;  // clipped to the changed rectangles
  GC plainGc = nullptr;    // unclipped, in each run's colour
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  // The image's pixels where they are not shared. From calloc a large image
  // comes as fresh zeroed pages, which take memory only once touched: the
  // rows never drawn take none.
  std::unique_ptr<Color, FreeMemory> pixelsHere;
  std::vector<XRectangle> clip;
};

bool X11WindowImage::XResources::ShareMemory(Visual* visual, int depth, int width, int height) {
  image =
      XShmCreateImage(display, visual, static_cast<unsigned int>(depth), ZPixmap, nullptr, &segment,
                      static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  if (!image || !MatchesBackingImage(depth, visual, image)) {
    ReleaseImage();
    return false;
  }
  const std::size_t bytes =
      static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    ReleaseImage();
    return false;
  }
  void* memory = shmat(segment.shmid, nullptr, 0);
  // Marked for removal at once, so that it goes when both sides have let
  // go even where the program is killed; Linux still lets the server attach.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) {
    ReleaseImage();
    return false;
  }
  segment.shmaddr = static_cast<char*>(memory);
  segment.readOnly = True;
  image->data = segment.shmaddr;
  attached = ServerTakes(display, [this] { return XShmAttach(display, &segment) != 0; });
  if (!attached || !ServerReadsSharedMemory()) {
    ReleaseImage();
    return false;
  }
  return true;
}

bool X11WindowImage::XResources::ServerReadsSharedMemory() {
  // A mark in the last pixel, put into a pixmap and read back: the server
  // also refuses to put from a segment too small for the image.
  constexpr Color kMark = 0x00A5C3E1;
  Color& last = LastPixel(image);
  last = kMark;
  const Pixmap probe =
      XCreatePixmap(display, window, 1, 1, static_cast<unsigned int>(image->depth));
  GC probeGc = XCreateGC(display, probe, 0, nullptr);
  XImage* seen = nullptr;
  const bool answered = ServerTakes(display, [&] {
    XShmPutImage(display, probe, probeGc, image, image->width - 1, image->height - 1, 0, 0, 1, 1,
                 False);
    seen = XGetImage(display, probe, 0, 0, 1, 1, AllPlanes, ZPixmap);
    return seen != nullptr;
  });
  const bool same = answered && (XGetPixel(seen, 0, 0) & 0xffffff) == kMark;
  if (seen) XDestroyImage(seen);
  XFreeGC(display, probeGc);
  XFreePixmap(display, probe);
  last = 0;
  return same;
}

bool X11WindowImage::XResources::KeepPixelsHere(Visual* visual, int depth, int width, int height) {
  image = XCreateImage(display, visual, static_cast<unsigned int>(depth), ZPixmap, 0, nullptr,
                       static_cast<unsigned int>(width), static_cast<unsigned int>(height), 32, 0);
  if (!image || !MatchesBackingImage(depth, visual, image)) {
    ReleaseImage();
    return false;
  }
  pixelsHere.reset(static_cast<Color*>(std::calloc(
      static_cast<std::size_t>(image->bytes_per_line / 4) * static_cast<std::size_t>(height),
      sizeof(Color))));
  if (!pixelsHere) {
    ReleaseImage();
    return false;
  }
  image->data = reinterpret_cast<char*>(pixelsHere.get());
  return true;
}

void X11WindowImage::XResources::ReleaseImage() {
  if (attached) {
    XShmDetach(display, &segment);
    // The server lets go of the memory before it is unmapped here.
    XSync(display, False);
    attached = false;
  }
  if (segment.shmaddr) {
    shmdt(segment.shmaddr);
    segment.shmaddr = nullptr;
  }
  if (image) {
    image->data = nullptr;  // not the image's to free
    XDestroyImage(image);
    image = nullptr;
  }
  segment = {};
  pixelsHere.reset();
}

std::unique_ptr<X11WindowImage> X11WindowImage::Create(SDL_Window* window, int width, int height) {
  const X11Handles handles = X11HandlesOf(window);
  if (width <= 0 || height <= 0 || !handles.display) return nullptr;
  auto x = std::make_unique<XResources>();
  x->display = handles.display;
  x->window = handles.window;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x->display, x->window, &attributes)) return nullptr;
  const bool shared = XShmQueryExtension(x->display) &&
                      x->ShareMemory(attributes.visual, attributes.depth, width, height);
  if (!shared && !x->KeepPixelsHere(attributes.visual, attributes.depth, width, height)) {
    return nullptr;
  }

  XGCValues values{};
  values.graphics_exposures = False;
  x->clippedGc = XCreateGC(x->display, x->window, GCGraphicsExposures, &values);
  x->plainGc = XCreateGC(x->display, x->window, GCGraphicsExposures, &values);
  if (!x->clippedGc || !x->plainGc) return nullptr;
  return std::unique_ptr<X11WindowImage>(new X11WindowImage(std::move(x), width, height));
}

std::unique_ptr<Surface> X11WindowImage::MakeSurface() {
  // Black, as the window: the memory comes zeroed, and is left untouched
  // where nothing is drawn. The screen shows the window's black already, or
  // everything is marked for it where that is not so.
  auto surface = std::make_unique<Surface>(
      reinterpret_cast<Color*>(x_->image->data), width_, height_,
      x_->image->bytes_per_line / static_cast<int>(sizeof(Color)), /*startsBlack=*/true);
  surface->StartKeepingLinePixels();
  return surface;
}

void X11WindowImage::Put(const LinePixels& lines, const std::vector<PixelRect>& changes) {
  if (lines.Empty() && changes.empty()) return;
  Display* display = x_->display;
  // A line's few pixels cost the server far less to set than the tiles
  // around them cost to copy. They go in drawing order, before the
  // rectangles, which show the final state of their area.
  for (std::size_t run = 0; run < lines.runs.size(); ++run) {
    const std::size_t first = lines.runs[run].first;
    const std::size_t end =
        run + 1 < lines.runs.size() ? lines.runs[run + 1].first : lines.points.size();
    XSetForeground(display, x_->plainGc, lines.runs[run].color);
    // Xlib only copies the points into its request, byte for byte.
    XDrawPoints(display, x_->window, x_->plainGc,
                const_cast<XPoint*>(reinterpret_cast<const XPoint*>(&lines.points[first])),
                static_cast<int>(end - first), CoordModeOrigin);
  }
  if (PutRectangles(changes)) {
    // The program draws into the same memory next: the server must have
    // read it by then.
    XSync(display, False);
  } else {
    // Points and sent pixels are copies: nothing to wait for.
    XFlush(display);
  }
  // Either way Xlib has just read whatever the server had sent.
  justRead_ = true;
}

bool X11WindowImage::PutRectangles(const std::vector<PixelRect>& changes) {
  std::vector<XRectangle>& clip = x_->clip;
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
  if (clip.empty()) return false;
  Display* display = x_->display;
  if (!x_->attached) {
    // Sent pixels cross the connection: only those of the changes.
    for (const XRectangle& area : clip) {
      XPutImage(display, x_->window, x_->plainGc, x_->image, area.x, area.y, area.x, area.y,
                area.width, area.height);
    }
    return false;
  }
  // Shared, one request for the box around every change, clipped to them.
  XSetClipRectangles(display, x_->clippedGc, 0, 0, clip.data(), static_cast<int>(clip.size()),
                     Unsorted);
  XShmPutImage(display, x_->window, x_->clippedGc, x_->image, left, top, left, top,
               static_cast<unsigned int>(right - left), static_cast<unsigned int>(bottom - top),
               False);
  return true;
}

bool X11WindowImage::NothingToRead() {
  // Xlib reads what has come whenever it flushes or waits for an answer,
  // so right after a Put an event is in its queue already; later one may
  // still be on the socket.
  const bool justRead = justRead_;
  justRead_ = false;
  if (XQLength(x_->display) != 0) return false;
  if (justRead) return true;
  pollfd connection{ConnectionNumber(x_->display), POLLIN, 0};
  return poll(&connection, 1, 0) == 0;
}

X11WindowImage::~X11WindowImage() = default;

X11WindowImage::X11WindowImage(std::unique_ptr<XResources> x, int width, int height)
    : x_(std::move(x)), width_(width), height_(height) {}

std::expected<std::unique_ptr<Surface>, std::string> X11ImageRoute::MakeImage() {
  image_.reset();
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  image_ = X11WindowImage::Create(window_, width, height);
  if (!image_) return std::unexpected(std::string());
  return image_->MakeSurface();
}

bool X11ImageRoute::Present(const Surface&, const LinePixels& lines,
                            const std::vector<PixelRect>& changes) {
  image_->Put(lines, changes);
  return true;
}

bool X11ImageRoute::SizeChanged() {
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  return width != image_->Width() || height != image_->Height();
}

}  // namespace tessara
