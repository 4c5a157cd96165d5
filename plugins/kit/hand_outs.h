// hand_outs.h: the memory that the provider hands across the plug-in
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
#ifndef TESMO_REFERENCE_HAND_OUTS_H_
#define TESMO_REFERENCE_HAND_OUTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "errors.h"

namespace tesmo_reference {

// One node of a parameter chain, as the provider builds it.
struct ChainEntry {
  std::u16string name;
  std::u16string value;
  int32_t attribute = 0;
};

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
// back already) throws ProviderError kTesmoRefNotHandedOut and is not
// touched.
void ReleaseText(char16_t* text);
void ReleaseBuffer(unsigned char* bytes);
void ReleaseChain(linkedParasList* chain);
void ReleaseErrorRecord(SSOErrorRecord* record);

// How many pointers of `kind` are out now, across the process.
size_t OutstandingHandOuts(HandOutKind kind);

}  // namespace tesmo_reference

#endif  // TESMO_REFERENCE_HAND_OUTS_H_
