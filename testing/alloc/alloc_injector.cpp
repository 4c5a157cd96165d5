// The injector's state and the replaced global allocation functions.
//
// Every replaced operator new takes its memory from malloc and every replaced
// operator delete gives it back with free, so the family pairs with itself
// (and with the sanitizers' malloc) whichever form a caller uses.
#include "testing/alloc/alloc_injector.h"

#include <malloc.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tamlib/heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature could not
// parse the call, even behind a defined() in the same condition.
#define QUON_ALLOC_HAS_LSAN 1
#endif
#endif
#if !defined(QUON_ALLOC_HAS_LSAN) && defined(__SANITIZE_ADDRESS__)
// Covers compilers that announce the address sanitizer by macro; the guard prevents a second
// definition where both signals exist.
#define QUON_ALLOC_HAS_LSAN 1
#endif
#ifdef QUON_ALLOC_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// ThreadSanitizer's runtime defines the global operator new family itself and
// links it whole, so a second definition cannot join the program: there only
// the runtime heap is counted.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUON_ALLOC_RUNTIME_OWNS_NEW 1
#endif
#endif
#if !defined(QUON_ALLOC_RUNTIME_OWNS_NEW) && defined(__SANITIZE_THREAD__)
#define QUON_ALLOC_RUNTIME_OWNS_NEW 1
#endif

// Referenced by the link options of the injector's target so that this object,
// and with it the replaced allocation functions, always joins the executable.
extern "C" {
// A namespace-scope const has internal linkage by default; this extern declaration makes the
// symbol visible to the linker.
extern const int quon_alloc_injector_linked;
const int quon_alloc_injector_linked = 1;
}

namespace {

// The C runtime's pieces that differ: glibc's, or on Windows msvcrt's, whose
// aligned blocks have allocation and release functions of their own.
// AllocateAligned and FreeBlock serve the operator new of this file, which
// is left out where the sanitizer's runtime owns operator new.
#if defined(_WIN32)
// msvcrt cannot tell the size of an over-aligned block: the free watch does
// not look into those on Windows.
size_t UsableSize(void* block, size_t alignment) {
  return alignment <= alignof(std::max_align_t) ? _msize(block) : 0;
}
[[maybe_unused]] void* AllocateAligned(size_t size, size_t alignment) {
  return _aligned_malloc(size, alignment);
}
[[maybe_unused]] void FreeBlock(void* block, size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) {
    std::free(block);
  } else {
    _aligned_free(block);
  }
}
void WipeNow(void* data, size_t size) { SecureZeroMemory(data, size); }
#else
size_t UsableSize(void* block, size_t /*alignment*/) {
  return malloc_usable_size(block);
}
[[maybe_unused]] void* AllocateAligned(size_t size, size_t alignment) {
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
[[maybe_unused]] void FreeBlock(void* block, size_t /*alignment*/) {
  std::free(block);
}
void WipeNow(void* data, size_t size) { explicit_bzero(data, size); }
#endif

}  // namespace

namespace quon_testing {
namespace {

// Gate for the settings below: they are stored first and this flag last with release, so a thread
// that reads true with acquire sees them complete.
std::atomic<bool> g_armed{false};
std::atomic<std::thread::id> g_armedThread{};
// Counted from 1; 0 matches no allocation.
std::atomic<uint64_t> g_failAt{0};
std::atomic<bool> g_keepFailing{false};
std::atomic<uint64_t> g_allocations{0};
// Doubles as the reached() flag, so it must be reset at every arming.
std::atomic<uint64_t> g_failures{0};
// Set by the first failure of a scope only, so later failures in kKeepFailing mode do not
// overwrite it.
std::atomic<AllocSource> g_failedSource{AllocSource::kNone};

// Counts one allocation of the armed thread and answers whether it fails.
bool CountAndDecide(AllocSource source) {
  if (!g_armed.load(std::memory_order_acquire)) return false;
  // Tested before the counter is touched, so other threads cannot shift which allocation is the
  // failAt-th.
  if (g_armedThread.load(std::memory_order_relaxed) !=
      std::this_thread::get_id()) {
    return false;
  }
  // fetch_add returns the old value, so adding 1 numbers the first allocation 1.
  const uint64_t nth =
      g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t failAt = g_failAt.load(std::memory_order_relaxed);
  // With failAt 3, kFailOnce fails number 3 alone and kKeepFailing fails 3, 4, 5 and so on.
  const bool fail =
      failAt != 0 &&
      (nth == failAt ||
       (nth > failAt && g_keepFailing.load(std::memory_order_relaxed)));
  // The short circuit keeps successful allocations out of g_failures; an old value of 0 marks the
  // first failure.
  if (fail && g_failures.fetch_add(1, std::memory_order_relaxed) == 0) {
    g_failedSource.store(source, std::memory_order_relaxed);
  }
  return fail;
}

bool RtAllocHook(size_t /*bytes*/) {
  return CountAndDecide(AllocSource::kRuntimeHeap);
}

// The needles of the live ScopedFreeWatch, or null.
std::atomic<const std::vector<std::string>*> g_watchedNeedles{nullptr};
std::atomic<uint64_t> g_blocksSeen{0};
// Counts blocks, not matches: a block holding several needles adds 1.
std::atomic<uint64_t> g_blocksHoldingNeedle{0};

// Whether `needle` occurs in the `size` bytes at `block`. Searched by hand and
// exempt from the address sanitizer: the block is read whole, as far as the
// heap made it usable, array cookies and slack included, which the sanitizer
// keeps from user code (and from the library's memmem, which it intercepts).
__attribute__((no_sanitize("address"))) bool BlockHolds(
    const unsigned char* block, size_t size, const std::string& needle) {
  const auto* first = reinterpret_cast<const unsigned char*>(needle.data());
  const size_t length = needle.size();
  // An empty needle would match every block, and one longer than the block cannot fit.
  if (length == 0 || length > size) return false;
  // The bound keeps the inner loop inside the block: with size 8 and length 3 the last start is 5,
  // which reads bytes 5 to 7.
  for (size_t at = 0; at + length <= size; ++at) {
    size_t matched = 0;
    while (matched < length && block[at + matched] == first[matched]) {
      ++matched;
    }
    if (matched == length) return true;
  }
  return false;
}

// Looks into a block about to be freed; allocates nothing.
void InspectFreedBlock(void* block, size_t alignment) {
  const std::vector<std::string>* needles =
      g_watchedNeedles.load(std::memory_order_acquire);
  if (needles == nullptr || block == nullptr) return;
  g_blocksSeen.fetch_add(1, std::memory_order_relaxed);
  const size_t size = UsableSize(block, alignment);
  for (const std::string& needle : *needles) {
    if (BlockHolds(static_cast<const unsigned char*>(block), size, needle)) {
      g_blocksHoldingNeedle.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

// What the core stand-in's RtFree frees is always a plain block.
void InspectFreedPlainBlock(void* block) {
  InspectFreedBlock(block, alignof(std::max_align_t));
}

#ifndef QUON_ALLOC_RUNTIME_OWNS_NEW
void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (CountAndDecide(AllocSource::kOperatorNew)) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  for (;;) {
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      block = std::malloc(size);
    } else {
      block = AllocateAligned(size, std::max(alignment, sizeof(void*)));
    }
    if (block != nullptr) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (nothrow) {
      try {
        handler();
      } catch (...) {
        return nullptr;
      }
    } else {
      handler();
    }
  }
}

// The alignment passed by the forms that take none; it selects the malloc branch of Allocate.
constexpr std::size_t kPlain = alignof(std::max_align_t);

std::size_t Align(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

#endif  // QUON_ALLOC_RUNTIME_OWNS_NEW

}  // namespace

// Checks for a live scope before changing anything, then stores the settings and clears the counts
// of the previous scope. The object has no fields: its state is the globals above.
ScopedAllocFailure::ScopedAllocFailure(uint64_t failAt, FailureMode mode) {
  if (g_armed.load(std::memory_order_acquire)) {
    std::fputs("ScopedAllocFailure: already armed\n", stderr);
    std::abort();
  }
  g_failAt.store(failAt, std::memory_order_relaxed);
  g_keepFailing.store(mode == FailureMode::kKeepFailing,
                      std::memory_order_relaxed);
  g_allocations.store(0, std::memory_order_relaxed);
  g_failures.store(0, std::memory_order_relaxed);
  g_failedSource.store(AllocSource::kNone, std::memory_order_relaxed);
  g_armedThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Installed before arming; until g_armed is set the hook lets each allocation through.
  TamLib201::SetRtAllocFailureHook(&RtAllocHook);
  // Must stay last: release publishes the relaxed stores above.
  g_armed.store(true, std::memory_order_release);
}

ScopedAllocFailure::~ScopedAllocFailure() {
  // Disarmed before the hook is removed, so a call that still arrives through the hook is neither
  // counted nor failed.
  g_armed.store(false, std::memory_order_release);
  TamLib201::SetRtAllocFailureHook(nullptr);
}

// Relaxed order is enough in these accessors when the armed thread calls them, since it is also
// the thread that changes the counts.
uint64_t ScopedAllocFailure::allocations() const {
  return g_allocations.load(std::memory_order_relaxed);
}

uint64_t ScopedAllocFailure::failures() const {
  return g_failures.load(std::memory_order_relaxed);
}

AllocSource ScopedAllocFailure::failedSource() const {
  return g_failedSource.load(std::memory_order_relaxed);
}

ScopedFreeWatch::ScopedFreeWatch(std::vector<std::string> needles)
    : m_needles(std::move(needles)) {
  g_blocksSeen.store(0, std::memory_order_relaxed);
  g_blocksHoldingNeedle.store(0, std::memory_order_relaxed);
  TamLib201::SetRtFreeHook(&InspectFreedPlainBlock);
  const std::vector<std::string>* expected = nullptr;
  if (!g_watchedNeedles.compare_exchange_strong(expected, &m_needles,
                                                std::memory_order_acq_rel)) {
    std::fputs("ScopedFreeWatch: already watching\n", stderr);
    std::abort();
  }
}

ScopedFreeWatch::~ScopedFreeWatch() {
  g_watchedNeedles.store(nullptr, std::memory_order_release);
  TamLib201::SetRtFreeHook(nullptr);
  for (std::string& needle : m_needles) {
    WipeBytes(needle.data(), needle.size());
  }
}

uint64_t ScopedFreeWatch::blocksSeen() const {
  return g_blocksSeen.load(std::memory_order_relaxed);
}

uint64_t ScopedFreeWatch::blocksHoldingNeedle() const {
  return g_blocksHoldingNeedle.load(std::memory_order_relaxed);
}

void WipeBytes(void* data, size_t size) { WipeNow(data, size); }

std::vector<std::string> TextNeedles(const char* secret) {
  const std::string narrow(secret);
  std::string wide;
  wide.reserve(2 * narrow.size());
  for (const char c : narrow) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended.
    const char16_t unit = static_cast<unsigned char>(c);
    // Appends the unit in the machine's byte order: 'A' becomes 41 00 on a little-endian one.
    wide.append(reinterpret_cast<const char*>(&unit), sizeof unit);
  }
  return {narrow, wide};
}

FreedBlocks WatchFrees(const char* secret, const std::function<void()>& use) {
  const ScopedFreeWatch watch(TextNeedles(secret));
  use();
  // The counts are copied into the result before the watch is destroyed. If `use` throws, the
  // watch still ends and the exception passes on.
  return {watch.blocksSeen(), watch.blocksHoldingNeedle()};
}

// The new and delete families are replaced under the same macro, so one answer serves both.
bool WatchesOperatorDelete() { return CountsOperatorNew(); }

bool CountsOperatorNew() {
#ifdef QUON_ALLOC_RUNTIME_OWNS_NEW
  return false;
#else
  return true;
#endif
}

bool LeaksFound() {
#ifdef QUON_ALLOC_HAS_LSAN
  // The recoverable check reports leaks and lets the process go on, so it can be repeated between
  // runs.
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// An operation with two allocations gets three runs: the first two fail at 1 and 2, the third
// reaches no failure, and 3 is returned.
uint64_t ForEachAllocationFailure(
    FailureMode mode, const std::function<void()>& operation,
    const std::function<void(const AllocRun&)>& check, uint64_t maxRuns) {
  for (uint64_t failAt = 1; failAt <= maxRuns; ++failAt) {
    AllocRun run;
    run.mode = mode;
    run.failAt = failAt;
    {
      ScopedAllocFailure armed(failAt, mode);
      try {
        operation();
      } catch (...) {
        // Kept for `check` instead of ending the sweep; whether the operation threw does not
        // decide if another run follows.
        run.error = std::current_exception();
      }
      run.reached = armed.reached();
      run.failedSource = armed.failedSource();
      run.allocations = armed.allocations();
    }
    // Called after the inner block has disarmed the injector, so the checks may allocate freely.
    check(run);
    if (!run.reached) return failAt;
  }
  // Also reached when maxRuns is 0, without running the operation.
  throw std::logic_error(
      "ForEachAllocationFailure: the operation never completed without "
      "reaching its failing allocation");
}

}  // namespace quon_testing

#ifndef QUON_ALLOC_RUNTIME_OWNS_NEW

using quon_testing::Align;
using quon_testing::Allocate;
using quon_testing::kPlain;

namespace {
void Release(void* block, std::size_t alignment = kPlain) {
  quon_testing::InspectFreedBlock(block, alignment);
  FreeBlock(block, alignment);
}
void Release(void* block, std::align_val_t alignment) {
  Release(block, Align(alignment));
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size, kPlain, false); }
void* operator new[](std::size_t size) { return Allocate(size, kPlain, false); }
// noexcept holds because Allocate, told nothrow, turns each failure into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, Align(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, Align(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return Allocate(size, Align(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return Allocate(size, Align(alignment), true);
}

void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  Release(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  Release(block, alignment);
}
void operator delete(void* block, std::size_t,
                     std::align_val_t alignment) noexcept {
  Release(block, alignment);
}
void operator delete[](void* block, std::size_t,
                       std::align_val_t alignment) noexcept {
  Release(block, alignment);
}
void operator delete(void* block, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  Release(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment,
                       const std::nothrow_t&) noexcept {
  Release(block, alignment);
}

#endif  // QUON_ALLOC_RUNTIME_OWNS_NEW
