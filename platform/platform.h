// What the program needs of the window system, the clock, the random source
// and the file system. The drawing operations are the program's own and work
// on the backing image the same way on every platform; a platform supplies
// the window, presenting, events, pictures, glyphs, time and randomness.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/surface.h"

namespace tessara {

enum class RasterOperation { SRCCOPY };

class Platform {
 public:
  virtual ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- Drawing into the backing image -----------------------------------
  // None of these touch the screen; PumpEvents and RefreshWindow do.

  // The picture as the window shows it, owned by the platform's way to the
  // screen together with the pixels it may be laid over.
  virtual Surface& BackingImage() = 0;
  // Black everywhere; the drawing position goes back to (0,0).
  void ClearSurface();
  // Each of these leaves the drawing position at (x2,y2).
  void DrawLine(int x1, int y1, int x2, int y2, Color color);
  void DrawBox(int x1, int y1, int x2, int y2, Color color);
  void FillBox(int x1, int y1, int x2, int y2, Color color);
  // Text in the window's bold face with its top-left at the drawing position.
  void DrawText(const std::string& text);
  void SetFontSize(double points) { fontPoints_ = points; }
  void SetTextColor(Color color) { textColor_ = color; }
  void SetDrawingPosition(int x, int y) {
    drawingX_ = x;
    drawingY_ = y;
  }
  // The settings DrawText uses now.
  double FontSize() const { return fontPoints_; }
  Color TextColor() const { return textColor_; }
  int DrawingX() const { return drawingX_; }
  int DrawingY() const { return drawingY_; }
  // Loads a picture file and draws it opaque at (0,0) at its own size.
  void SetBackgroundPicture(const std::string& path);
  // Block copy within the backing image. Returns whether anything was copied.
  bool BitBlt(int x, int y, int width, int height, int sourceX, int sourceY,
              RasterOperation operation);

  // --- The window ------------------------------------------------------

  // Shows the window black over the whole screen and creates the backing
  // image of its size. Processes no event.
  virtual void ShowWindow() = 0;
  virtual void SetWindowIcon(const std::string& path) = 0;
  // Shows what changed since the last present at the display's next
  // refresh, so that the picture changes once a refresh and no faster; then
  // handles every pending event: a mouse press runs the click handler in
  // here, a close request ends the program.
  void PumpEvents();
  // Shows what changed at once, without waiting for the display; handles
  // no event.
  void RefreshWindow();
  // Sleeps until an event is pending or `seconds` have passed.
  virtual void WaitForEvent(double seconds) = 0;
  void SetClickHandler(std::function<void()> handler) { clickHandler_ = std::move(handler); }
  // Closes the window and ends the process with status 0.
  [[noreturn]] void CloseAndEnd();
  // Tells the user what failed (on standard error and, with a display, in a
  // message box) and ends the process with a non-zero status. `file` may be
  // empty. Control characters of `file` and `reason` show as \xNN, a line
  // break among them.
  [[noreturn]] void Fail(const std::string& operation, const std::string& file,
                         const std::string& reason);
  // From here on, running out of memory ends the program through Fail with
  // "out of memory". Memory set aside now is given back for telling it; run
  // out again while telling it, the program says so on standard error
  // without allocating and ends.
  void FailWhenOutOfMemory();

  // --- Clock, random source and files -------------------------------------

  // Local time of day in seconds, with a fraction; restarts from 0 at midnight.
  virtual double SecondsSinceMidnight() = 0;
  virtual void SeedRandom(float seed) = 0;
  // Uniform in [0, 1).
  virtual double RandomFraction() = 0;
  // The directory that holds the program's executable, as the system names it.
  virtual std::string ProgramDirectory() = 0;
  // Creates the file or opens it without truncating, writes `bytes` from its
  // first byte on and closes it; any failure ends the program through Fail.
  void WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> bytes);

 protected:
  Platform() = default;
  void DeliverClick() {
    if (clickHandler_) clickHandler_();
  }
  // Reads a picture file; failures end the program through Fail. Every
  // window system reads them the same way (LoadPictureFile).
  virtual Image LoadPicture(const std::string& path) {
    return LoadPictureOrFail("load the picture", path);
  }
  // The picture file read by LoadPictureFile; a failure ends the program
  // through Fail, saying it could not do `operation`.
  Image LoadPictureOrFail(const std::string& operation, const std::string& path);
  // Renders text in the window's bold face; failures end the program.
  virtual CoverageMask RenderText(const std::string& text, double points) = 0;
  enum class PresentTiming { kAtNextRefresh, kAtOnce };
  // Brings the screen up to date with the backing image; where nothing
  // changed it neither waits nor presents.
  void PresentChanges(PresentTiming timing);
  // Puts the changed rectangles of the backing image on the screen, at the
  // display's next refresh or at once. A platform running unpaced shows
  // both at once.
  virtual void Present(const std::vector<PixelRect>& changes, PresentTiming timing) = 0;

  // What PumpEvents hands on of the window system's events.
  enum class WindowEvent { kNone, kClick, kCloseRequest };
  // Whether there may be events to read, asked once a pump before the
  // first NextEvent; a platform may spare the reading where it knows there
  // are none.
  virtual bool EventsMayBeWaiting() { return true; }
  // The next pending event that is the program's business, handling the
  // others (a window shown anew, a new size) itself; kNone once none is
  // left.
  virtual WindowEvent NextEvent() = 0;
  // Called after every RefreshWindow.
  virtual void Refreshed() {}
  // Neither may return; CloseAndEnd and Fail stop the program if one does.
  virtual void EndProcess() = 0;
  virtual void ReportFailureAndEnd(const std::string& message) = 0;

 private:
  std::function<void()> clickHandler_;
  double fontPoints_ = 8.25;
  Color textColor_ = 0;
  int drawingX_ = 0;
  int drawingY_ = 0;
};

}  // namespace tessara
