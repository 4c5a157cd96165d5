#include "tools/ssotool/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/ssotool/codec.h"
#include "tools/ssotool/sink.h"
#include "tools/ssotool/tool_errors.h"

namespace ssotool {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kVersionPrefix = "HTTP/1.";
// "HTTP/1.1" and "HTTP/1.1 200 OK": the version, then a status of 3 digits.
constexpr size_t kVersionLength = 8;
constexpr size_t kStatusDigits = 3;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A field name is a token: visible characters but separators.
bool IsToken(std::string_view text) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f &&
           kSeparators.find(c) == std::string_view::npos;
  });
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

int MinorVersion(std::string_view version) {
  if (version.size() != kVersionLength || !version.starts_with(kVersionPrefix))
    throw HttpError(kHttpVersionNotSupported, "not HTTP/1.x");
  const char minor = version.back();
  if (minor != '0' && minor != '1')
    throw HttpError(kHttpVersionNotSupported, "not HTTP/1.0 or HTTP/1.1");
  return minor - '0';
}

// Splits `head` into its start line and fields.
std::string_view ParseFields(std::string_view head, HeaderFields& fields) {
  if (!head.ends_with(kHeadEnd))
    throw HttpError(kHttpBadRequest, "the head does not end in an empty line");
  head.remove_suffix(kLineEnd.size());
  const size_t startEnd = head.find(kLineEnd);
  const std::string_view start = head.substr(0, startEnd);
  std::string_view rest = head.substr(startEnd + kLineEnd.size());
  while (!rest.empty()) {
    const size_t end = rest.find(kLineEnd);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + kLineEnd.size());
    if (line.starts_with(' ') || line.starts_with('\t'))
      throw HttpError(kHttpBadRequest, "a folded header line");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      throw HttpError(kHttpBadRequest, "a malformed header line");
    const std::string_view value = Trim(line.substr(colon + 1));
    if (HasControl(value))
      throw HttpError(kHttpBadRequest, "a header value with control bytes");
    fields.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  }
  if (HasControl(start))
    throw HttpError(kHttpBadRequest, "a start line with control bytes");
  return start;
}

class StringSink : public Sink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

std::string Base64(std::span<const uint8_t> bytes) {
  StringSink sink;
  WriteEncoded(sink, bytes, Format::kBase64);
  if (!sink.text.empty() && sink.text.back() == '\n') sink.text.pop_back();
  return sink.text;
}

void AppendFields(std::string& head, const HeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    head.append(name).append(": ").append(value).append(kLineEnd);
  }
  head.append(kLineEnd);
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case kHttpOk:
      return "OK";
    case kHttpBadRequest:
      return "Bad Request";
    case kHttpUnauthorized:
      return "Unauthorized";
    case kHttpForbidden:
      return "Forbidden";
    case kHttpRequestTimeout:
      return "Request Timeout";
    case kHttpContentTooLarge:
      return "Content Too Large";
    case kHttpHeadersTooLarge:
      return "Request Header Fields Too Large";
    case kHttpNotImplemented:
      return "Not Implemented";
    case kHttpServiceUnavailable:
      return "Service Unavailable";
    case kHttpVersionNotSupported:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::vector<std::string> FieldValues(const HeaderFields& fields,
                                     std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields) {
    if (field == name) values.push_back(value);
  }
  return values;
}

bool KeepsAlive(const HeaderFields& fields, int minorVersion) {
  bool close = false;
  bool keepAlive = false;
  for (const std::string& value : FieldValues(fields, "connection")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view option = Trim(rest.substr(0, comma));
      close = close || EqualsNoCase(option, "close");
      keepAlive = keepAlive || EqualsNoCase(option, "keep-alive");
      rest = comma == std::string_view::npos ? std::string_view()
                                             : rest.substr(comma + 1);
    }
  }
  if (close) return false;
  return minorVersion >= 1 || keepAlive;
}

HttpRequest ParseRequestHead(std::string_view head) {
  HttpRequest request;
  const std::string_view start = ParseFields(head, request.fields);
  const size_t first = start.find(' ');
  const size_t second = start.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      start.find(' ', second + 1) != std::string_view::npos)
    throw HttpError(kHttpBadRequest, "a malformed request line");
  request.method = std::string(start.substr(0, first));
  request.target = std::string(start.substr(first + 1, second - first - 1));
  if (!IsToken(request.method) || request.target.empty())
    throw HttpError(kHttpBadRequest, "a malformed request line");
  request.minorVersion = MinorVersion(start.substr(second + 1));
  if (!FieldValues(request.fields, "transfer-encoding").empty())
    throw HttpError(kHttpContentTooLarge, "a request body is not taken");
  for (const std::string& length :
       FieldValues(request.fields, "content-length")) {
    if (length != "0")
      throw HttpError(kHttpContentTooLarge, "a request body is not taken");
  }
  return request;
}

HttpResponse ParseResponseHead(std::string_view head) {
  HttpResponse response;
  const std::string_view start = ParseFields(head, response.fields);
  if (start.size() < kVersionLength + 1 + kStatusDigits ||
      start[kVersionLength] != ' ')
    throw HttpError(kHttpBadRequest, "a malformed status line");
  response.minorVersion = MinorVersion(start.substr(0, kVersionLength));
  const std::string_view digits =
      start.substr(kVersionLength + 1, kStatusDigits);
  const auto [end, error] = std::from_chars(
      digits.data(), digits.data() + digits.size(), response.status);
  if (error != std::errc() || end != digits.data() + digits.size() ||
      response.status < 100)
    throw HttpError(kHttpBadRequest, "a malformed status code");
  // The status is followed by a space and the reason, or by nothing.
  const std::string_view reason =
      start.substr(kVersionLength + 1 + kStatusDigits);
  if (!reason.empty() && reason.front() != ' ')
    throw HttpError(kHttpBadRequest, "a malformed status code");
  response.reason = std::string(Trim(reason));
  return response;
}

std::optional<uint64_t> ResponseBodyLength(const HttpResponse& response) {
  if (!FieldValues(response.fields, "transfer-encoding").empty())
    throw HttpError(kHttpNotImplemented,
                    "a body in a transfer coding, which is not taken");
  const std::vector<std::string> lengths =
      FieldValues(response.fields, "content-length");
  if (lengths.empty()) return std::nullopt;
  uint64_t length = 0;
  for (const std::string& text : lengths) {
    uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() ||
        (&text != &lengths.front() && value != length))
      throw HttpError(kHttpBadRequest, "a malformed Content-Length");
    length = value;
  }
  return length;
}

NegotiateField FindNegotiate(const std::vector<std::string>& values) {
  NegotiateField found;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view()
                                             : rest.substr(comma + 1);
      const size_t space = item.find(' ');
      if (!EqualsNoCase(item.substr(0, space), kNegotiateScheme)) continue;
      found.present = true;
      if (space == std::string_view::npos) return found;
      const std::string_view token = Trim(item.substr(space + 1));
      try {
        const std::string bytes =
            Decode(std::string(token), Format::kBase64, "the Negotiate token");
        found.token.assign(bytes.begin(), bytes.end());
      } catch (const ToolFailure& bad) {
        throw HttpError(kHttpBadRequest, bad.what());
      }
      return found;
    }
  }
  return found;
}

std::string NegotiateValue(std::span<const uint8_t> token) {
  std::string value = kNegotiateScheme;
  if (!token.empty()) value.append(" ").append(Base64(token));
  return value;
}

std::string ResponseHead(int status, const HeaderFields& fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head.append(ReasonPhrase(status)).append(kLineEnd);
  AppendFields(head, fields);
  return head;
}

std::string RequestHead(std::string_view method, std::string_view target,
                        const HeaderFields& fields) {
  std::string head(method);
  head.append(" ").append(target).append(" HTTP/1.1").append(kLineEnd);
  AppendFields(head, fields);
  return head;
}

}  // namespace ssotool
