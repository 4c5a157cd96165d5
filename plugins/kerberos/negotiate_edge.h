// negotiate_edge.h: between the Kerberos provider's login messages and the
// bare GSS-API tokens that existing Kerberos services speak, such as HTTP
// Negotiate (RFC 4559): a small library (TesmoKerberos::edge) for products
// that sit at such an edge, and for ssotool's HTTP commands.
//
// Between two ends of this provider every login message is an envelope
// (kerberos_provider.h): the token with its direction and the exchange id
// that ties the messages of one login together. A peer that is not this
// provider sends and expects the token alone and ties the legs of a login to
// something of its own, for HTTP the connection. One NegotiateEdge stands
// for one login at such an edge: it puts the envelope around what arrives
// from the peer and takes it off what goes to the peer, keeping the
// exchange id in between.
//
//   server:  peer's token -> Wrap -> SSOAcceptLogin -> Unwrap -> peer
//   client:  SSOStartLogin -> Unwrap -> peer -> Wrap -> SSOContinueLogin
//
// A server edge gives the first token it wraps a fresh exchange id (from
// the kernel's random source) and every later one the same; a client edge
// takes its id from the hello it unwraps. Unwrap refuses a message of
// another exchange or of the wrong direction, so that one edge never mixes
// two logins; Reset starts the next login at the same edge (the next
// request on a kept-alive connection, say). An empty message (a step with
// nothing for the peer) unwraps to an empty token, and so does the server's
// done without a token (kTesmoKrbDone): over HTTP, a 200 without a token.
// The other way, a client edge turns "the server accepted and sent no
// token" into the done message for SSOContinueLogin (WrapDone), so that the
// client's provider, not the edge, judges whether the login is complete:
// after the client's last token (SPNEGO's list MIC) it is; before the
// server proved itself it is not.
//
// Thread safety: an edge belongs to one login, stepped by one thread at a
// time; distinct edges may be used on any threads at once.
// Failure: Wrap and Unwrap throw NegotiateEdgeError, whose text says what
// was wrong; the edge is unchanged then.
#ifndef TESMO_KERBEROS_NEGOTIATE_EDGE_H_
#define TESMO_KERBEROS_NEGOTIATE_EDGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/kerberos/kerberos_provider.h"

namespace tesmo_kerberos {

class NegotiateEdgeError : public std::runtime_error {
 public:
  explicit NegotiateEdgeError(const std::string& why)
      : std::runtime_error(why) {}
};

// Which end of the login this side of the edge plays.
enum class EdgeRole {
  // Takes initiator tokens from the peer, for SSOAcceptLogin.
  kServer,
  // Takes acceptor tokens from the peer, for SSOContinueLogin.
  kClient,
};

class NegotiateEdge {
 public:
  using Id = std::array<uint8_t, kTesmoKrbExchangeIdBytes>;

  explicit NegotiateEdge(EdgeRole role) : role_(role) {}

  // The provider's message for a bare token from the peer. A client edge
  // needs the hello unwrapped first. Refuses an empty token, one longer
  // than kTesmoKrbMaxTokenBytes and one that is not one complete DER
  // element, as every krb5 and SPNEGO token is.
  std::vector<uint8_t> Wrap(std::span<const uint8_t> token);

  // A client edge's kTesmoKrbDone for the login under way: the server
  // accepted without a token.
  std::vector<uint8_t> WrapDone() const;

  // The bare token for the peer in one of the provider's messages.
  std::vector<uint8_t> Unwrap(std::span<const uint8_t> message);

  // Whether a login is under way at this edge (it has an exchange id).
  bool started() const { return id_.has_value(); }
  const std::optional<Id>& exchange_id() const { return id_; }

  // Forgets the exchange: the next token starts a login of its own.
  void Reset() { id_.reset(); }

 private:
  EdgeRole role_;
  std::optional<Id> id_;
};

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_NEGOTIATE_EDGE_H_
