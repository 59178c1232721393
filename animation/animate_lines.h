// The mirrored line animation that runs for as long as the program lives,
// and its two timing routines: Pause, which waits while handling events, and
// SpinDelay, the counted loop that paces the steps.
#pragma once

#include <cstdint>

#include "animation/moving_segment.h"
#include "platform/platform.h"

namespace tessara {

struct AnimationState {
  MovingSegment Lead;   // draws
  MovingSegment Trail;  // erases, the same path TrailLag steps later
  std::int16_t ColorIndex = 0;
  std::int16_t TrailLag = 0;
  std::int16_t Speed = 0;
  std::int16_t Step = 0;         // 1–4000 while drawing
  std::int16_t WipeCounter = 0;  // 1–325 in the hold phase and in the wipe
  std::int16_t WipeLeft = 0;
  std::int16_t WipeRight = 0;
  std::int16_t SpinCounter = 0;
};

inline constexpr std::int16_t kStepsPerCycle = 4000;
inline constexpr std::int16_t kHoldSteps = 325;
inline constexpr std::int16_t kWipeSteps = 325;

// Never returns: cycle after cycle until a click ends the process inside one
// of its PumpEvents calls.
[[noreturn]] void AnimateLines(Platform& platform, AnimationState& state);

// The pieces of one cycle, in the order AnimationCycle runs them.
void BeginCycle(Platform& platform, AnimationState& state);
// The step numbered state.Step; from step TrailLag + 1 on the trail erases too.
void DrawingStep(Platform& platform, AnimationState& state);
void HoldPhase(Platform& platform, AnimationState& state);
void OpeningWipe(Platform& platform, AnimationState& state);
void AnimationCycle(Platform& platform, AnimationState& state);

// Waits until a clock reading shows `seconds` gone, handling events once per
// reading, and copes with the clock restarting at midnight.
void Pause(Platform& platform, const double& seconds);

// Counts from 1 to n in state.SpinCounter, storing every count.
void SpinDelay(AnimationState& state, std::int16_t n);

// A random integer from 0 to n inclusive; 0 and n half as likely as the rest.
std::int16_t RandomUpTo(Platform& platform, std::int16_t n);

}  // namespace tessara
