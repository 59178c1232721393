#include "platform/x11/x11_window_pixels.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/x11/x11_errors.h"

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

// The image's pixels as the server expects them: its byte order must be
// the machine's, as the conversion writes whole words.
bool MatchesFormat(const XImage* image, const PixelFormat& format) {
  const bool machineIsLittleEndian = std::endian::native == std::endian::little;
  return image->bits_per_pixel == format.BytesPerPixel() * 8 &&
         image->bytes_per_line % format.BytesPerPixel() == 0 &&
         (image->byte_order == LSBFirst) == machineIsLittleEndian;
}

struct FreeMemory {
  void operator()(void* pixels) const { std::free(pixels); }
};

// The kept line pixels go to Xlib as they are.
static_assert(sizeof(PixelPoint) == sizeof(XPoint) &&
              offsetof(PixelPoint, x) == offsetof(XPoint, x) &&
              offsetof(PixelPoint, y) == offsetof(XPoint, y) &&
              sizeof(PixelPoint::x) == sizeof(XPoint::x));

char* PixelAddress(XImage* image, int x, int y) {
  return image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line +
         static_cast<std::ptrdiff_t>(x) * (image->bits_per_pixel / 8);
}

}  // namespace

struct X11WindowPixels::XResources {
  XResources(Display* d, Window w, const PixelFormat& f) : display(d), window(w), format(f) {}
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
  // Waits for the server's word that it has finished reading the shared
  // image for the put just made.
  void AwaitCompletion();
  void ReleaseImage();

  Display* display;
  Window window;
  PixelFormat format;
  GC clippedGc = nullptr;  // clipped to the changed rectangles
  GC plainGc = nullptr;    // unclipped, in each run's colour
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  int completionEvent = 0;
  bool outOfMemory = false;  // where KeepPixelsHere failed for want of it
  // The image's pixels where they are not shared. From calloc a large image
  // comes as fresh zeroed pages, which take memory only once touched: the
  // rows never drawn take none.
  std::unique_ptr<void, FreeMemory> pixelsHere;
  // The backing image's own pixels, where they are not the server's layout.
  std::unique_ptr<void, FreeMemory> backingPixels;
  std::vector<XRectangle> clip;
  int left = 0, top = 0, right = 0, bottom = 0;  // the box around clip
};

bool X11WindowPixels::XResources::ShareMemory(Visual* visual, int depth, int width, int height) {
  image =
      XShmCreateImage(display, visual, static_cast<unsigned int>(depth), ZPixmap, nullptr, &segment,
                      static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  if (!image || !MatchesFormat(image, format)) {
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
  completionEvent = XShmGetEventBase(display) + ShmCompletion;
  return true;
}

bool X11WindowPixels::XResources::ServerReadsSharedMemory() {
  // A mark in the last pixel, put into a pixmap and read back: the server
  // also refuses to put from a segment too small for the image.
  const unsigned long mark = format.PixelOf(0x00A5C3E1);
  char* last = PixelAddress(image, image->width - 1, image->height - 1);
  XPutPixel(image, image->width - 1, image->height - 1, mark);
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
  const unsigned long planes = (1ul << image->depth) - 1;
  const bool same = answered && (XGetPixel(seen, 0, 0) & planes) == (mark & planes);
  if (seen) XDestroyImage(seen);
  XFreeGC(display, probeGc);
  XFreePixmap(display, probe);
  std::fill(last, last + image->bits_per_pixel / 8, 0);
  return same;
}

bool X11WindowPixels::XResources::KeepPixelsHere(Visual* visual, int depth, int width, int height) {
  image = XCreateImage(display, visual, static_cast<unsigned int>(depth), ZPixmap, 0, nullptr,
                       static_cast<unsigned int>(width), static_cast<unsigned int>(height),
                       format.BytesPerPixel() * 8, 0);
  if (!image || !MatchesFormat(image, format)) {
    outOfMemory = !image;
    ReleaseImage();
    return false;
  }
  pixelsHere.reset(std::calloc(static_cast<std::size_t>(image->bytes_per_line),
                               static_cast<std::size_t>(height)));
  if (!pixelsHere) {
    outOfMemory = true;
    ReleaseImage();
    return false;
  }
  image->data = static_cast<char*>(pixelsHere.get());
  return true;
}

void X11WindowPixels::XResources::AwaitCompletion() {
  // The X servers there are send it as they finish the request, before the
  // answer to the next one, so after the sync it is normally queued
  // already. One that finishes later is waited for, a while at most; a
  // window destroyed meanwhile gets an error instead.
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  XEvent event;
  while (!XCheckTypedWindowEvent(display, window, completionEvent, &event)) {
    if (X11WindowGone() || std::chrono::steady_clock::now() > deadline) return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 5);
    XEventsQueued(display, QueuedAfterReading);
  }
}

void X11WindowPixels::XResources::ReleaseImage() {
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

std::expected<std::unique_ptr<X11WindowPixels>, X11WindowPixels::Refusal> X11WindowPixels::Create(
    Display* display, Window window, Visual* visual, int depth, int width, int height) {
  const auto refused = [](Refusal why) { return std::unexpected(why); };
  if (!display || width <= 0 || height <= 0 || visual->c_class != TrueColor) {
    return refused(Refusal::kUnknownVisual);
  }
  // The pixel size the server uses at this depth.
  int bitsPerPixel = 0, count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth) bitsPerPixel = formats[i].bits_per_pixel;
    }
    XFree(formats);
  }
  const PixelFormat format(static_cast<std::uint32_t>(visual->red_mask),
                           static_cast<std::uint32_t>(visual->green_mask),
                           static_cast<std::uint32_t>(visual->blue_mask), bitsPerPixel);
  if (!format.Valid()) return refused(Refusal::kUnknownVisual);

  auto x = std::make_unique<XResources>(display, window, format);
  // Rows a whole number of pages apart: the picture's part of a row (the
  // 640 pixels of the area) then takes the pages under it alone, where with
  // rows packed the pages of every row it touches would hold the rows'
  // undrawn rest too. The pixels past the window's width are never drawn
  // nor sent, and take no memory.
  const int pixelsPerPage = static_cast<int>(sysconf(_SC_PAGESIZE)) / format.BytesPerPixel();
  const int rowWidth =
      pixelsPerPage > 0 ? (width + pixelsPerPage - 1) / pixelsPerPage * pixelsPerPage : width;
  const bool shared =
      XShmQueryExtension(display) && x->ShareMemory(visual, depth, rowWidth, height);
  // An image the server's format does not fit was refused before any
  // memory was asked for.
  if (!shared && !x->KeepPixelsHere(visual, depth, rowWidth, height)) {
    return refused(x->outOfMemory ? Refusal::kNoMemory : Refusal::kUnknownVisual);
  }

  XGCValues values{};
  values.graphics_exposures = False;
  x->clippedGc = XCreateGC(display, window, GCGraphicsExposures, &values);
  x->plainGc = XCreateGC(display, window, GCGraphicsExposures, &values);
  if (!x->clippedGc || !x->plainGc) return refused(Refusal::kNoMemory);

  // Black, as the window: the memory comes zeroed, and is left untouched
  // where nothing is drawn. The X server paints the window's black itself.
  std::unique_ptr<Surface> surface;
  if (format.IsBackingLayout()) {
    surface = std::make_unique<Surface>(reinterpret_cast<Color*>(x->image->data), width, height,
                                        x->image->bytes_per_line / static_cast<int>(sizeof(Color)),
                                        /*startsBlack=*/true);
  } else {
    // A whole number of pages a row, as above.
    const int pixelsPerPageHere = static_cast<int>(sysconf(_SC_PAGESIZE) / sizeof(Color));
    const int backingRow = (width + pixelsPerPageHere - 1) / pixelsPerPageHere * pixelsPerPageHere;
    x->backingPixels.reset(std::calloc(
        static_cast<std::size_t>(backingRow) * static_cast<std::size_t>(height), sizeof(Color)));
    if (!x->backingPixels) return refused(Refusal::kNoMemory);
    surface = std::make_unique<Surface>(static_cast<Color*>(x->backingPixels.get()), width, height,
                                        backingRow, /*startsBlack=*/true);
  }
  surface->StartKeepingLinePixels();
  auto made = std::unique_ptr<X11WindowPixels>(new X11WindowPixels(std::move(x), width, height));
  made->surface_ = std::move(surface);
  return made;
}

const PixelFormat& X11WindowPixels::Format() const { return x_->format; }

bool X11WindowPixels::Shared() const { return x_->attached; }

void X11WindowPixels::Put(const LinePixels& lines, const std::vector<PixelRect>& changes) {
  if (lines.Empty() && changes.empty()) return;
  Display* display = x_->display;
  // A line's few pixels cost the server far less to set than the tiles
  // around them cost to copy. They go in drawing order, before the
  // rectangles, which show the final state of their area.
  for (std::size_t run = 0; run < lines.runs.size(); ++run) {
    const std::size_t first = lines.runs[run].first;
    const std::size_t end =
        run + 1 < lines.runs.size() ? lines.runs[run + 1].first : lines.points.size();
    XSetForeground(display, x_->plainGc, x_->format.PixelOf(lines.runs[run].color));
    // Xlib only copies the points into its request, byte for byte.
    XDrawPoints(display, x_->window, x_->plainGc,
                const_cast<XPoint*>(reinterpret_cast<const XPoint*>(&lines.points[first])),
                static_cast<int>(end - first), CoordModeOrigin);
  }
  if (ClipChanges(changes)) {
    ConvertChanges();
    if (PutRectangles()) {
      justRead_ = true;
      return;
    }
  }
  // Points and sent pixels are copies: nothing to wait for.
  XFlush(display);
  // Xlib has just read whatever the server had sent.
  justRead_ = true;
}

bool X11WindowPixels::ClipChanges(const std::vector<PixelRect>& changes) {
  std::vector<XRectangle>& clip = x_->clip;
  clip.clear();
  int left = width_, top = height_, right = 0, bottom = 0;
  for (const PixelRect& changed : changes) {
    const int x = std::max(changed.x, 0), y = std::max(changed.y, 0);
    const int width = std::min(changed.x + changed.width, width_) - x;
    const int height = std::min(changed.y + changed.height, height_) - y;
    if (width <= 0 || height <= 0) continue;
    clip.push_back(XRectangle{static_cast<short>(x), static_cast<short>(y),
                              static_cast<unsigned short>(width),
                              static_cast<unsigned short>(height)});
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + width);
    bottom = std::max(bottom, y + height);
  }
  x_->left = left;
  x_->top = top;
  x_->right = right;
  x_->bottom = bottom;
  return !clip.empty();
}

void X11WindowPixels::ConvertChanges() {
  if (x_->format.IsBackingLayout()) return;
  const Color* pixels = surface_->Pixels();
  const int stride = surface_->Stride();
  for (const XRectangle& area : x_->clip) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      ConvertRow(x_->format, pixels + static_cast<std::ptrdiff_t>(y) * stride + area.x, area.width,
                 PixelAddress(x_->image, area.x, y));
    }
  }
}

bool X11WindowPixels::PutRectangles() {
  Display* display = x_->display;
  if (!x_->attached) {
    // Sent pixels cross the connection: only those of the changes.
    for (const XRectangle& area : x_->clip) {
      XPutImage(display, x_->window, x_->plainGc, x_->image, area.x, area.y, area.x, area.y,
                area.width, area.height);
    }
    return false;
  }
  // Shared, one request for the box around every change, clipped to them.
  std::vector<XRectangle>& clip = x_->clip;
  XSetClipRectangles(display, x_->clippedGc, 0, 0, clip.data(), static_cast<int>(clip.size()),
                     Unsorted);
  XShmPutImage(display, x_->window, x_->clippedGc, x_->image, x_->left, x_->top, x_->left, x_->top,
               static_cast<unsigned int>(x_->right - x_->left),
               static_cast<unsigned int>(x_->bottom - x_->top), True);
  // The program draws into the same memory next: the server must have
  // finished reading it by then.
  x_->AwaitCompletion();
  return true;
}

bool X11WindowPixels::NothingToRead() {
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

X11WindowPixels::~X11WindowPixels() {
  surface_.reset();
  x_.reset();
}

X11WindowPixels::X11WindowPixels(std::unique_ptr<XResources> x, int width, int height)
    : x_(std::move(x)), width_(width), height_(height) {}

}  // namespace tessara
