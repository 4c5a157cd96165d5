// address_wait.h: waiting for an atomic word to change, and waking its
// waiters. On POSIX systems that is std::atomic's wait and notify_all (a
// futex on Linux). On Windows it is WaitOnAddress: the C++ runtime of
// mingw-w64's GCC 12 waits through a table of condition variables in which
// a wake-up can be lost, and a lock built on it then sleeps forever. The one
// place that names the platforms' primitives.
#ifndef TAMLIB_SRC_ADDRESS_WAIT_H_
#define TAMLIB_SRC_ADDRESS_WAIT_H_

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace TamLib201 {

// Sleeps until `word` may no longer hold `old` (it may wake spuriously).
inline void WaitWhileEqual(std::atomic<int32_t>& word, int32_t old) {
#if defined(_WIN32)
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                std::atomic<int32_t>::is_always_lock_free);
  WaitOnAddress(reinterpret_cast<volatile void*>(&word), &old, sizeof old,
                INFINITE);
#else
  word.wait(old, std::memory_order_acquire);
#endif
}

// Wakes every thread waiting on `word`.
inline void WakeAll(std::atomic<int32_t>& word) {
#if defined(_WIN32)
  WakeByAddressAll(reinterpret_cast<void*>(&word));
#else
  word.notify_all();
#endif
}

}  // namespace TamLib201

#endif  // TAMLIB_SRC_ADDRESS_WAIT_H_
