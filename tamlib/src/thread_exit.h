// thread_exit.h: running a function when the calling thread ends, each
// platform's way (thread_exit_posix.cpp, win32/thread_exit_win32.cpp).
#ifndef TAMLIB_SRC_THREAD_EXIT_H_
#define TAMLIB_SRC_THREAD_EXIT_H_

#include <cstdint>

namespace TamLib201 {

// Calls `callback(value)` once when the calling thread ends. At most one
// registration per thread: a later one replaces the earlier.
void AtThreadExit(void (*callback)(uint32_t), uint32_t value);

}  // namespace TamLib201

#endif  // TAMLIB_SRC_THREAD_EXIT_H_
