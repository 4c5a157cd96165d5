// random.h: randomness from the system's random source: getrandom(2) on
// Linux (random.cpp), BCryptGenRandom on Windows (random_cng.cpp).
//
// Thread safety: call from any thread.
// Failure: throws ProviderError kTesmoRefRandomSourceFailed when the system
// cannot deliver; nothing is ever made up in its place.
#ifndef TESMO_REFERENCE_RANDOM_H_
#define TESMO_REFERENCE_RANDOM_H_

#include <cstdint>
#include <span>

namespace tesmo_reference {

// Fills `out` completely.
void FillRandom(std::span<uint8_t> out);

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_RANDOM_H_
