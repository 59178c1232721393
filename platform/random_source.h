// The program's random numbers: a standard 64-bit Mersenne Twister.
#pragma once

#include <cstdint>
#include <random>

namespace tessara {

class RandomSource {
 public:
  void Seed(float seed);
  // Uniform in [0, 1): 53 random bits, so 1.0 itself can never come out.
  double Fraction() { return static_cast<double>(generator_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 generator_;
};

}  // namespace tessara
