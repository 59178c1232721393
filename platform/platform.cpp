/*
 * Holds the drawing, event and failure steps that platforms share, and leaves to virtual functions
 * what depends on the window. Drawing goes into the backing image; PresentChanges later hands the
 * areas that changed to Present. Failures end in Fail, which does not return, and callers rely on
 * that.
 */
#include "platform/platform.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/files.h"
#include "platform/icon_file.h"
#include "platform/text_wrap.h"

namespace tessara {

void Platform::ClearSurface() {
  BackingImage().Fill(0);
  SetDrawingPosition(0, 0);
}

// Like the boxes below, leaves the drawing position at the second point given.
void Platform::DrawLine(int x1, int y1, int x2, int y2, Color color) {
  BackingImage().DrawLine(x1, y1, x2, y2, color);
  SetDrawingPosition(x2, y2);
}

void Platform::DrawBox(int x1, int y1, int x2, int y2, Color color) {
  BackingImage().DrawBox(x1, y1, x2, y2, color);
  SetDrawingPosition(x2, y2);
}

void Platform::FillBox(int x1, int y1, int x2, int y2, Color color) {
  BackingImage().FillBox(x1, y1, x2, y2, color);
  SetDrawingPosition(x2, y2);
}

// The drawing position is the text's top-left corner and, unlike with lines and boxes, is not set
// anew afterwards.
void Platform::DrawText(const std::string& text) {
  const CoverageMask letters = RenderText(text, fontPoints_);
  // The background shows between the letters.
  BackingImage().BlendMask(drawingX_, drawingY_, letters, textColor_);
}

void Platform::SetBackgroundPicture(const std::string& path) {
  BackingImage().DrawImage(0, 0, LoadPicture(path));
}

bool Platform::BitBlt(int x, int y, int width, int height, int sourceX, int sourceY,
                      RasterOperation operation) {
  switch (operation) {
    case RasterOperation::SRCCOPY:
      return BackingImage().CopyBlock(x, y, width, height, sourceX, sourceY);
  }
  // An operation without a case above copies nothing and gives false.
  return false;
}

void Platform::PresentChanges(PresentTiming timing) {
  Surface& image = BackingImage();
  // An unchanged image asks for no present, and so for no wait for the display's refresh either.
  if (!image.HasChanges()) return;
  Present(image.TakeChanges(), timing);
}

// Shows what was drawn before handling events, then takes events until none is left. The break
// after a click leaves the switch, not the loop, so several waiting clicks are delivered in one
// pump.
void Platform::PumpEvents() {
  PresentChanges(PresentTiming::kAtNextRefresh);
  if (!EventsMayBeWaiting()) return;
  for (;;) {
    switch (NextEvent()) {
      case WindowEvent::kNone:
        // What the events made the screen lose (a window shown anew, a new
        // size) goes again at once.
        PresentChanges(PresentTiming::kAtOnce);
        return;
      case WindowEvent::kClick:
        DeliverClick();
        break;
      case WindowEvent::kCloseRequest:
        CloseAndEnd();
    }
  }
}

void Platform::RefreshWindow() {
  PresentChanges(PresentTiming::kAtOnce);
  Refreshed();
}

void Platform::CloseAndEnd() {
  EndProcess();
  // Reached if EndProcess returns; callers may count on control not coming back.
  std::abort();
}

// With "load the picture", "a.ico" and "is not a regular file" the message reads: Tessara cannot
// load the picture "a.ico": is not a regular file. An empty file name drops the quoted part.
void Platform::Fail(const std::string& operation, const std::string& file,
                    const std::string& reason) {
  // Shown the same on standard error, in the box and on the window.
  // A file's name and a reason from outside may hold any byte; only the
  // program's own words may break the line.
  ReportFailureAndEnd(WithInvalidBytesVisible(
      "Tessara cannot " + operation +
      (file.empty() ? "" : " \"" + WithControlCharactersVisible(file) + "\"") + ": " +
      WithControlCharactersVisible(reason)));
  std::abort();
}

namespace {

Platform* outOfMemoryPlatform = nullptr;
void* outOfMemoryReserve = nullptr;
constexpr std::size_t kOutOfMemoryReserve = 256 * 1024;

// Runs when operator new finds no memory. Freeing the reserve gives Fail room to build and show
// its message. The pointer is cleared before that, so running out again during the report takes
// the plain write below, which allocates nothing.
void OnOutOfMemory() {
  if (outOfMemoryReserve && outOfMemoryPlatform) {
    std::free(outOfMemoryReserve);
    outOfMemoryReserve = nullptr;
    outOfMemoryPlatform->Fail("go on", "", "out of memory");
  }
  constexpr char kMessage[] = "tessara: Tessara cannot go on: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(EXIT_FAILURE);
}

}  // namespace

Platform::~Platform() {
  // The handler stays installed; without a platform it falls back to the plain message. A platform
  // registered later is left in place.
  if (outOfMemoryPlatform == this) outOfMemoryPlatform = nullptr;
}

void Platform::FailWhenOutOfMemory() {
  outOfMemoryPlatform = this;
  // Kept across calls and allocated again once spent. If malloc gives null, the handler goes
  // straight to the plain message.
  if (!outOfMemoryReserve) outOfMemoryReserve = std::malloc(kOutOfMemoryReserve);
  std::set_new_handler(OnOutOfMemory);
}

Image Platform::LoadPictureOrFail(const std::string& operation, const std::string& path) {
  auto picture = LoadPictureFile(path);
  if (!picture) Fail(operation, path, picture.error());
  // Reached with a picture only, since Fail does not return.
  return std::move(*picture);
}

void Platform::WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (const auto written = WriteBytesInPlace(path, bytes); !written) {
    Fail(written.error().operation + " the file", path, written.error().reason);
  }
}

}  // namespace tessara
