// random.h: randomness from the system's random source, through the
// kit's (plugins/kit/random_source.h): getrandom(2) or BCryptGenRandom.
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
