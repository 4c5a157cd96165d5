// gss_tokens.h: the little a server reads of a GSS-API token itself before
// the library steps it: which mechanism a client's first token is for, and
// whether a SPNEGO answer carries a mechanism token.
//
// A first token is framed as RFC 2743 3.1 has it: [APPLICATION 0] { the
// mechanism's OID, the mechanism's token }. SPNEGO's later answers are
// NegTokenResp ([1] SEQUENCE { negState [0], supportedMech [1],
// responseToken [2], mechListMIC [3] }, RFC 4178 4.2.2).
//
// Thread safety: pure functions. Any bytes may arrive: every length is
// checked against the bytes there are; nothing here throws.
#ifndef TESMO_KERBEROS_GSS_TOKENS_H_
#define TESMO_KERBEROS_GSS_TOKENS_H_

#include <cstdint>
#include <span>
#include <string>

namespace tesmo_kerberos {

enum class TokenMechanism {
  kKrb5,
  kSpnego,
  // A first token of another mechanism.
  kOther,
  // Not framed as a first token: a later message of some exchange.
  kNotFirst,
};

TokenMechanism FirstTokenMechanism(std::span<const uint8_t> token);

// The OID of a first token in dotted form, for error texts; "?" when there
// is none.
std::string FirstTokenOid(std::span<const uint8_t> token);

// True when `token` is a NegTokenResp with a responseToken: the mechanism
// beneath has taken a token of the client's and answered it.
bool CarriesMechanismToken(std::span<const uint8_t> token);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_GSS_TOKENS_H_
