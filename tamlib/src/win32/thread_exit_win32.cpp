// AtThreadExit with a fiber-local storage callback. A thread_local object's
// destructor will not do in a mingw-w64 DLL: the emulated TLS block it
// lives in may be freed before the destructor runs.
#include <windows.h>

#include <cstdint>

#include "tamlib/src/thread_exit.h"

namespace TamLib201 {
namespace {

struct ExitCall {
  void (*callback)(uint32_t);
  uint32_t value;
};

void WINAPI RunExitCall(void* data) {
  auto* call = static_cast<ExitCall*>(data);
  if (call == nullptr) return;
  call->callback(call->value);
  HeapFree(GetProcessHeap(), 0, call);
}

// Allocated once and never freed: threads may end at any time.
DWORD ExitCallIndex() {
  static const DWORD index = FlsAlloc(&RunExitCall);
  return index;
}

}  // namespace

void AtThreadExit(void (*callback)(uint32_t), uint32_t value) {
  const DWORD index = ExitCallIndex();
  if (index == FLS_OUT_OF_INDEXES) return;
  auto* call = static_cast<ExitCall*>(FlsGetValue(index));
  if (call == nullptr) {
    call = static_cast<ExitCall*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(ExitCall)));
    if (call == nullptr || !FlsSetValue(index, call)) {
      if (call != nullptr) HeapFree(GetProcessHeap(), 0, call);
      return;
    }
  }
  call->callback = callback;
  call->value = value;
}

}  // namespace TamLib201
