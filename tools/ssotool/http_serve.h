// http_serve.h: `ssotool serve --http`, an HTTP/1.1 endpoint that logs
// clients in with HTTP Negotiate (RFC 4559) through the server's provider,
// the same CSSOWrapper AcceptLogin as the framed server.
//
// A request without Negotiate credentials gets 401 with
// "WWW-Authenticate: Negotiate". "Authorization: Negotiate <base64>" carries
// a bare GSS-API token, which the Kerberos provider's Negotiate edge
// (plugins/kerberos/negotiate_edge.h) puts into the provider's envelope; the
// provider's answer goes back without it. While the provider wants more,
// the answer is 401 with "WWW-Authenticate: Negotiate <token>" and the next
// leg must come on the same connection: the legs of a login are tied to it.
// When the provider names the user, the answer is 200 with a JSON body
// {"outcome": "ok", "user": ..., "attributes": {...}} and, when the acceptor
// produced a final token, "WWW-Authenticate: Negotiate <token>", so that
// the client can check the server. A refusal of the provider is 403 with
// {"outcome": "refused", "reason", "result", "error_code"} and closes the
// connection; a malformed request is 400 (431 for a head over --max-frame
// bytes, 408 when it is late) and closes too. Every request stands alone:
// after a 200 the next request on the connection logs in anew.
//
// The bounds and the drain of the framed server hold, from the listener
// they share (serve_listener.h): --max-connections at once, at most
// --max-per-peer of them from one address (a further one gets 503 and is
// closed at once), --io-timeout on each request head read and each answer
// written, --login-timeout on the whole login from its first request (a
// challenge without credentials included; starting over does not restart
// it) to its end, a 200 or a refusal (a 403 when it passes),
// --max-frame on the request head, at most kMaxLoginSteps legs a login,
// and on SIGINT or SIGTERM idle connections close at once while logins in
// flight have --drain-seconds to finish.
//
// A login of more than one leg: each 401 carries the acceptor's token and
// the client's answer comes in the next request on the connection. When
// the provider is done without a token (SPNEGO after the client's list
// MIC), the 200 carries none.
//
// Output on standard output, one line per login (not per challenge), in
// the framed server's words:
//   listening on ADDR:PORT (HTTP)
//   login from PEER: ok: user "NAME"
//   login from PEER: refused by the provider: DETAILS (result R, error code C)
//   login from PEER: refused: WHY
//   login from PEER: dropped: WHY
//
// Thread safety: as the framed server: one I/O thread, the provider's calls
// on the worker pool, one operation at a time per connection.
#ifndef SSOTOOL_HTTP_SERVE_H_
#define SSOTOOL_HTTP_SERVE_H_

#include "tools/ssotool/provider_host.h"
#include "tools/ssotool/serve_settings.h"

namespace ssotool {

// Serves until a signal; answers the exit code.
int RunHttpServe(const ServerSettings& settings, ProviderHost& provider);

}  // namespace ssotool

#endif  // SSOTOOL_HTTP_SERVE_H_
