#include "animation/moving_segment.h"

namespace tessara {

namespace {
std::int16_t Sum(std::int16_t a, std::int16_t b) { return static_cast<std::int16_t>(a + b); }
std::int16_t Mirror(std::int16_t extent, std::int16_t v) {
  return static_cast<std::int16_t>(extent - v);
}

// Coordinates closer than this to the top or left edge bounce.
constexpr std::int16_t kNearEdge = 6;
}  // namespace

void SetStartVelocities(MovingSegment& segment) {
  segment.VX1 = -2;
  segment.VX2 = +2;
  segment.VY1 = +2;
  segment.VY2 = -1;
}

std::array<LineFigure, 4> MirroredFigures(const MovingSegment& s) {
  const std::int16_t mx1 = Mirror(kAreaWidth, s.X1), mx2 = Mirror(kAreaWidth, s.X2);
  const std::int16_t my1 = Mirror(kAreaHeight, s.Y1), my2 = Mirror(kAreaHeight, s.Y2);
  return {{
      {s.X1, s.Y1, s.X2, s.Y2},
      {mx1, s.Y1, mx2, s.Y2},
      {s.X1, my1, s.X2, my2},
      {mx1, my1, mx2, my2},
  }};
}

void MoveSegment(MovingSegment& s) {
  s.X1 = Sum(s.X1, s.VX1);
  s.X2 = Sum(s.X2, s.VX2);
  s.Y1 = Sum(s.Y1, s.VY1);
  s.Y2 = Sum(s.Y2, s.VY2);
}

int BounceSegment(MovingSegment& s) {
  struct EdgeTest {
    std::int16_t MovingSegment::*coordinate;
    std::int16_t MovingSegment::*velocity;
    bool beyondFarEdge;  // past the right or bottom edge, else near the left or top
    std::int16_t limit;
    std::int16_t newVelocity;
  };
  // The order matters: several tests can hold in one step, and the colour
  // drawn by the last one stays. Y2 comes back down slower than it goes up.
  static constexpr EdgeTest kTests[] = {
      {&MovingSegment::X1, &MovingSegment::VX1, true, kAreaWidth, -2},
      {&MovingSegment::X1, &MovingSegment::VX1, false, kNearEdge, +2},
      {&MovingSegment::X2, &MovingSegment::VX2, true, kAreaWidth, -2},
      {&MovingSegment::X2, &MovingSegment::VX2, false, kNearEdge, +2},
      {&MovingSegment::Y1, &MovingSegment::VY1, true, kAreaHeight, -2},
      {&MovingSegment::Y1, &MovingSegment::VY1, false, kNearEdge, +2},
      {&MovingSegment::Y2, &MovingSegment::VY2, true, kAreaHeight, -2},
      {&MovingSegment::Y2, &MovingSegment::VY2, false, kNearEdge, +1},
  };
  int held = 0;
  for (const EdgeTest& test : kTests) {
    const std::int16_t value = s.*test.coordinate;
    if (test.beyondFarEdge ? value > test.limit : value < test.limit) {
      s.*test.velocity = test.newVelocity;
      ++held;
    }
  }
  return held;
}

}  // namespace tessara
