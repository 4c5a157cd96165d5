// hand_outs.h: the memory that a provider hands across the plug-in
// interface (texts, byte buffers, parameter chains, error records), and its
// return.
//
// Thread safety: every function may be called from any thread; the registry
// of what is out is process-wide and locked.
// Ownership: what a HandOut... function returns belongs to the caller until
// it comes back through the matching Release... function (behind
// SSOFreeString, SSOFreeBuffer, SSOFreeParameters, SSOFreeError). Every
// pointer handed out is registered, so that a pointer we did not hand out, or
// one that came back already, is refused instead of corrupting the heap.
// Failure: HandOut... throw std::bad_alloc and leave nothing behind.
// Release... throw KitError kNotHandedOut for a pointer that is not out.
#ifndef TESMO_KIT_HAND_OUTS_H_
#define TESMO_KIT_HAND_OUTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/provider_error.h"

namespace tesmo_kit {

enum class HandOutKind { kText, kBuffer, kChain, kErrorRecord };

// A zero-terminated copy of `text`.
char16_t* HandOutText(std::u16string_view text);

// A copy of `bytes` (at least one byte is allocated, so an empty buffer is
// still a distinct pointer).
unsigned char* HandOutBuffer(std::span<const uint8_t> bytes);

// A chain of one node per entry, in order; null for no entries.
linkedParasList* HandOutChain(const std::vector<ChainEntry>& entries);

// A record of `description` for the result code `code`, with at most
// kMaxErrorArgs arguments in order.
SSOErrorRecord* HandOutErrorRecord(uint32_t code,
                                   const ErrorDescription& description);

// Take back what a HandOut... function handed out. Null is accepted and does
// nothing. A pointer that is not out (never handed out, of another kind, or
// back already) throws KitError kNotHandedOut, naming what it was handed
// back as ("string", "buffer", "parameter chain", "error record"), and is not
// touched.
void ReleaseText(char16_t* text);
void ReleaseBuffer(unsigned char* bytes);
void ReleaseChain(linkedParasList* chain);
void ReleaseErrorRecord(SSOErrorRecord* record);

// How many pointers of `kind` are out now, across the process.
size_t OutstandingHandOuts(HandOutKind kind);

// Holds a handed-out pointer until the entry point has produced everything,
// so that a later failure takes it back instead of leaking it: an entry
// point with several outputs hands each out into a PendingHandOut and Takes
// them all only at the end.
template <typename T>
class PendingHandOut {
 public:
  PendingHandOut(T* pointer, void (*release)(T*))
      : pointer_(pointer), release_(release) {}
  ~PendingHandOut() {
    try {
      release_(pointer_);
    } catch (...) {
    }
  }
  PendingHandOut(const PendingHandOut&) = delete;
  PendingHandOut& operator=(const PendingHandOut&) = delete;

  T* Take() { return std::exchange(pointer_, nullptr); }

 private:
  T* pointer_;
  void (*release_)(T*);
};

}  // namespace tesmo_kit

#endif  // TESMO_KIT_HAND_OUTS_H_
