/*
 * Feeds hand-built tokens to the functions that read a token's mechanism, OID and response token.
 * Der and Concat nest the elements, so a case reads like the structure it stands for, while tokens
 * that are cut short are spelled out as bytes. Each table pairs a token with its expected answer,
 * and SCOPED_TRACE names the case that fails.
 */
#include "plugins/kerberos/gss_tokens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tesmo_kerberos {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the one-byte length form only, so the contents must stay under 128 bytes.
Bytes Der(uint8_t tag, Bytes contents) {
  Bytes element = {tag, static_cast<uint8_t>(contents.size())};
  element.insert(element.end(), contents.begin(), contents.end());
  return element;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These are whole elements, with tag and length in front, ready to be placed inside Der.
const Bytes kKrb5Oid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                        0xf7, 0x12, 0x01, 0x02, 0x02};
const Bytes kSpnegoOid = {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
const Bytes kOtherOid = {0x06, 0x03, 0x2a, 0x03, 0x04};
const Bytes kInner = {0x04, 0x00};

TEST(GssTokens, ReadsTheMechanismOfAFirstToken) {
  struct Case {
    const char* why;
    Bytes token;
    TokenMechanism mechanism;
    const char* oid;
  };
  // The cut OID claims nine bytes where three are left, so it cannot be read; the 0x60 in front
  // still makes the token kOther and not kNotFirst.
  const Case kCases[] = {
      {"krb5", Der(0x60, Concat(kKrb5Oid, kInner)), TokenMechanism::kKrb5,
       "1.2.840.113554.1.2.2"},
      {"SPNEGO", Der(0x60, Concat(kSpnegoOid, kInner)), TokenMechanism::kSpnego,
       "1.3.6.1.5.5.2"},
      {"another mechanism", Der(0x60, Concat(kOtherOid, kInner)),
       TokenMechanism::kOther, "1.2.3.4"},
      {"no OID", Der(0x60, kInner), TokenMechanism::kOther, "?"},
      {"an OID cut short",
       {0x60, 0x05, 0x06, 0x09, 0x2a, 0x86, 0x48},
       TokenMechanism::kOther,
       "?"},
      {"a later token", Der(0xa1, Der(0x30, {})), TokenMechanism::kNotFirst,
       "?"},
      {"nothing", {}, TokenMechanism::kNotFirst, "?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FirstTokenMechanism(c.token), c.mechanism);
    EXPECT_EQ(FirstTokenOid(c.token), c.oid);
  }
}

TEST(GssTokens, TellsWhetherASpnegoAnswerCarriesAMechanismToken) {
  // The fields carry the context tags 0xa0, 0xa1 and 0xa2. The search must pass over the first two
  // to reach the response.
  const Bytes state = Der(0xa0, Der(0x0a, {0x01}));
  const Bytes mech = Der(0xa1, kKrb5Oid);
  const Bytes response = Der(0xa2, Der(0x04, {0x60, 0x00}));
  struct Case {
    const char* why;
    Bytes token;
    bool carries;
  };
  // The field cut short has the right tag, 0xa2, but claims five bytes and has one, so it must not
  // count. The first token holds a whole response field, yet its outer tag rules it out.
  const Case kCases[] = {
      {"state, mechanism and token",
       Der(0xa1, Der(0x30, Concat(Concat(state, mech), response))), true},
      {"state and mechanism only", Der(0xa1, Der(0x30, Concat(state, mech))),
       false},
      {"a field cut short", Der(0xa1, Der(0x30, {0xa2, 0x05, 0x04})), false},
      {"a first token", Der(0x60, Concat(kSpnegoOid, response)), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CarriesMechanismToken(c.token), c.carries);
  }
}

}  // namespace
}  // namespace tesmo_kerberos
