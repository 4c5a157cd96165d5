// secure_wipe.h: zeroing memory that held a secret, in a way the compiler
// may not drop as a dead store. The one place that names the platform's
// function for it.
#ifndef TAMLIB_SRC_SECURE_WIPE_H_
#define TAMLIB_SRC_SECURE_WIPE_H_

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace TamLib201 {

inline void SecureWipe(void* data, size_t size) {
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

}  // namespace TamLib201

#endif  // TAMLIB_SRC_SECURE_WIPE_H_
