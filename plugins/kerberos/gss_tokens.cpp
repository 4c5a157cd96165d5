/*
 * Picks apart just enough of a token's nested DER to name its mechanism or to find a response
 * token. The two first-token functions share FirstTokenOidBytes, which steps through the outer
 * element to the OID and returns a view into the caller's bytes. Broken input comes back as an
 * ordinary answer: kOther, "?" or false.
 */
#include "plugins/kerberos/gss_tokens.h"

#include <algorithm>
#include <optional>

#include "plugins/kerberos/der.h"
#include "plugins/kerberos/gss_handles.h"

namespace tesmo_kerberos {
namespace {

constexpr uint8_t kInitialContextTag = 0x60;  // [APPLICATION 0], constructed
constexpr uint8_t kOidTag = 0x06;
constexpr uint8_t kNegTokenRespTag = 0xa1;  // [1], constructed
constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kResponseTokenTag = 0xa2;  // [2], constructed

// The OID element's contents at the start of a first token.
std::optional<std::span<const uint8_t>> FirstTokenOidBytes(
    std::span<const uint8_t> token) {
  std::optional<DerElement> outer = ReadDerElement(token);
  if (!outer || outer->tag != kInitialContextTag) return std::nullopt;
  std::optional<DerElement> oid = ReadDerElement(outer->contents);
  if (!oid || oid->tag != kOidTag) return std::nullopt;
  return oid->contents;
}

// The four-iterator form of std::equal compares lengths too, so an OID that is only a prefix of
// the other does not match.
bool Is(std::span<const uint8_t> oid, gss_OID mechanism) {
  const auto* elements = static_cast<const uint8_t*>(mechanism->elements);
  return std::equal(oid.begin(), oid.end(), elements,
                    elements + mechanism->length);
}

}  // namespace

TokenMechanism FirstTokenMechanism(std::span<const uint8_t> token) {
  // The tag alone decides whether this is a first token. One that has the tag but broken framing
  // or no OID is kOther, not kNotFirst.
  if (token.empty() || token[0] != kInitialContextTag)
    return TokenMechanism::kNotFirst;
  const std::optional<std::span<const uint8_t>> oid = FirstTokenOidBytes(token);
  if (!oid) return TokenMechanism::kOther;
  if (Is(*oid, Krb5Mechanism())) return TokenMechanism::kKrb5;
  if (Is(*oid, SpnegoMechanism())) return TokenMechanism::kSpnego;
  return TokenMechanism::kOther;
}

std::string FirstTokenOid(std::span<const uint8_t> token) {
  const std::optional<std::span<const uint8_t>> oid = FirstTokenOidBytes(token);
  if (!oid || oid->empty()) return "?";
  // The first byte holds the first two arcs; each later arc is base 128,
  // high bit set on all but its last byte.
  std::string text =
      std::to_string((*oid)[0] / 40) + "." + std::to_string((*oid)[0] % 40);
  uint64_t arc = 0;
  for (size_t i = 1; i < oid->size(); ++i) {
    // Another shift by 7 would push high bits out of the 64, so an arc this large gives "?" rather
    // than a wrong number.
    if (arc > (UINT64_MAX >> 7)) return "?";
    // For krb5, 0x2a is 42 and gives "1.2"; then 86 48 gives 6 * 128 + 72 = 840.
    arc = (arc << 7) | ((*oid)[i] & 0x7f);
    if (((*oid)[i] & 0x80) == 0) {
      text += "." + std::to_string(arc);
      arc = 0;
    }
  }
  return text;
}

bool CarriesMechanismToken(std::span<const uint8_t> token) {
  std::optional<DerElement> outer = ReadDerElement(token);
  if (!outer || outer->tag != kNegTokenRespTag) return false;
  std::optional<DerElement> sequence = ReadDerElement(outer->contents);
  if (!sequence || sequence->tag != kSequenceTag) return false;
  // Each read takes one field off the front of the contents, which is what ends the loop. Fields
  // before the response token may be absent, so the search goes by tag and not by position.
  while (!sequence->contents.empty()) {
    std::optional<DerElement> field = ReadDerElement(sequence->contents);
    if (!field) return false;
    if (field->tag == kResponseTokenTag) return true;
  }
  return false;
}

}  // namespace tesmo_kerberos
