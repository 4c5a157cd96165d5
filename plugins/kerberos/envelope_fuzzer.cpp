// envelope_fuzzer.cpp: libFuzzer target for the login envelope reader and
// for what the server reads of the token inside (its mechanism, SPNEGO's
// answer). Any bytes may arrive from a peer: reading them must never crash
// or read past them, and whatever it accepts must be exactly the envelope it
// would write again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "plugins/kerberos/envelope.h"
#include "plugins/kerberos/gss_tokens.h"
#include "plugins/kerberos/kerberos_error.h"

namespace {

constexpr uint8_t kNegTokenRespTag = 0xa1;

// A broken promise is a crash that libFuzzer reports, with its stack, and
// keeps the input of.
void Check(bool promise_kept) {
  if (!promise_kept) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesmo_kerberos;
  const std::span<const uint8_t> message(data, size);
  try {
    const Envelope envelope = DecodeEnvelope(message);
    // A done message carries no token; every other one carries one.
    Check(envelope.token.empty() == (envelope.type == MessageType::kDone));
    Check(envelope.token.size() <= kTesmoKrbMaxTokenBytes);
    Check(size == kTesmoKrbEnvelopeHeaderBytes + envelope.token.size());
    const std::vector<uint8_t> again =
        EncodeEnvelope(envelope.type, envelope.exchange_id, envelope.token);
    Check(again == std::vector<uint8_t>(data, data + size));
    // What the server reads of a token itself, before the library does.
    const TokenMechanism mechanism = FirstTokenMechanism(envelope.token);
    Check(!FirstTokenOid(envelope.token).empty());
    Check(!CarriesMechanismToken(envelope.token) ||
          (envelope.token[0] == kNegTokenRespTag &&
           mechanism == TokenMechanism::kNotFirst));
  } catch (const tesmo_kit::ProviderError& error) {
    Check(error.result() == kTesmoKrbMalformedMessage);
  }
  return 0;
}
