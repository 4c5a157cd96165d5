// heap.h: the runtime heap as the library sees it.
//
// Packed buffers and parameter chains come from the process's malloc heap and
// go back with free, because callers and plug-ins release them that way. The
// library reaches that heap only through these calls so that tests can make a
// chosen allocation fail.
//
// Thread safety: safe to call from any thread. The hooks are process-wide and
// meant to be set by a test while no other thread allocates or frees.
#ifndef TAMLIB_HEAP_H_
#define TAMLIB_HEAP_H_

#include <cstddef>

#include "tamlib/export.h"

namespace TamLib201 {

// malloc, unless the failure hook answers true; then null.
TAMLIB_EXPORT void* RtMalloc(size_t bytes);
// free.
TAMLIB_EXPORT void RtFree(void* block);

// Asked before every RtMalloc (and so every _wcsdup); answering true makes
// that allocation fail. Null (the default) lets every allocation through.
using RtAllocFailureHook = bool (*)(size_t bytes);
TAMLIB_EXPORT void SetRtAllocFailureHook(RtAllocFailureHook hook);

// Shown every non-null block that RtFree is about to release, for tests that
// look at what goes back to the heap. Null (the default) shows nothing.
using RtFreeHook = void (*)(void* block);
TAMLIB_EXPORT void SetRtFreeHook(RtFreeHook hook);

}  // namespace TamLib201

#endif  // TAMLIB_HEAP_H_
