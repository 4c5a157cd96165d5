// test_result.h: the result code a provider operation fails with, for the
// tests of a plug-in built on the kit.
//
// Thread safety: none needed (it runs what it is given on the caller's
// thread).
#ifndef TESMO_KIT_TEST_RESULT_H_
#define TESMO_KIT_TEST_RESULT_H_

#include <cstdint>
#include <functional>

#include "plugins/kit/provider_error.h"

namespace tesmo_kit {

// The result code of the ProviderError that `body` throws, or 0 when it
// throws nothing. Any other exception passes on to the caller.
inline uint32_t ResultOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProviderError& error) {
    return error.result();
  }
  return 0;
}

}  // namespace tesmo_kit

#endif  // TESMO_KIT_TEST_RESULT_H_
