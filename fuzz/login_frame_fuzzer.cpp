// Feeds arbitrary bytes to the readers of the login frames of ssotool serve
// and login, as a peer on the network would send them: the assembler that
// checks the head and the message length as they come in, then the whole
// frame. Each refuses with a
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

// The frame as the stream reader takes it: through the assembler, in the
// pieces it asks for, each length checked as soon as it is in. It never
// asks past the frame's end nor holds more than the limit.
std::span<const unsigned char> ReadFrame(ssotool::FrameAssembler& assembler,
                                         std::span<const unsigned char> bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const std::span<unsigned char> room = assembler.Room();
    FUZZ_CHECK(!room.empty());
    const size_t count = std::min(room.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + at, count, room.begin());
    at += count;
    const bool whole = assembler.Took(count);
    FUZZ_CHECK(assembler.held() <= kLimit);
    if (whole) {
      FUZZ_CHECK(assembler.Room().empty());
      return assembler.bytes();
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ssotool::ThreadRefusalRecorder* recorder =
      new ssotool::ThreadRefusalRecorder();
  static_cast<void>(recorder);
  try {
    ssotool::FrameAssembler assembler(kLimit);
    const std::span<const unsigned char> frame =
        ReadFrame(assembler, {data, size});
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
