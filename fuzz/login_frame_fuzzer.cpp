// Feeds arbitrary bytes to the readers of the login frames of ssotool serve
// and login, as a peer on the network would send them: the head check, the
// message-length check, then the whole frame. Each refuses with a
// FrameError or passes; nothing else may come out, no check may let a frame
// over the limit through, and a frame that decodes must decode the same
// once encoded again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "tools/ssotool/frames.h"
#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"

namespace {

// Small enough that the fuzzer reaches both sides of the limit.
constexpr uint32_t kLimit = 512;

bool SameFrame(const ssotool::Frame& a, const ssotool::Frame& b) {
  if (a.index() != b.index()) return false;
  if (const auto* step = std::get_if<ssotool::LoginStep>(&a)) {
    const auto& other = std::get<ssotool::LoginStep>(b);
    return step->provider == other.provider && step->user == other.user &&
           step->target == other.target && step->exchange == other.exchange &&
           step->message == other.message;
  }
  const auto& refusal = std::get<ssotool::Refusal>(a);
  const auto& other = std::get<ssotool::Refusal>(b);
  return refusal.result == other.result && refusal.code == other.code &&
         other.details == refusal.details.substr(0, other.details.size());
}

// The frame as the stream reader would take it: the head, then the ID
// field with M, then the message, each checked before it is read.
std::span<const unsigned char> ReadFrame(std::span<const unsigned char> bytes) {
  if (bytes.size() < ssotool::kFrameHeadBytes) return {};
  const uint32_t idLength =
      ssotool::CheckFrameHead(bytes.first<ssotool::kFrameHeadBytes>(), kLimit);
  const size_t headAndIds =
      ssotool::kFrameHeadBytes + idLength + ssotool::kLengthFieldBytes;
  FUZZ_CHECK(headAndIds <= kLimit);
  if (bytes.size() < headAndIds) return {};
  const uint32_t messageLength =
      ssotool::CheckMessageLength(bytes.first(headAndIds), kLimit);
  FUZZ_CHECK(headAndIds + messageLength <= kLimit);
  if (bytes.size() < headAndIds + messageLength) return {};
  return bytes.first(headAndIds + messageLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ssotool::ThreadRefusalRecorder* recorder =
      new ssotool::ThreadRefusalRecorder();
  static_cast<void>(recorder);
  try {
    const std::span<const unsigned char> frame = ReadFrame({data, size});
    if (frame.empty()) return 0;
    const ssotool::Frame decoded = ssotool::DecodeFrame(frame);
    std::vector<unsigned char> again;
    try {
      again = std::visit(
          [](const auto& value) { return ssotool::EncodeFrame(value); },
          decoded);
    } catch (const ssotool::ToolFailure&) {
      // An empty provider name or a line feed cannot be sent: refused.
      return 0;
    }
    FUZZ_CHECK(SameFrame(decoded, ssotool::DecodeFrame(again)));
  } catch (const ssotool::FrameError&) {
  }
  return 0;
}
