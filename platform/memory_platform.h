// The platform without a display, for tests: the same backing image and
// drawing code as the real window, a clock the test sets, a random source it
// can script and clicks it schedules. Ending the process throws instead, so
// that a test can catch it. Glyphs come from a plain built-in block face;
// pictures from a loader the test supplies.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/random_source.h"

namespace tessara {

// Thrown by CloseAndEnd.
struct ProcessEnded {
  int status = 0;
};

// Thrown by Fail, carrying the message the user would have seen.
struct ProgramFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One DrawText as the program asked for it: the words, their top-left
// corner, size and colour, and the size of the block the face gave them.
struct DrawnText {
  std::string text;
  int x = 0;
  int y = 0;
  double points = 0;
  Color color = 0;
  int width = 0;
  int height = 0;
};

class MemoryPlatform final : public Platform {
 public:
  using PictureLoader = std::function<Image(const std::string& path)>;

  MemoryPlatform(int width, int height);

  // --- What the test controls ----------------------------------------
  // The clock counts on from here; readings wrap at midnight.
  void SetClock(double secondsSinceMidnight) { clock_ = secondsSinceMidnight; }
  // Added to the clock after every reading (0 by default).
  void SetClockTick(double seconds) { clockTick_ = seconds; }
  // These fractions come out first, then the seeded generator's.
  void ScriptRandom(std::initializer_list<double> fractions) {
    script_.insert(script_.end(), fractions);
  }
  // A click that arrives at the nth call of PumpEvents (counting from 1).
  void ScheduleClickAtPump(long n) { clickPumps_.insert(n); }
  // A click made now; it waits for the next PumpEvents like a real one.
  void QueueClick() { ++pendingClicks_; }
  void SetProgramDirectory(std::string directory) { programDirectory_ = std::move(directory); }
  void SetPictureLoader(PictureLoader loader) { pictureLoader_ = std::move(loader); }
  // Called in every PumpEvents once its present is made, before the events
  // are handled, and after every RefreshWindow; a test may look at the
  // image, queue clicks or throw to stop.
  std::function<void()> onPump;
  std::function<void()> onRefresh;
  // Called with what each present puts on the "screen".
  std::function<void(const std::vector<PixelRect>& changes)> onPresent;

  // --- What the test reads --------------------------------------------
  double Clock() const { return clock_; }
  long PumpCount() const { return pumps_; }
  long RefreshCount() const { return refreshes_; }
  // Presents that put changes on the "screen", and the waits for the
  // display's next refresh asked for before them.
  long PresentCount() const { return presents_; }
  long RefreshWaitCount() const { return refreshWaits_; }
  long RandomCount() const { return randomDraws_; }
  bool ShownWindow() const { return shown_; }
  const std::string& WindowIcon() const { return windowIcon_; }
  // Every text drawn so far, in order: the block face draws every letter
  // alike, so the words are read from here.
  const std::vector<DrawnText>& TextDrawn() const { return textDrawn_; }

  // --- Platform ---------------------------------------------------------
  Surface& BackingImage() override { return image_; }
  void ShowWindow() override { shown_ = true; }
  void SetWindowIcon(const std::string& path) override { windowIcon_ = path; }
  void WaitForEvent(double seconds) override;
  double SecondsSinceMidnight() override;
  void SeedRandom(float seed) override { random_.Seed(seed); }
  double RandomFraction() override;
  std::string ProgramDirectory() override { return programDirectory_; }

 protected:
  Image LoadPicture(const std::string& path) override;
  CoverageMask RenderText(const std::string& text, double points) override;
  // Nothing to show: the record of changes is cleared as a real present
  // clears it. A wait for the display is counted only; the clock does not
  // move.
  void Present(const std::vector<PixelRect>& changes, PresentTiming timing) override;
  bool EventsMayBeWaiting() override;
  WindowEvent NextEvent() override;
  void Refreshed() override;
  void EndProcess() override { throw ProcessEnded{0}; }
  void ReportFailureAndEnd(const std::string& message) override { throw ProgramFailed(message); }

 private:
  Surface image_;
  double clock_ = 12 * 3600.0;
  double clockTick_ = 0.0;
  std::deque<double> script_;
  RandomSource random_;
  std::set<long> clickPumps_;
  long pendingClicks_ = 0;
  long pumps_ = 0;
  long refreshes_ = 0;
  long randomDraws_ = 0;
  long presents_ = 0;
  long refreshWaits_ = 0;
  bool shown_ = false;
  std::string windowIcon_;
  std::vector<DrawnText> textDrawn_;
  std::string programDirectory_ = "/nonexistent";
  PictureLoader pictureLoader_;
};

}  // namespace tessara
