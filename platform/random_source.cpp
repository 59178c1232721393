#include "platform/random_source.h"

#include <bit>

namespace tessara {

void RandomSource::Seed(float seed) {
  // Every bit of the time-of-day reading counts, fraction included.
  generator_.seed(std::bit_cast<std::uint32_t>(seed));
}

}  // namespace tessara
