// AtThreadExit with a thread_local object's destructor.
#include "tamlib/src/thread_exit.h"

namespace TamLib201 {
namespace {

struct ExitCall {
  void (*callback)(uint32_t) = nullptr;
  uint32_t value = 0;
  ~ExitCall() {
    if (callback != nullptr) callback(value);
  }
};
thread_local ExitCall t_exitCall;

}  // namespace

void AtThreadExit(void (*callback)(uint32_t), uint32_t value) {
  t_exitCall.callback = callback;
  t_exitCall.value = value;
}

}  // namespace TamLib201
