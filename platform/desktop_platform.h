// What every real window system's platform takes from the system alike:
// the local clock, the random source and the program's own directory.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/random_source.h"

namespace tessara {

class DesktopPlatform : public Platform {
 public:
  double SecondsSinceMidnight() override;
  void SeedRandom(float seed) override { random_.Seed(seed); }
  double RandomFraction() override { return random_.Fraction(); }
  // The directory of the executable's real location; where the system
  // cannot name it, the usual failure.
  std::string ProgramDirectory() override;

 protected:
  DesktopPlatform() = default;

 private:
  RandomSource random_;
};

}  // namespace tessara
