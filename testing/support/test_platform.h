// test_platform.h: the few operating-system services that tests call
// themselves, beside the library: POSIX's (test_platform.cpp) or Windows'
// (test_platform_win32.cpp).
//
// Thread safety: every function may be called from any thread.
#ifndef QUON_TESTING_SUPPORT_TEST_PLATFORM_H_
#define QUON_TESTING_SUPPORT_TEST_PLATFORM_H_

#include <cstdint>
#include <string>

namespace quon_testing {

// The calling thread's id as the system numbers threads (gettid,
// GetCurrentThreadId), as the trace lines show it.
uint64_t SystemThreadId();

// Whether the system's loader refuses the library at `path` (loaded as the
// core stand-in loads a plug-in, and unloaded again when it is not refused),
// and its reason in the form the stand-in reports it.
bool LoaderRefuses(const std::string& path, std::string* reason);

// Whether the library at `path` is loaded in this process, asked without
// loading it.
bool LibraryIsLoaded(const std::string& path);

// Waits until the thread `tid` (SystemThreadId) of this process sleeps in
// the kernel, as a thread blocked on a lock does, for `seconds` at most;
// answers whether it did. The thread must set `tid` just before the call
// that should block, so that no other sleep comes in between. On Linux the
// state is read from /proc. Windows has no such view of a thread's state
// (nor has Wine), so there the call gives the thread 200 ms to block and
// answers true: a test that then finds it not blocked still fails.
bool WaitUntilAsleep(uint64_t tid, int seconds = 10);

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_TEST_PLATFORM_H_
