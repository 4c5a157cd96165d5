// frames.h: the frames of the login conversation between `ssotool login`
// and `ssotool serve`, and their limits.
//
// Every frame is one SSO buffer, packed and unpacked by CSSOBufferHelper. An
// SSO buffer carries its own lengths, so it frames itself on a stream:
//   kind (1 byte) | N (4) | ID field (N bytes) | M (4) | message (M bytes)
// A reader takes the kind and N (kFrameHeadBytes), checks them, reads the ID
// field and M, checks M, then reads the message: a frame longer than the
// limit is refused before anything is allocated for it, and FrameAssembler
// holds only what has arrived, so that a length announced and never sent
// costs nothing.
//
// Two kinds:
//   kLoginStepKind (1): one message of the provider's login exchange.
//     ID 1  the sender's provider name (the Name of its provider config)
//     ID 2  the user, as the client named it (may be empty)
//     ID 3  the target, as the client named it
//     ID 4  the exchange's identifier as the client's provider gave it
//           (StartLogin's out text; may be empty)
//     message: the provider's bytes for the peer.
//     The server answers with the IDs of the client's frame, ID 1 its own
//     provider name; it never takes the name it checks the target against
//     from a frame.
//   kServerErrorKind (2): the server ends the login.
//     ID 1  the error code, ID 2 the result code (decimal), IDs 3 and 4
//           empty; message: the details, UTF-8, at most kMaxErrorDetailsBytes.
//     Provider and library refusals carry their own codes; a refusal of the
//     tool's own (a malformed or late frame) carries kToolRefusalResult and
//     kToolRefusalCode.
//
// The conversation, one login per connection:
//   client  login step: StartLogin's hello
//   server  login step: AcceptLogin's answer
//   client  login step: ContinueLogin's answer, while it answers 1 (continue)
//   ...
// The server is done when AcceptLogin names the user: it sends that call's
// answer (its own proof) and closes. The client is done when ContinueLogin
// answers 2: the server has proved itself too. In place of any answer the
// server may send one server error and close.
//
// Thread safety: stateless functions; call from any thread. A
// FrameAssembler belongs to one thread at a time.
// Failure: Decode... and Check... throw FrameError, whose text says what was
// wrong with the bytes; Encode throws ToolFailure for texts that an SSO
// buffer cannot carry.
#ifndef SSOTOOL_FRAMES_H_
#define SSOTOOL_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "QUONSecurityLite/ErrorCodes.h"
#include "QUONSecurityLite/SSOBufferFormat.h"
#include "QUONSecurityLite/TesmoPlugin.h"

namespace ssotool {

inline constexpr unsigned char kLoginStepKind = 1;
inline constexpr unsigned char kServerErrorKind = 2;

// The kind and N.
inline constexpr size_t kFrameHeadBytes =
    QuonlibsecurityLite103::sso_buffer::kSSOHeadBytes;
// M.
inline constexpr size_t kLengthFieldBytes =
    QuonlibsecurityLite103::sso_buffer::kLengthFieldBytes;
// The kind, N and M: the smallest frame is this plus a one-byte ID field.
inline constexpr size_t kFrameFixedBytes = kFrameHeadBytes + kLengthFieldBytes;

// --max-frame: the default, and the range it may be set to. The smallest
// limit still carries a server error with the longest details.
inline constexpr uint32_t kDefaultMaxFrameBytes = 64 * 1024;
inline constexpr uint32_t kMinMaxFrameBytes = 4 * 1024;
inline constexpr uint32_t kMaxMaxFrameBytes = 16 * 1024 * 1024;

// A FrameAssembler asks for at most this many bytes at a time, and its
// buffer grows by no more than that beyond what has arrived.
inline constexpr size_t kFrameReadChunk = 16 * 1024;

// A login takes at most this many frames from each side; more is a fault.
inline constexpr int kMaxLoginSteps = 8;

// Longer details are cut (at a character boundary) before they are sent.
inline constexpr size_t kMaxErrorDetailsBytes = 1024;

// The codes of a server error that the tool itself raised: the result and
// error code the library gives a buffer it refuses.
inline constexpr uint32_t kToolRefusalResult = TESMO_RESULT_FIRST_ERROR;
inline constexpr int32_t kToolRefusalCode =
    QuonlibsecurityLite103::kErrorUnspecified;

// What is wrong with bytes that were to be a frame.
class FrameError : public std::runtime_error {
 public:
  explicit FrameError(const std::string& reason) : std::runtime_error(reason) {}
};

struct LoginStep {
  std::u16string provider;
  std::u16string user;
  std::u16string target;
  std::u16string exchange;
  std::vector<unsigned char> message;
};

// A refusal in the codes of a CSSOException: what a server error frame
// carries, and what a provider's or the library's refusal becomes.
struct Refusal {
  uint32_t result = kToolRefusalResult;
  int32_t code = kToolRefusalCode;
  std::string details;  // UTF-8 as received; others chose it
};

// "<details> (result R, error code C)", the details' control characters
// escaped.
std::string Describe(const Refusal& refusal);

using Frame = std::variant<LoginStep, Refusal>;

// The length of the ID field that the head announces, once the kind is an
// SSO kind and the frame's fixed part and ID field fit in `limit`.
uint32_t CheckFrameHead(std::span<const unsigned char, kFrameHeadBytes> head,
                        uint32_t limit);
// The message length M at the end of `head_and_ids` (the head, the ID field
// and M), once the whole frame fits in `limit`.
uint32_t CheckMessageLength(std::span<const unsigned char> head_and_ids,
                            uint32_t limit);

// A whole frame: refused unless the library unpacks it (any of its
// refusals, an ID that is not UTF-8 included, becomes a FrameError) and its
// kind is a login step or a server error.
Frame DecodeFrame(std::span<const unsigned char> frame);

// Takes one frame's bytes as they arrive, checking the head and M against
// the limit as soon as each is in. It asks for no byte past the end of what
// the lengths read so far announce, so it never reads into the next frame,
// and its buffer grows with the bytes received (by at most kFrameReadChunk
// beyond them, never past the announced end): an announced length alone
// allocates nothing.
class FrameAssembler {
 public:
  explicit FrameAssembler(uint32_t limit) : m_limit(limit) {}

  // Where the next bytes go: at most kFrameReadChunk bytes, and none once
  // the frame is whole. Valid until the next call.
  std::span<unsigned char> Room();
  // `count` bytes went into the start of Room(); true once the frame is
  // whole. Throws FrameError when a length is over the limit.
  bool Took(size_t count);

  bool whole() const { return m_phase == Phase::kWhole; }
  // The bytes so far; the whole frame once whole().
  std::span<const unsigned char> bytes() const {
    return {m_bytes.data(), m_received};
  }
  // The memory the assembler holds for the frame.
  size_t held() const { return m_bytes.capacity(); }
  // The frame's bytes, taken out.
  std::vector<unsigned char> Release();

 private:
  enum class Phase { kHead, kIds, kMessage, kWhole };

  // Checks the part that has just come in and moves on to the next.
  void Advance();

  const uint32_t m_limit;
  Phase m_phase = Phase::kHead;
  // The bytes that the lengths read so far announce.
  size_t m_expected = kFrameHeadBytes;
  size_t m_received = 0;
  std::vector<unsigned char> m_bytes;
};

std::vector<unsigned char> EncodeFrame(const LoginStep& step);
// A server error frame.
std::vector<unsigned char> EncodeFrame(const Refusal& error);

}  // namespace ssotool

#endif  // SSOTOOL_FRAMES_H_
