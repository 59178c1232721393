// The cost of one drawing step on the in-memory surface, without a window
// system: eight mirrored lines (four drawn, four erased) and the spin loop.
// The whole-cycle figure averages all 4000 steps of a cycle, the first 74 of
// which erase nothing, and includes the cycle's white fill; the others pull
// the steady step apart into its lines, its spin and the rest (taking the
// record of changed tiles for the present). Counters tell what a present
// sends: tiles, or, where the image keeps its lines' pixels, points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"

namespace tessara {
namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr float kSeed = 4242.5f;
constexpr std::int16_t kSpeed = 10;

// Pixels the segment's four figures set: each line sets one per step along
// its longer axis.
double FigurePixels(const MovingSegment& segment) {
  double pixels = 0;
  for (const LineFigure& line : MirroredFigures(segment)) {
    pixels += std::max(std::abs(line.x2 - line.x1), std::abs(line.y2 - line.y1)) + 1;
  }
  return pixels;
}

struct Animation {
  MemoryPlatform platform{kScreenWidth, kScreenHeight};
  AnimationState state;

  Animation() {
    state.Speed = kSpeed;
    platform.SeedRandom(kSeed);
    BeginCycle(platform, state);
  }
  // Runs the steps before the trail starts, so that it erases its own lines
  // 74 steps behind the lead from here on, as in a real cycle.
  void PassTrailLag() {
    for (state.Step = 1; state.Step <= state.TrailLag; ++state.Step) DrawingStep(platform, state);
  }
};

void WholeCycle(benchmark::State& bench) {
  Animation animation;
  animation.state.Step = 1;
  for (auto _ : bench) {
    DrawingStep(animation.platform, animation.state);
    if (animation.state.Step == kStepsPerCycle) {
      BeginCycle(animation.platform, animation.state);
      animation.state.Step = 1;
    } else {
      ++animation.state.Step;
    }
  }
  benchmark::DoNotOptimize(animation.platform.BackingImage().Pixels());
}
BENCHMARK(WholeCycle)->Name("DrawingStep/whole_cycle");

// Past the trail's lag every step draws four lines and erases four. The
// counters, taken untimed over the erasing steps of a fresh cycle, say what
// a real present of such a step has to upload, next to the pixels its lines
// actually set.
void SteadyStep(benchmark::State& bench) {
  Animation animation;
  animation.PassTrailLag();
  animation.state.Step = kStepsPerCycle;
  for (auto _ : bench) DrawingStep(animation.platform, animation.state);

  Animation counted;
  double rects = 0, pixels = 0, steps = 0, linePixels = 0;
  std::int16_t step = 1;
  counted.platform.onPresent = [&](const std::vector<PixelRect>& changes) {
    // What a step's pump presents is what the step before it drew.
    if (step <= counted.state.TrailLag + 1) return;
    steps += 1;
    for (const PixelRect& rect : changes) {
      rects += 1;
      pixels += static_cast<double>(rect.width) * rect.height;
    }
  };
  for (; step <= kStepsPerCycle; ++step) {
    if (step > counted.state.TrailLag && step < kStepsPerCycle) {
      linePixels += FigurePixels(counted.state.Lead) + FigurePixels(counted.state.Trail);
    }
    counted.state.Step = step;
    DrawingStep(counted.platform, counted.state);
  }
  bench.counters["rects"] = rects / steps;
  bench.counters["pixels"] = pixels / steps;
  bench.counters["line_pixels"] = linePixels / steps;

  // The same steps where the backing image keeps its lines' pixels, as on
  // X's shared image: what goes to the server is those pixels as points.
  Animation kept;
  kept.platform.BackingImage().StartKeepingLinePixels();
  double keptPoints = 0, keptRects = 0, keptSteps = 0;
  LinePixels lines;
  step = 1;
  kept.platform.onPresent = [&](const std::vector<PixelRect>& changes) {
    kept.platform.BackingImage().TakeLinePixels(lines);
    if (step <= kept.state.TrailLag + 1) return;
    keptSteps += 1;
    keptPoints += static_cast<double>(lines.points.size());
    keptRects += static_cast<double>(changes.size());
  };
  for (; step <= kStepsPerCycle; ++step) {
    kept.state.Step = step;
    DrawingStep(kept.platform, kept.state);
  }
  bench.counters["kept_points"] = keptPoints / keptSteps;
  bench.counters["kept_rects"] = keptRects / keptSteps;
}
BENCHMARK(SteadyStep)->Name("DrawingStep/eight_lines_and_spin");

// The eight lines alone, with the segments moving as in a step but no
// present record taken and no spin.
void LinesOnly(benchmark::State& bench) {
  Animation animation;
  animation.PassTrailLag();
  Platform& platform = animation.platform;
  for (auto _ : bench) {
    for (MovingSegment* segment : {&animation.state.Lead, &animation.state.Trail}) {
      for (const LineFigure& line : MirroredFigures(*segment)) {
        platform.DrawLine(line.x1, line.y1, line.x2, line.y2, 0xFFFFFF);
      }
      MoveSegment(*segment);
      BounceSegment(*segment);
    }
  }
  benchmark::DoNotOptimize(platform.BackingImage().Pixels());
}
BENCHMARK(LinesOnly)->Name("DrawingStep/lines_only");

void SpinOnly(benchmark::State& bench) {
  AnimationState state;
  for (auto _ : bench) SpinDelay(state, static_cast<std::int16_t>(kSpeed * 100));
}
BENCHMARK(SpinOnly)->Name("DrawingStep/spin_only");

}  // namespace
}  // namespace tessara

BENCHMARK_MAIN();
