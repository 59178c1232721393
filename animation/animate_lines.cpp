#include "animation/animate_lines.h"

#include <algorithm>

#include "platform/palette.h"
#include "platform/rounding.h"

namespace tessara {

namespace {
constexpr double kSecondsPerDay = 86400.0;
// Pause sleeps between clock readings, but never longer than this, so that
// it still ends on time.
constexpr double kLongestSleep = 0.005;
// A bounce draws the new colour from 0 (black) to 15 (white).
constexpr std::int16_t kHighestColorIndex = 15;

std::int16_t Times(std::int16_t a, std::int16_t b) { return static_cast<std::int16_t>(a * b); }

void DrawFigures(Platform& platform, const MovingSegment& segment, Color color) {
  for (const LineFigure& line : MirroredFigures(segment)) {
    platform.DrawLine(line.x1, line.y1, line.x2, line.y2, color);
  }
}
}  // namespace

std::int16_t RandomUpTo(Platform& platform, std::int16_t n) {
  return RoundHalfEven(platform.RandomFraction() * static_cast<double>(n));
}

void SpinDelay(AnimationState& state, std::int16_t n) {
  // The only pacing of the steps: every count must really be stored, so the
  // counter is written through a volatile reference the optimiser must keep.
  // The loop counts in a register and stores each value, so no count waits
  // for the one before to come back from memory.
  volatile std::int16_t& counter = state.SpinCounter;
  std::int16_t count = 1;
  for (; count <= n; ++count) counter = count;
  counter = count;
}

void Pause(Platform& platform, const double& seconds) {
  double start = platform.SecondsSinceMidnight();
  while (platform.SecondsSinceMidnight() - start < seconds) {
    platform.PumpEvents();
    const double now = platform.SecondsSinceMidnight();
    // The clock went back past start: midnight came and it restarted from 0.
    if (static_cast<float>(start) > static_cast<float>(now)) start -= kSecondsPerDay;
    const double remaining = seconds - (now - start);
    if (remaining > 0.0) platform.WaitForEvent(std::min(remaining, kLongestSleep));
  }
}

void BeginCycle(Platform& platform, AnimationState& state) {
  state.ColorIndex = kMaroon;
  state.TrailLag = 74;
  platform.FillBox(0, 0, kAreaWidth, kAreaHeight, PaletteColor(kWhite));
  MovingSegment& lead = state.Lead;
  lead.X1 = RandomUpTo(platform, kAreaWidth);
  lead.Y1 = RandomUpTo(platform, kAreaHeight);
  lead.X2 = RandomUpTo(platform, kAreaWidth);
  lead.Y2 = RandomUpTo(platform, kAreaHeight);
  SetStartVelocities(lead);
  state.Trail = lead;
}

void DrawingStep(Platform& platform, AnimationState& state) {
  platform.PumpEvents();
  DrawFigures(platform, state.Lead, PaletteColor(state.ColorIndex));
  MoveSegment(state.Lead);
  for (int bounces = BounceSegment(state.Lead); bounces > 0; --bounces) {
    state.ColorIndex = RandomUpTo(platform, kHighestColorIndex);
  }
  if (state.Step > state.TrailLag) {
    DrawFigures(platform, state.Trail, PaletteColor(kWhite));
    MoveSegment(state.Trail);
    BounceSegment(state.Trail);  // the trail keeps no colour
  }
  SpinDelay(state, Times(state.Speed, 100));
}

void HoldPhase(Platform& platform, AnimationState& state) {
  for (state.WipeCounter = 1; state.WipeCounter <= kHoldSteps; ++state.WipeCounter) {
    platform.PumpEvents();
    platform.DrawBox(0, 0, kAreaWidth, kAreaHeight, PaletteColor(kBlack));
    SpinDelay(state, Times(state.Speed, 50));
  }
}

void OpeningWipe(Platform& platform, AnimationState& state) {
  state.WipeLeft = kAreaWidth / 2;
  state.WipeRight = kAreaWidth / 2;
  for (state.WipeCounter = 1; state.WipeCounter <= kWipeSteps; ++state.WipeCounter) {
    platform.PumpEvents();
    platform.DrawBox(state.WipeLeft, 0, state.WipeRight, kAreaHeight, PaletteColor(kWhite));
    --state.WipeLeft;
    ++state.WipeRight;
    SpinDelay(state, Times(state.Speed, 50));
  }
}

void AnimationCycle(Platform& platform, AnimationState& state) {
  BeginCycle(platform, state);
  for (state.Step = 1; state.Step <= kStepsPerCycle; ++state.Step) {
    DrawingStep(platform, state);
  }
  Pause(platform, 1.0);
  HoldPhase(platform, state);
  OpeningWipe(platform, state);
}

void AnimateLines(Platform& platform, AnimationState& state) {
  platform.SeedRandom(static_cast<float>(platform.SecondsSinceMidnight()));
  state.Speed = 10;
  for (;;) AnimationCycle(platform, state);
}

}  // namespace tessara
