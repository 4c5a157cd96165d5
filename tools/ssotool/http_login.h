// http_login.h: `ssotool login --http URL`, the client side of HTTP
// Negotiate (RFC 4559) against any HTTP server that speaks it, through the
// client's provider and the Kerberos provider's Negotiate edge
// (plugins/kerberos/negotiate_edge.h).
//
// The login starts before the connection is made (StartLogin), so a client
// whose provider cannot start one never troubles the server. Each request
// is a GET of the URL's path with "Authorization: Negotiate <token>"; a 401
// that carries the server's token is the next leg, answered on the same
// connection. A 200 ends the login: when it carries a final token the
// client's provider checks it (ContinueLogin must say 2, the server proved
// itself); without one the server accepted but did not prove itself, which
// the output says. Anything else (403, a 401 without a token, a server
// without Negotiate) fails with the status and the server's reason.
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
