// The frames of the login conversation: what goes in comes out, and what
// the readers refuse before and after the bytes are in.

#include "tools/ssotool/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/ssotool/tool_errors.h"
#include "tools/ssotool/trace_sinks.h"

namespace ssotool {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<unsigned char>;

// The length is passed in because the frames contain zero bytes, at which a plain C string would
// end.
Bytes Text(const char* bytes, size_t length) {
  return Bytes(bytes, bytes + length);
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Gives the text of the refusal. A frame that is accepted yields "(decoded)", which then shows up
// in the failed comparison; an exception of another type is not caught and fails the test.
std::string RefusalOf(const Bytes& frame) {
  try {
    DecodeFrame(frame);
  } catch (const FrameError& refused) {
    return refused.what();
  }
  return "(decoded)";
}

TEST(Frames, CarryEveryFieldUnchanged) {
  // Covers the edges of each field: empty user and exchange, a character outside ASCII, and a
  // message with zero bytes at both ends, which survives only if its length is carried along.
  const LoginStep step{u"demo-client", u"", u"sërver", u"", {0, 1, 0xff, 0}};
  const Frame login = DecodeFrame(EncodeFrame(step));
  ASSERT_TRUE(std::holds_alternative<LoginStep>(login));
  const LoginStep& read = std::get<LoginStep>(login);
  EXPECT_EQ(read.provider, step.provider);
  EXPECT_EQ(read.user, step.user);
  EXPECT_EQ(read.target, step.target);
  EXPECT_EQ(read.exchange, step.exchange);
  EXPECT_EQ(read.message, step.message);

  // Members go in the order result, code, details, whereas the frame carries the code first, so a
  // mix-up of the two would show here.
  const Refusal refusal{109, -7109, "Authentification échouée"};
  const Frame error = DecodeFrame(EncodeFrame(refusal));
  ASSERT_TRUE(std::holds_alternative<Refusal>(error));
  EXPECT_EQ(std::get<Refusal>(error).result, 109u);
  EXPECT_EQ(std::get<Refusal>(error).code, -7109);
  EXPECT_EQ(std::get<Refusal>(error).details, refusal.details);
}

TEST(Frames, CutLongDetailsAtACharacterBoundary) {
  // 1023 letters, then a two-byte character at offsets 1023 and 1024. The limit of 1024 falls
  // between its two bytes, so the whole character has to go and 1023 bytes are left.
  const std::string details = std::string(kMaxErrorDetailsBytes - 1, 'a') +
                              "\xc3\xa9" + std::string(100, 'b');
  const Frame error = DecodeFrame(EncodeFrame(Refusal{1, 2, details}));
  EXPECT_EQ(std::get<Refusal>(error).details,
            std::string(kMaxErrorDetailsBytes - 1, 'a'));
}

TEST(Frames, RefuseToSendTextsTheIdFieldCannotCarry) {
  // IdText catches the line feed before the library sees the text.
  EXPECT_THROW(EncodeFrame(LoginStep{u"p", u"a\nb", u"t", u"", {}}),
               ToolFailure);
  // IdText lets an empty text through, so this refusal of an empty provider name is the library's,
  // turned into a ToolFailure by Pack.
  EXPECT_THROW(EncodeFrame(LoginStep{u"", u"u", u"t", u"", {}}), ToolFailure);
}

TEST(Frames, HeadAndMessageLengthAreCheckedAgainstTheLimit) {
  // The fixed part of a frame takes 9 bytes, so with a limit of 100 the ID field may have up to
  // 91.
  constexpr uint32_t kLimit = 100;
  struct Case {
    const char* why;
    std::array<unsigned char, kFrameHeadBytes> head;
    bool taken;
  };
  const Case kCases[] = {
      {"kind 1, N up to the limit", {1, 0, 0, 0, 91}, true},
      {"kind 99", {99, 0, 0, 0, 1}, true},
      {"N one past the limit", {1, 0, 0, 0, 92}, false},
      {"N as large as it gets", {1, 0xff, 0xff, 0xff, 0xff}, false},
      {"kind 0", {0, 0, 0, 0, 1}, false},
      {"a logon token buffer's type", {100, 0, 0, 0, 1}, false},
      {"kind 255", {255, 0, 0, 0, 1}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.taken) {
      // The accepted heads have zeros in the upper three length bytes, so the last byte alone is
      // the expected length.
      EXPECT_EQ(CheckFrameHead(c.head, kLimit), c.head[4]);
    } else {
      EXPECT_THROW(CheckFrameHead(c.head, kLimit), FrameError);
    }
  }
  // Head, a 3-byte ID field, M: 12 bytes, so M may be up to 88.
  Bytes headAndIds = {1, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 88};
  EXPECT_EQ(CheckMessageLength(headAndIds, kLimit), 88u);
  headAndIds.back() = 89;
  EXPECT_THROW(CheckMessageLength(headAndIds, kLimit), FrameError);
  // Index 8 is the highest byte of M, after the kind, four bytes of N and three of IDs. M becomes
  // 0xff000059, far over the limit.
  headAndIds[8] = 0xff;
  EXPECT_THROW(CheckMessageLength(headAndIds, kLimit), FrameError);
}

// Feeds `bytes` to `assembler` in pieces of at most `piece` bytes, each
// into the room it offers; answers whether the frame came out whole.
bool Feed(FrameAssembler& assembler, const Bytes& bytes, size_t piece) {
  size_t at = 0;
  bool whole = false;
  while (at < bytes.size() && !whole) {
    const std::span<unsigned char> room = assembler.Room();
    const size_t count = std::min({room.size(), piece, bytes.size() - at});
    EXPECT_GT(count, 0u);
    std::copy_n(bytes.begin() + at, count, room.begin());
    at += count;
    whole = assembler.Took(count);
  }
  return whole;
}

TEST(FrameAssembler, AssemblesAFrameFromPiecesOfAnySize) {
  const Bytes frame =
      EncodeFrame(LoginStep{u"p", u"u", u"t", u"x", Bytes(40000, 0xab)});
  const Bytes empty = EncodeFrame(LoginStep{u"p", u"", u"", u"", {}});
  for (const Bytes* bytes : {&frame, &empty}) {
    for (const size_t piece :
         {size_t{1}, size_t{3}, size_t{4096}, kFrameReadChunk, bytes->size()}) {
      SCOPED_TRACE(piece);
      FrameAssembler assembler(kDefaultMaxFrameBytes);
      ASSERT_TRUE(Feed(assembler, *bytes, piece));
      // Nothing more is asked for: the next frame's bytes stay unread.
      EXPECT_TRUE(assembler.Room().empty());
      EXPECT_EQ(assembler.Release(), *bytes);
      // Released, it takes the next frame.
      EXPECT_TRUE(Feed(assembler, empty, piece));
      EXPECT_EQ(assembler.Release(), empty);
    }
  }
}

TEST(FrameAssembler, HoldsWhatArrivedNotWhatWasAnnounced) {
  // The ID field as long as the largest limit allows, of which 1 MiB comes.
  const uint32_t announced = kMaxMaxFrameBytes - kFrameFixedBytes;
  Bytes bytes = {kLoginStepKind, static_cast<unsigned char>(announced >> 24),
                 static_cast<unsigned char>(announced >> 16),
                 static_cast<unsigned char>(announced >> 8),
                 static_cast<unsigned char>(announced)};
  bytes.resize(1024 * 1024, 'a');
  FrameAssembler assembler(kMaxMaxFrameBytes);
  size_t received = 0;
  while (received < bytes.size()) {
    const std::span<unsigned char> room = assembler.Room();
    ASSERT_LE(room.size(), kFrameReadChunk);
    const size_t count = std::min(room.size(), bytes.size() - received);
    std::copy_n(bytes.begin() + received, count, room.begin());
    received += count;
    ASSERT_FALSE(assembler.Took(count));
    EXPECT_LE(assembler.held(), 2 * received + kFrameReadChunk) << received;
  }
  EXPECT_EQ(assembler.bytes().size(), bytes.size());
}

TEST(FrameAssembler, RefusesALengthOverTheLimitAsSoonAsItIsIn) {
  constexpr uint32_t kLimit = 4096;
  struct Case {
    const char* why;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"the ID field", {1, 0, 0, 0x10, 0}},
      {"the message", Concat({1, 0, 0, 0, 2, 'a', 0}, {0, 0, 0x10, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    FrameAssembler assembler(kLimit);
    const Bytes first(c.bytes.begin(), c.bytes.end() - 1);
    EXPECT_FALSE(Feed(assembler, first, first.size()));
    std::span<unsigned char> room = assembler.Room();
    ASSERT_FALSE(room.empty());
    room[0] = c.bytes.back();
    EXPECT_THROW(assembler.Took(1), FrameError);
  }
}

TEST(Frames, RefusalsSayWhatIsWrong) {
  // The expected reasons include the library's trace texts, which DecodeFrame gets through this
  // class, so the recorder is kept for the whole test.
  const ThreadRefusalRecorder recorder;
  struct Case {
    const char* why;
    Bytes frame;
    std::string reason;
  };
  // A frame with four one-letter IDs has 5 head bytes, 8 ID bytes (the closing zero included) and
  // 4 for M, 17 in all. The literals are split after the length byte because a following "a" would
  // otherwise be read as part of the hex escape. The last case announces 9 message bytes but
  // brings one.
  const Case kCases[] = {
      {"another kind",
       Text("\x07\0\0\0\x08"
            "a\nb\nc\nd\0"
            "\0\0\0\0",
            17),
       "a frame of kind 7, neither a login step (kind 1) nor a server error "
       "(kind 2)"},
      {"a server error without numbers",
       Text("\x02\0\0\0\x08"
            "a\nb\nc\nd\0"
            "\0\0\0\0",
            17),
       "a server error whose error code is not a number"},
      {"two IDs",
       Text("\x01\0\0\0\x04"
            "a\nb\0"
            "\0\0\0\0",
            13),
       "the library refused the buffer: UnPackBuffer: invalid input "
       "parameters: ID buffer has 2 elements, expected 4"},
      {"an ID not UTF-8",
       Text("\x01\0\0\0\x08"
            "a\nb\nc\n\xc3\0"
            "\0\0\0\0",
            17),
       "the library refused the buffer: "},
      {"message past the end",
       Text("\x01\0\0\0\x08"
            "a\nb\nc\nd\0"
            "\0\0\0\x09"
            "x",
            18),
       "the library refused the buffer: UnPackBuffer: invalid input "
       "parameters: message runs past the end of the buffer"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Only the start is compared, because the wording for an ID that is not UTF-8 comes from the
    // core library and is left open.
    EXPECT_THAT(RefusalOf(c.frame), ::testing::StartsWith(c.reason));
  }
}

// Threads that refuse different buffers at once each get their own words.
TEST(Frames, EachThreadGetsTheLibrarysWordsForItsOwnRefusal) {
  const ThreadRefusalRecorder recorder;
  const Bytes twoIds = Text(
      "\x01\0\0\0\x04"
      "a\nb\0"
      "\0\0\0\0",
      13);
  // The same length as twoIds, but with a zero in the middle of the ID field, so the library
  // refuses it for a different reason.
  const Bytes lateZero = Text(
      "\x01\0\0\0\x04"
      "a\0b\0"
      "\0\0\0\0",
      13);
  // Many rounds make it likely that the two threads are refusing at the same moment; a reason that
  // slipped across would lack the expected words.
  constexpr int kRounds = 200;
  auto check = [](const Bytes& frame, const char* words) {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_THAT(RefusalOf(frame), HasSubstr(words));
    }
  };
  std::thread first(check, twoIds, "has 2 elements");
  std::thread second(check, lateZero, "holds a zero byte before its end");
  // Both threads are joined before the recorder goes out of scope, and a std::thread destroyed
  // while still joinable would end the process.
  first.join();
  second.join();
}

}  // namespace
}  // namespace ssotool
