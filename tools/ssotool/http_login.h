// http_login.h: `ssotool login --http URL`, the client side of HTTP
// Negotiate (RFC 4559) against any HTTP server that speaks it, through the
// client's provider and the Kerberos provider's Negotiate edge
// (plugins/kerberos/negotiate_edge.h).
//
// The login starts before the connection is made (StartLogin), so a client
// whose provider cannot start one never troubles the server. Each request
// is a GET of the URL's path with "Authorization: Negotiate <token>"; a 401
// that carries the server's token is the next leg, answered on the same
// connection; whatever the provider answers it with goes on in the next
// request, its last token too (SPNEGO's list MIC after a 401 that carried
// the AP-REP and the server's MIC). A 200 ends the login:
//   - with a final token, the client's provider checks it and must be done
//     (ContinueLogin says 2): the server proved itself. A provider that
//     still has a token for the server fails the login: no request is left
//     to carry it after a 200, and the server would never check it.
//   - without one, after the server's tokens reached the provider, the
//     provider hears that the server is done (kTesmoKrbDone) and must be
//     complete: it is when its last token was the list MIC, it is not when
//     the server has not proved itself yet.
//   - without one, after the first token alone, the server accepted but
//     did not prove itself, which the output says.
// Anything else (403, a 401 without a token, a server without Negotiate)
// fails with the status and the server's reason.
//
// Only http:// URLs: https is refused, since the tool has no TLS; a host
// name is resolved, a numeric one is not. --max-frame bounds each response
// head and body, --io-timeout the resolving, connecting and each request
// and response.
//
// Thread safety: runs on the calling thread only.
// Failure: UsageError for a URL it cannot take; ToolFailure (exit 1) when
// the login did not complete.
#ifndef SSOTOOL_HTTP_LOGIN_H_
#define SSOTOOL_HTTP_LOGIN_H_

#include <string>

namespace ssotool {

struct HttpLoginOptions {
  std::string url;
  std::string providerConfig;
  std::string target;
  std::string user;
  std::string maxFrame;
  std::string ioTimeout;
  bool json = false;
  bool trace = false;
};

// Answers the exit code.
int RunHttpLogin(const HttpLoginOptions& options);

}  // namespace ssotool

#endif  // SSOTOOL_HTTP_LOGIN_H_
