// Feeds arbitrary bytes to the HTTP head parsers of ssotool serve --http and
// login --http, as a peer on the network would send them: the bytes up to
// the first empty line, as the servers read a head, parsed as a request and
// as a response, then the Negotiate credentials and challenges in them.
// Each refuses with an HttpError of a 4xx or 5xx status or passes; nothing
// else may come out. What passes must hold no control bytes, and a request
// written out again must parse to the same request, its Negotiate token
// too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/ssotool/http_message.h"

namespace {

using ssotool::HttpError;

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

void CheckFields(const ssotool::HeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    FUZZ_CHECK(!name.empty() && !HasLineBreak(name) && !HasLineBreak(value));
    for (char c : name) FUZZ_CHECK(c < 'A' || c > 'Z');
  }
}

void CheckRefusal(const HttpError& refused) {
  FUZZ_CHECK(refused.status() >= 400 && refused.status() < 600);
  FUZZ_CHECK(*refused.what() != '\0');
}

// A Negotiate field's token, written out again, reads the same.
void CheckNegotiate(const ssotool::HeaderFields& fields,
                    std::string_view name) {
  ssotool::NegotiateField found;
  try {
    found = ssotool::FindNegotiate(ssotool::FieldValues(fields, name));
  } catch (const HttpError& refused) {
    CheckRefusal(refused);
    return;
  }
  if (!found.present) return;
  const ssotool::NegotiateField again =
      ssotool::FindNegotiate({ssotool::NegotiateValue(found.token)});
  FUZZ_CHECK(again.present && again.token == found.token);
}

void CheckRequest(std::string_view head) {
  ssotool::HttpRequest request;
  try {
    request = ssotool::ParseRequestHead(head);
  } catch (const HttpError& refused) {
    CheckRefusal(refused);
    return;
  }
  FUZZ_CHECK(request.minorVersion == 0 || request.minorVersion == 1);
  FUZZ_CHECK(!HasLineBreak(request.method) && !HasLineBreak(request.target));
  CheckFields(request.fields);
  ssotool::KeepsAlive(request.fields, request.minorVersion);
  CheckNegotiate(request.fields, "authorization");
  const ssotool::HttpRequest again = ssotool::ParseRequestHead(
      ssotool::RequestHead(request.method, request.target, request.fields));
  FUZZ_CHECK(again.method == request.method);
  FUZZ_CHECK(again.target == request.target);
  FUZZ_CHECK(again.fields == request.fields);
}

void CheckResponse(std::string_view head) {
  ssotool::HttpResponse response;
  try {
    response = ssotool::ParseResponseHead(head);
    ssotool::ResponseBodyLength(response);
  } catch (const HttpError& refused) {
    CheckRefusal(refused);
    return;
  }
  FUZZ_CHECK(response.status >= 100 && response.status <= 999);
  CheckFields(response.fields);
  CheckNegotiate(response.fields, "www-authenticate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t end = bytes.find(ssotool::kHeadEnd);
  // As the servers read it: up to the first empty line; without one, the
  // bytes as they are, which the parsers must refuse.
  if (end != std::string_view::npos)
    bytes = bytes.substr(0, end + std::string_view(ssotool::kHeadEnd).size());
  CheckRequest(bytes);
  CheckResponse(bytes);
  return 0;
}
