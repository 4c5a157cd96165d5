/*
 * Wraps malloc and free with two process-wide hooks, kept in atomics so they can be replaced while
 * other threads allocate.
 */
#include "tamlib/heap.h"

#include <atomic>
#include <cstdlib>

namespace TamLib201 {
namespace {

std::atomic<RtAllocFailureHook> g_failureHook{nullptr};
std::atomic<RtFreeHook> g_freeHook{nullptr};

}  // namespace

void* RtMalloc(size_t bytes) {
  const RtAllocFailureHook hook = g_failureHook.load(std::memory_order_acquire);
  // A hook that answers true forces a null result without reaching malloc.
  if (hook != nullptr && hook(bytes)) return nullptr;
  return std::malloc(bytes);
}

void RtFree(void* block) {
  const RtFreeHook hook = g_freeHook.load(std::memory_order_acquire);
  // Runs before free, while the block's contents are still readable; a null block is not reported.
  if (hook != nullptr && block != nullptr) hook(block);
  std::free(block);
}

void SetRtAllocFailureHook(RtAllocFailureHook hook) {
  g_failureHook.store(hook, std::memory_order_release);
}

void SetRtFreeHook(RtFreeHook hook) {
  g_freeHook.store(hook, std::memory_order_release);
}

}  // namespace TamLib201
