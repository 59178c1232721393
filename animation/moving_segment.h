// One animated segment: its two end points, how they move and how they
// bounce off the edges of the 640×480 area. Values in, values out: nothing
// here draws.
#pragma once

#include <array>
#include <cstdint>

namespace tessara {

inline constexpr std::int16_t kAreaWidth = 640;
inline constexpr std::int16_t kAreaHeight = 480;

struct MovingSegment {
  std::int16_t X1 = 0, Y1 = 0;
  std::int16_t X2 = 0, Y2 = 0;
  std::int16_t VX1 = 0, VY1 = 0;
  std::int16_t VX2 = 0, VY2 = 0;

  bool operator==(const MovingSegment&) const = default;
};

// Every segment starts a cycle moving this way.
void SetStartVelocities(MovingSegment& segment);

struct LineFigure {
  std::int16_t x1, y1, x2, y2;
};

// The segment in place, mirrored left-to-right about x = 320, mirrored
// top-to-bottom about y = 240 and mirrored both ways, in drawing order.
std::array<LineFigure, 4> MirroredFigures(const MovingSegment& segment);

// Adds each velocity to its coordinate.
void MoveSegment(MovingSegment& segment);

// Applies the eight edge tests in order to the moved coordinates and returns
// how many held; each one that holds asks for a new colour.
int BounceSegment(MovingSegment& segment);

}  // namespace tessara
