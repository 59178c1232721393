/*
 * Stands in for a window by counting and recording what the shared Platform code asks of it. A
 * pump there calls Present if the image changed, then EventsMayBeWaiting, then NextEvent until no
 * click is left. The test's hooks run inside these calls, and time moves by waits and clock ticks
 * instead of by itself.
 */
#include "platform/memory_platform.h"

#include <cmath>

namespace tessara {

MemoryPlatform::MemoryPlatform(int width, int height) : image_(width, height) {}

void MemoryPlatform::Present(const std::vector<PixelRect>& changes, PresentTiming timing) {
  ++presents_;
  if (timing == PresentTiming::kAtNextRefresh) ++refreshWaits_;
  if (onPresent) onPresent(changes);
}

// The count rises first, so the first pump is number 1. The hook runs before the schedule is
// looked up and can still add a click for this same pump.
bool MemoryPlatform::EventsMayBeWaiting() {
  ++pumps_;
  if (onPump) onPump();
  if (clickPumps_.count(pumps_)) ++pendingClicks_;
  return true;
}

Platform::WindowEvent MemoryPlatform::NextEvent() {
  if (pendingClicks_ == 0) return WindowEvent::kNone;
  --pendingClicks_;
  return WindowEvent::kClick;
}

void MemoryPlatform::Refreshed() {
  ++refreshes_;
  if (onRefresh) onRefresh();
}

// A click already pending ends the wait at once, with the clock unmoved.
void MemoryPlatform::WaitForEvent(double seconds) {
  // Nothing else happens in here, so the wait always lasts its full time.
  if (pendingClicks_ == 0) clock_ += seconds;
}

// The tick is added after the reading, so the first reading is the time that was set. The clock
// itself is not wrapped: 86410 reads as 10.
double MemoryPlatform::SecondsSinceMidnight() {
  const double reading = std::fmod(clock_, 86400.0);
  clock_ += clockTick_;
  return reading;
}

// Scripted fractions count as draws but do not advance the seeded generator.
double MemoryPlatform::RandomFraction() {
  ++randomDraws_;
  if (script_.empty()) return random_.Fraction();
  const double fraction = script_.front();
  script_.pop_front();
  return fraction;
}

Image MemoryPlatform::LoadPicture(const std::string& path) {
  if (!pictureLoader_) Fail("load the picture", path, "no picture loader in this test");
  return pictureLoader_(path);
}

CoverageMask MemoryPlatform::RenderText(const std::string& text, double points) {
  // Each letter a solid block half as wide as the line is high, with a gap;
  // a space stays empty. Enough to see where the caption goes.
  const int lineHeight = static_cast<int>(std::lround(points * 96.0 / 72.0));
  // At 12 points a line is 16 pixels high and a letter 8 wide, filled from x 1 to 6 and y 3 to 12.
  // Width goes by bytes, so a UTF-8 letter of two bytes takes two blocks.
  const int advance = lineHeight / 2;
  CoverageMask mask{advance * static_cast<int>(text.size()), lineHeight, {}};
  mask.coverage.assign(static_cast<std::size_t>(mask.width * mask.height), 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    for (int y = lineHeight / 5; y < lineHeight - lineHeight / 5; ++y) {
      for (int x = 1; x < advance - 1; ++x) {
        mask.coverage[static_cast<std::size_t>(y * mask.width + static_cast<int>(i) * advance +
                                               x)] = 255;
      }
    }
  }
  textDrawn_.push_back(
      {text, DrawingX(), DrawingY(), points, TextColor(), mask.width, mask.height});
  return mask;
}

}  // namespace tessara
