// http_message.h: the little of HTTP/1.1 (RFC 9112) that `ssotool serve
// --http` and `ssotool login --http` speak, and the Negotiate scheme of
// RFC 4559 on top of it.
//
// A message head (the start line and the header fields, up to the empty
// line) is read whole within a size limit, then parsed here. Only what a
// login needs is taken: no request body (a request that announces one is
// refused), field names compared without case, obsolete line folding
// refused. Negotiate credentials are "Negotiate <base64>", the token a bare
// GSS-API token; a challenge may stand alone ("Negotiate") or carry the
// server's token.
//
// Thread safety: stateless functions; call from any thread.
// Failure: the Parse functions throw HttpError, which carries the status
// a server answers such a request with and a text saying what was wrong.
#ifndef SSOTOOL_HTTP_MESSAGE_H_
#define SSOTOOL_HTTP_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ssotool {

inline constexpr char kHeadEnd[] = "\r\n\r\n";
inline constexpr char kNegotiateScheme[] = "Negotiate";

enum HttpStatus : int {
  kHttpOk = 200,
  kHttpBadRequest = 400,
  kHttpUnauthorized = 401,
  kHttpForbidden = 403,
  kHttpRequestTimeout = 408,
  kHttpContentTooLarge = 413,
  kHttpHeadersTooLarge = 431,
  kHttpServiceUnavailable = 503,
  kHttpNotImplemented = 501,
  kHttpVersionNotSupported = 505,
};

// The standard reason phrase of `status`.
std::string_view ReasonPhrase(int status);

class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& why)
      : std::runtime_error(why), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;
  int minorVersion = 1;  // HTTP/1.minor
  HeaderFields fields;   // names in lower case, values trimmed
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  int minorVersion = 1;
  HeaderFields fields;
};

// The values of the fields named `name` (lower case), in order.
std::vector<std::string> FieldValues(const HeaderFields& fields,
                                     std::string_view name);

// Whether the connection stays open after this message: HTTP/1.1 unless
// "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
bool KeepsAlive(const HeaderFields& fields, int minorVersion);

// `head` ends with kHeadEnd. Refuses a request that is not HTTP/1.x, that
// has malformed lines or fields, or that announces a body.
HttpRequest ParseRequestHead(std::string_view head);
HttpResponse ParseResponseHead(std::string_view head);

// The body length a response announces (Content-Length), nothing when it
// runs to the end of the connection; refuses chunked transfer coding.
std::optional<uint64_t> ResponseBodyLength(const HttpResponse& response);

// Negotiate credentials or challenges in the values of Authorization or
// WWW-Authenticate: whether one names the scheme, and its token. A token
// that is not base64 is refused (HttpError 400).
struct NegotiateField {
  bool present = false;
  std::vector<uint8_t> token;  // empty for a bare challenge
};
NegotiateField FindNegotiate(const std::vector<std::string>& values);

// "Negotiate" or "Negotiate <base64 of token>".
std::string NegotiateValue(std::span<const uint8_t> token);

// A whole message head: the start line, the fields in order, the empty
// line.
std::string ResponseHead(int status, const HeaderFields& fields);
std::string RequestHead(std::string_view method, std::string_view target,
                        const HeaderFields& fields);

}  // namespace ssotool

#endif  // SSOTOOL_HTTP_MESSAGE_H_
