// der.h: the one DER reader of the Kerberos provider, as much of DER as its
// tokens need: one element's tag and contents off the front of some bytes.
// The envelope checks with it that a token is one whole element; the server
// reads first tokens and SPNEGO answers with it (gss_tokens.h).
//
// A tag number of 31 continues in further bytes, which no GSS-API token
// uses, and is refused; a length byte with the high bit set gives the
// number of length bytes that follow, at most four (0 would be the
// indefinite form DER forbids).
//
// Thread safety: pure functions. Any bytes may arrive: every length is
// checked against the bytes there are; nothing here throws.
#ifndef TESMO_KERBEROS_DER_H_
#define TESMO_KERBEROS_DER_H_

#include <cstdint>
#include <optional>
#include <span>

namespace tesmo_kerberos {

struct DerElement {
  uint8_t tag = 0;
  std::span<const uint8_t> contents;
};

// Reads one element off the front of `bytes` and moves `bytes` past it;
// nothing (and `bytes` unchanged) when no whole element is there.
std::optional<DerElement> ReadDerElement(std::span<const uint8_t>& bytes);

// Whether `bytes` are exactly one element.
bool IsOneDerElement(std::span<const uint8_t> bytes);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_DER_H_
