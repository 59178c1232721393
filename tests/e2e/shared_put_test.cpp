// What reaches the X server from the program's own image: a put from shared
// memory is finished with before the program draws into that memory again.
// Another client holds the server while the put is made, so the server can
// read the memory only once it lets go; had the put returned before the
// server was done with it, the drawing made next would show instead.
// GoogleTest first: Xlib's None and Bool macros break it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "x_display.h"
// clang-format off
#include "platform/x11/x11_window_pixels.h"
#include <X11/Xutil.h>
// clang-format on

namespace tessara {
namespace {

constexpr Color kPut = 0xFF0000;
constexpr Color kDrawnAfter = 0x00FF00;

unsigned long PixelAt(Display* display, Window window, int x, int y) {
  XImage* seen = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!seen) return ~0ul;
  const unsigned long pixel = XGetPixel(seen, 0, 0) & 0xFFFFFF;
  XDestroyImage(seen);
  return pixel;
}

TEST(SharedImagePut, IsFinishedWithBeforeTheImageIsDrawnIntoAgain) {
  e2e::XvfbServer xvfb;
  ASSERT_EQ(xvfb.Start(128, 96), "");
  Display* program = XOpenDisplay(xvfb.Name().c_str());
  Display* other = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_TRUE(program && other);
  const int screen = DefaultScreen(program);
  const Window window =
      XCreateSimpleWindow(program, RootWindow(program, screen), 0, 0, 128, 96, 0, 0, 0);
  XMapWindow(program, window);
  XSync(program, False);
  auto pixels = X11WindowPixels::Create(program, window, DefaultVisual(program, screen),
                                        DefaultDepth(program, screen), 128, 96);
  ASSERT_TRUE(pixels.has_value());
  ASSERT_TRUE((*pixels)->Shared()) << "this server should read the program's memory";
  Surface& image = (*pixels)->BackingImage();

  // The put waits for the server, which waits for the other client.
  image.FillBox(10, 10, 60, 60, kPut);
  const std::vector<PixelRect> changes = image.TakeChanges();
  XGrabServer(other);
  XSync(other, False);
  std::thread letGo([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XUngrabServer(other);
    XFlush(other);
  });
  (*pixels)->Put(LinePixels{}, changes);
  image.FillBox(10, 10, 60, 60, kDrawnAfter);
  letGo.join();

  EXPECT_EQ(PixelAt(other, window, 30, 30), kPut) << "the server read the memory after the put";
  EXPECT_EQ(PixelAt(other, window, 5, 5), 0u) << "outside the put";
  pixels->reset();
  XCloseDisplay(other);
  XCloseDisplay(program);
}

}  // namespace
}  // namespace tessara
