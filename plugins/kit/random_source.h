// random_source.h: randomness from the system's random source
// (getrandom(2) in random_source.cpp; BCryptGenRandom on Windows, in
// random_source_win32.cpp), for the keys, exchange ids and nonces of a
// provider.
// Nothing is ever made up in place of what the kernel cannot deliver.
//
// Thread safety: call from any thread.
#ifndef TESMO_KIT_RANDOM_SOURCE_H_
#define TESMO_KIT_RANDOM_SOURCE_H_

#include <cstdint>
#include <span>

#include "plugins/kit/guard.h"

namespace tesmo_kit {

// Fills `out` completely and answers true, or answers false (`out` partly
// written) with errno saying why the kernel could not deliver (on Windows
// FillRandom's record gives the NTSTATUS).
bool TryFillRandom(std::span<uint8_t> out);

// Fills `out` completely, or throws the ProviderError of `failure` with the
// errno in decimal as its one argument ("errno 38"; on Windows the NTSTATUS,
// "NTSTATUS 3221225473").
void FillRandom(std::span<uint8_t> out, FailureCode failure);

}  // namespace tesmo_kit

#endif  // TESMO_KIT_RANDOM_SOURCE_H_
