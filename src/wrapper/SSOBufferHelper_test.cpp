// Tests of CSSOBufferHelper: the exact bytes of both buffer kinds, the round
// trips, every refusal in the order the checks run, and that no reader
// strays outside its buffer.
#include "QUONSecurityLite/SSOBufferHelper.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "src/wrapper/SSOBufferHelper_limits.h"
#include "tamlib/exception.h"
#include "tamlib/heap.h"
#include "tamlib/trace.h"
#include "testing/support/utf8_text.h"

namespace QuonlibsecurityLite103 {
namespace {

using quon_testing::Utf8;
using TamLib201::CapturingTraceSink;
using TamLib201::SWCharString;
using Bytes = std::vector<unsigned char>;
using namespace std::string_view_literals;

// The traces of the operations, as the library writes them.
constexpr char kPackInvalid[] =
    "PackBuffer: invalid input parameters: unexpected SSO kind or NULL pointer";
// Expected when one of the four ID texts holds a line feed. The packed ID buffer uses that byte as
// its separator, so the text "X\nW" in first place would come back as two elements and shift the
// rest.
constexpr char kPackLineFeed[] =
    "PackBuffer: invalid input parameters: ID text holds a line feed";
constexpr char kPackTooLong[] =
    "PackBuffer: invalid input parameters: buffer would exceed 4294967295 "
    "bytes";
// Expected when the length worked out up front and the bytes really written disagree. A null
// message with a length of 5 brings it about: the total counts five bytes that have no source to
// be copied from.
constexpr char kPackIndex[] =
    "PackBuffer: final buffIndex does not match outLength";
constexpr char kUnpackNull[] =
    "CSSOBufferHelper::UnPackBuffer(): invalid input parameters: unexpected "
    "NULL pointer";
constexpr char kUnpackKind[] =
    "CSSOBufferHelper::UnPackBuffer(): invalid input parameters: invalid SSO "
    "kind";
// Expected when N is 0 although more bytes follow it. A buffer that ends before or right after N
// gets the "not properly terminated" text instead.
constexpr char kUnpackIdEmpty[] =
    "UnPackBuffer: invalid input parameters: ID buffer is empty";
constexpr char kUnpackIdPastEnd[] =
    "UnPackBuffer: invalid input parameters: ID buffer runs past the end of "
    "the buffer";
// Covers two situations: an ID field whose last byte is not zero, and a buffer of one or five
// bytes, where nothing follows N and so there is no last byte to look at.
constexpr char kUnpackIdUnterminated[] =
    "UnPackBuffer: invalid input parameters: ID buffer not properly "
    "terminated";
constexpr char kUnpackIdInnerZero[] =
    "UnPackBuffer: invalid input parameters: ID buffer holds a zero byte "
    "before its end";
// Expected after the ID trace, not instead of it, because the message field is checked once the ID
// field has been read and traced.
constexpr char kUnpackMessagePastEnd[] =
    "UnPackBuffer: invalid input parameters: message runs past the end of the "
    "buffer";
constexpr char kLogonWrongType[] =
    "CSSOBufferHelper::UnPackBuffer() -- Wrong buffer type passed in.";
constexpr char kLogonTruncated[] =
    "CSSOBufferHelper::UnPackBuffer() -- Buffer truncated.";
// Token and server ID have separate texts for each refusal, so a row in the refusal table shows
// which of the two fields was rejected and not merely that one was.
constexpr char kLogonTokenPastEnd[] =
    "CSSOBufferHelper::UnPackBuffer() -- Logon token runs past the end of the "
    "buffer.";
constexpr char kLogonServerPastEnd[] =
    "CSSOBufferHelper::UnPackBuffer() -- Server ID runs past the end of the "
    "buffer.";
constexpr char kLogonTokenUnterminated[] =
    "CSSOBufferHelper::UnPackBuffer() -- Logon token not properly terminated.";
constexpr char kLogonServerUnterminated[] =
    "CSSOBufferHelper::UnPackBuffer() -- Server ID not properly terminated.";
constexpr char kLogonTokenInnerZero[] =
    "CSSOBufferHelper::UnPackBuffer() -- Logon token holds a zero byte before "
    "its end.";
constexpr char kLogonServerInnerZero[] =
    "CSSOBufferHelper::UnPackBuffer() -- Server ID holds a zero byte before "
    "its end.";

// The ID text is traced without its closing zero byte, once it has been converted and before its
// elements are counted. Refusals for a wrong count or a bad message therefore expect this trace
// first, while refusals for a bad N, a bad terminator or malformed UTF-8 do not expect it at all.
std::string IdTrace(const std::string& idText) {
  return "UnPackBuffer: ssIdBuffer=" + idText;
}
// Comes second, after IdTrace: for "X\nY\nZ" the pair is the ID text and then a count of 3.
std::string CountTrace(int count) {
  return "UnPackBuffer: invalid input parameters: ID buffer has " +
         std::to_string(count) + " elements, expected 4";
}

// ---------------------------------------------------------------------------
// Helpers

// Copies bytes to the very end of a readable mapping followed by an
// inaccessible guard page, so that reading a single byte past them faults in
// every build, sanitizers or not.
class GuardedBytes {
 public:
  // With 4096-byte pages, 17 bytes get one data page and one guard page, and the copy starts at
  // offset 4079, so byte 17 would be the first byte of the guard.
  explicit GuardedBytes(const Bytes& bytes) : m_size(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The extra page keeps the mapping valid for an empty input and leaves slack in front of the
    // copy. A size of exactly 4096 gives two data pages, with the copy filling the second one.
    const size_t dataPages = m_size / page + 1;
    m_mapped = (dataPages + 1) * page;
    void* base = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A constructor cannot return a failure and GoogleTest's fatal assertions do not work in one,
    // so a failed mapping ends the process instead of letting tests run on a bad pointer.
    if (base == MAP_FAILED) std::abort();
    m_base = static_cast<unsigned char*>(base);
    unsigned char* guard = m_base + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    // The copy is aligned to its end, not its start, so its address is usually unaligned. For an
    // empty input this is the address of the guard itself: a non-null pointer that may not be
    // read.
    m_data = guard - m_size;
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes. The copy also has to come before the pages turn read-only below.
    if (m_size > 0) std::memcpy(m_data, bytes.data(), m_size);
    // Readers get read-only bytes: writing to them faults too.
    if (mprotect(m_base, dataPages * page, PROT_READ) != 0) std::abort();
  }
  // Takes the guard page away together with the data pages, since m_mapped counts both. Message
  // pointers obtained by unpacking point into this memory and end with it.
  ~GuardedBytes() { munmap(m_base, m_mapped); }
  // The object owns its mapping, and a copy would unmap the same range a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  const unsigned char* data() const { return m_data; }
  uint64_t size() const { return m_size; }

 private:
  size_t m_size;
  size_t m_mapped = 0;
  unsigned char* m_base = nullptr;
  unsigned char* m_data = nullptr;
};

// Most significant byte first, the order of the length fields in both buffer kinds: Be32(8) gives
// 00 00 00 08. Each cast keeps just the low eight bits of its shifted value.
Bytes Be32(uint32_t value) {
  return {static_cast<unsigned char>(value >> 24),
          static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value)};
}

// The raw bytes of `text`, embedded zero bytes included.
Bytes Raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins fields into one buffer, which lets a test give a length field that disagrees with the data
// behind it. Kind, Be32(8) and an eight-byte ID field make 1 + 4 + 8 = 13 bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// How an operation ended.
enum class Thrown { kNothing, kDefault, kOutOfMemory, kCodeset, kOther };

// Lets GoogleTest print the outcome by name when a comparison fails. It has to stay in the same
// namespace as Thrown to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, Thrown thrown) {
  switch (thrown) {
    case Thrown::kNothing:
      return out << "nothing";
    case Thrown::kDefault:
      return out << "default CSSOException";
    case Thrown::kOutOfMemory:
      return out << "out-of-memory CSSOException";
    case Thrown::kCodeset:
      return out << "CCodesetException";
    case Thrown::kOther:
      return out << "something else";
  }
  // Reached only by a value that is none of the enumerators; every enumerator returns from the
  // switch.
  return out;
}

// Runs the operation and turns its ending into a value that can be compared. A CSSOException
// counts as one of the two expected kinds only if error code, result, argument list and details
// all match; any deviation becomes kOther, so a test expecting kDefault fails on an exception that
// merely has the right type.
Thrown HowItEnds(const std::function<void()>& operation) {
  try {
    operation();
    return Thrown::kNothing;
  } catch (const CSSOException& xn) {
    const bool noExtras = xn.m_args.GetSize() == 0 && xn.m_ulResult == 100;
    if (noExtras && xn.m_lErrorCode == 49709 && xn.m_ssDetails.isEmpty()) {
      return Thrown::kDefault;
    }
    if (noExtras && xn.m_lErrorCode == 42502 &&
        xn.m_ssDetails == u"Out of memory in CSSOWrapper.") {
      return Thrown::kOutOfMemory;
    }
    return Thrown::kOther;
  } catch (const TamLib201::CCodesetException&) {
    return Thrown::kCodeset;
  } catch (...) {
    return Thrown::kOther;
  }
}

// Each assertion report as its condition, followed by ": " and its message
// when it has one.
std::vector<std::string> AssertTexts(const CapturingTraceSink& sink) {
  std::vector<std::string> out;
  for (const CapturingTraceSink::AssertReport& report : sink.asserts()) {
    // A report with condition "0" and a message is shown as "0: " and the message, while a bare
    // check such as "idLength > 0" appears as the condition alone.
    out.push_back(report.message.empty()
                      ? report.condition
                      : report.condition + ": " + report.message);
  }
  return out;
}

// Makes every RtMalloc fail, or records the sizes asked for, while alive.
class ScopedHeapWatch {
 public:
  enum Mode { kFailAll, kRecord };
  // Clears the sizes left by an earlier watch and installs the hook. The destructor resets the
  // hook to null and does not restore a previous one, so two watches must not be nested.
  explicit ScopedHeapWatch(Mode mode) {
    s_sizes.clear();
    TamLib201::SetRtAllocFailureHook(mode == kFailAll ? &FailAll : &Record);
  }
  ~ScopedHeapWatch() { TamLib201::SetRtAllocFailureHook(nullptr); }
  static const std::vector<size_t>& sizes() { return s_sizes; }

 private:
  // Returning true makes the allocation fail. No size is recorded in this mode, so sizes() stays
  // empty.
  static bool FailAll(size_t) { return true; }
  // Returning false lets the allocation go ahead after its size has been noted.
  static bool Record(size_t bytes) {
    s_sizes.push_back(bytes);
    return false;
  }
  // Static because the hook is a plain function that receives a size and no object. The list
  // outlives the watch and is emptied when the next one starts.
  static inline std::vector<size_t> s_sizes;
};

// The four ID texts in the order they are packed. The fourth is special: when empty it is written
// as ".", and a "." is read back as empty.
struct SSOTexts {
  SWCharString id1, id2, id3, id4;
};

// For calls that are meant to succeed: if the packer throws, the exception passes through to the
// test. The variable starts out null because the packer, when it refuses, releases whatever block
// it finds there.
Bytes PackSSO(unsigned char kind, const SSOTexts& texts, const Bytes& message) {
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  // An empty message is passed as null with length 0. Null together with a non-zero length is
  // refused by the packer.
  CSSOBufferHelper::PackBuffer(kind, texts.id1, texts.id2, texts.id3, texts.id4,
                               message.empty() ? nullptr : message.data(),
                               static_cast<uint32_t>(message.size()), &buffer,
                               &length);
  // The bytes are copied out first, since FreeBuffer releases the block and sets the pointer to
  // null.
  Bytes out(buffer, buffer + length);
  CSSOBufferHelper::FreeBuffer(&buffer);
  return out;
}

// Starting from a null pointer matters here: this packer raises an assertion report when the
// caller's pointer and length are both non-zero, and the byte tests expect no reports.
Bytes PackLogonToken(const SWCharString& token, const SWCharString& serverId) {
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(token, serverId, &buffer, &length);
  Bytes out(buffer, buffer + length);
  CSSOBufferHelper::FreeBuffer(&buffer);
  return out;
}

// What the SSO unpacker handed back; built with values that no buffer here
// yields, so that "unchanged" can be seen.
const unsigned char kUntouchedMessage[] = {0xEE};
// Members start with recognisable values, so a test can tell an output that was left alone from
// one that was set to empty, null or 0.
struct SSOUnpacked {
  SWCharString id1{u"keep1"}, id2{u"keep2"}, id3{u"keep3"}, id4{u"keep4"};
  unsigned char kind = 77;
  const unsigned char* message = kUntouchedMessage;
  uint32_t messageLength = 0xABCD;

  // Compares the message by address, not by content, so even a pointer to an equal byte elsewhere
  // counts as a change. The kind is left out on purpose: a refused unpack sets it to 0 while
  // leaving the other outputs alone.
  bool Untouched() const {
    return id1 == u"keep1" && id2 == u"keep2" && id3 == u"keep3" &&
           id4 == u"keep4" && message == kUntouchedMessage &&
           messageLength == 0xABCD;
  }
};

// The message pointer stored in the result points into the input, so the GuardedBytes object must
// outlive any use of it.
void UnpackSSO(const GuardedBytes& input, SSOUnpacked& out) {
  CSSOBufferHelper::UnPackBuffer(input.data(), input.size(), out.id1, out.id2,
                                 out.id3, out.id4, out.kind, &out.message,
                                 &out.messageLength);
}

// ---------------------------------------------------------------------------
// Classifiers

TEST(CSSOBufferHelperClassifiers, LookOnlyAtTheFirstByte) {
  const unsigned char kFive[] = {5};
  // A complete logon token buffer of 11 bytes, to show that the result for first byte 100 is the
  // same for a whole buffer as for a single byte.
  const unsigned char kLogon[] = {100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  struct Case {
    const char* why;
    const unsigned char* buffer;
    uint64_t length;
    unsigned char type;
    bool sso;
  };
  const unsigned char first[] = {0, 1, 99, 100, 101, 255};
  // The rows sit on both sides of each boundary: 1 and 99 are the ends of the SSO range, 100 marks
  // a logon token buffer, and 0, 101 and 255 belong to neither. A null or empty buffer yields type
  // 0, the same answer as a buffer that starts with 0.
  const Case kCases[] = {
      {"null with a length", nullptr, 17, 0, false},
      {"length 0", kFive, 0, 0, false},
      {"first byte 0", &first[0], 1, 0, false},
      {"a one-byte buffer holding 5", kFive, 1, 5, true},
      {"first byte 1", &first[1], 1, 1, true},
      {"first byte 99", &first[2], 1, 99, true},
      {"first byte 100", &first[3], 1, 100, false},
      {"a logon token buffer", kLogon, sizeof kLogon, 100, false},
      {"first byte 101", &first[4], 1, 101, false},
      {"first byte 255", &first[5], 1, 255, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CSSOBufferHelper::GetBufferType(c.buffer, c.length), c.type);
    EXPECT_EQ(CSSOBufferHelper::IsSSOBuffer(c.buffer, c.length), c.sso);
  }
}

// ---------------------------------------------------------------------------
// SSO buffers

TEST(SSOBufferPack, WritesTheDocumentedBytes) {
  struct Case {
    const char* why;
    unsigned char kind;
    SSOTexts texts;
    Bytes message;
    Bytes expected;
  };
  // The total is 9 + N + M, where the 9 are one kind byte and two four-byte lengths. N counts the
  // three line feeds and the closing zero: "ab", "", "", "d" needs 2 + 1 + 1 + 1 + 1 + 1 = 7, and
  // with M = 3 the buffer has 19 bytes. The first two rows expect identical bytes, which is why an
  // empty fourth text and "." cannot be told apart after packing.
  const Case kCases[] = {
      {"one-letter texts, empty fourth, no message",
       1,
       {u"X", u"Y", u"Z", u""},
       {},
       {0x01,                                        // kind
        0x00, 0x00, 0x00, 0x08,                      // N
        'X', '\n', 'Y', '\n', 'Z', '\n', '.', 0x00,  // ID buffer
        0x00, 0x00, 0x00, 0x00}},                    // M
      {"a fourth text that is \".\" itself",
       1,
       {u"X", u"Y", u"Z", u"."},
       {},
       {0x01, 0x00, 0x00, 0x00, 0x08, 'X', '\n', 'Y', '\n', 'Z', '\n', '.',
        0x00, 0x00, 0x00, 0x00, 0x00}},
      {"a message, zero bytes inside it",
       99,
       {u"ab", u"", u"", u"d"},
       {0xDE, 0x00, 0xAD},
       {0x63,                                   // kind
        0x00, 0x00, 0x00, 0x07,                 // N
        'a', 'b', '\n', '\n', '\n', 'd', 0x00,  // ID buffer
        0x00, 0x00, 0x00, 0x03,                 // M
        0xDE, 0x00, 0xAD}},                     // message
      {"texts outside ASCII",
       7,
       {u"\u00e9", u"\u20ac", u"\U0001F600", u""},
       {},
       {0x07, 0x00, 0x00, 0x00, 0x0E,  // kind, N = 2 + 3 + 4 + 1, 3 LF, 0
        0xC3, 0xA9, '\n',              // U+00E9
        0xE2, 0x82, 0xAC, '\n',        // U+20AC
        0xF0, 0x9F, 0x98, 0x80, '\n',  // U+1F600, a surrogate pair
        '.',  0x00,                    //
        0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    CapturingTraceSink sink;
    EXPECT_EQ(PackSSO(c.kind, c.texts, c.message), c.expected);
    // A successful pack is silent: it writes no trace and raises no assertion report.
    EXPECT_TRUE(sink.traces().empty());
    EXPECT_TRUE(sink.asserts().empty());
  }
}

TEST(SSOBufferPack, AllocatesOnceExactlyTheFinalSize) {
  const unsigned char message[] = {1, 2, 3, 4, 5};
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  {
    ScopedHeapWatch watch(ScopedHeapWatch::kRecord);
    CSSOBufferHelper::PackBuffer(1, u"X", u"Y", u"Z", u"", message,
                                 sizeof message, &buffer, &length);
    // One entry means one RtMalloc call. Its 17 is the fixed 9 bytes plus the 8-byte ID field
    // "X\nY\nZ\n." with its zero, and 5 is the message, so the block is neither grown nor trimmed
    // later.
    EXPECT_EQ(ScopedHeapWatch::sizes(), std::vector<size_t>{17 + 5});
  }
  EXPECT_EQ(length, 22u);
  CSSOBufferHelper::FreeBuffer(&buffer);
}

TEST(SSOBufferUnpack, ReadsWellFormedBuffers) {
  const Bytes kXyz = {0x01, 0x00, 0x00, 0x00, 0x08, 'X',  '\n', 'Y', '\n',
                      'Z',  '\n', '.',  0x00, 0x00, 0x00, 0x00, 0x00};
  // Ends right after the ID field, at 13 bytes, so that rows can append their own M field and
  // message. The sv suffix is needed: without it the text would stop at its first zero byte and
  // lose the terminator that N counts.
  const Bytes kXyzId = Cat({{0x01}, Be32(8), Raw("X\nY\nZ\n.\0"sv)});
  struct Case {
    const char* why;
    Bytes bytes;
    SSOTexts texts;
    unsigned char kind;
    // The length the reader reports, which is not always the M in the bytes. M counts only if at
    // least one byte follows it: an M of 5 in the last four bytes reads as 0 with no refusal, and
    // so does a buffer with no room for M at all.
    uint32_t messageLength;
    // With the 13-byte prefix and four bytes of M, a message starts at 17. The value is not looked
    // at in rows without a message.
    uint64_t messageOffset;  // where the message pointer must point
  };
  // clang-format off
  const Case kCases[] = {
      {"the packed one-letter example", kXyz, {u"X", u"Y", u"Z", u""}, 1, 0, 0},
      {"a message up to the last byte", Cat({kXyzId, Be32(3), {0xAA, 0x00, 0xBB}}),
       {u"X", u"Y", u"Z", u""}, 1, 3, 17},
      {"bytes after the message are ignored", Cat({kXyzId, Be32(1), {0xAA, 0xFF, 0xFF}}),
       {u"X", u"Y", u"Z", u""}, 1, 1, 17},
      {"an M field that is the last four bytes reads as 0", Cat({kXyzId, Be32(5)}),
       {u"X", u"Y", u"Z", u""}, 1, 0, 0},
      {"nothing after the ID field reads M as 0", kXyzId,
       {u"X", u"Y", u"Z", u""}, 1, 0, 0},
      {"fewer than four bytes after the ID field read M as 0", Cat({kXyzId, {0xFF, 0xFF, 0xFF}}),
       {u"X", u"Y", u"Z", u""}, 1, 0, 0},
      {"empty second and third texts, a fourth other than \".\"",
       Cat({{0x63}, Be32(7), Raw("a\n\n\n..\0"sv), Be32(0)}),
       {u"a", u"", u"", u".."}, 99, 0, 0},
      {"an empty fourth element reads as empty too",
       Cat({{0x05}, Be32(7), Raw("a\nb\nc\n\0"sv), Be32(0)}),
       {u"a", u"b", u"c", u""}, 5, 0, 0},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes input(c.bytes);
    SSOUnpacked out;
    // Fatal on purpose: after an unexpected exception the outputs still hold their starting
    // values, and the checks below would only add noise.
    ASSERT_EQ(HowItEnds([&] { UnpackSSO(input, out); }), Thrown::kNothing);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(Utf8(out.id1), Utf8(c.texts.id1));
    EXPECT_EQ(Utf8(out.id2), Utf8(c.texts.id2));
    EXPECT_EQ(Utf8(out.id3), Utf8(c.texts.id3));
    EXPECT_EQ(Utf8(out.id4), Utf8(c.texts.id4));
    EXPECT_EQ(out.messageLength, c.messageLength);
    if (c.messageLength == 0) {
      // A missing message is reported as null, not as a pointer to zero bytes.
      EXPECT_EQ(out.message, nullptr);
    } else {
      // The reader hands back an address inside the caller's buffer and makes no copy, so the
      // message is valid only while that buffer is.
      EXPECT_EQ(out.message, input.data() + c.messageOffset);
    }
  }
}

// Without a trace listening, the usual ID field is split and converted piece
// by piece; with one, as one text. Both ways must read every field alike.
TEST(SSOBufferUnpack, ReadsAlikeWhetherOrNotATraceListens) {
  const std::string kLong(600, 'L');  // past the pieces' stack room
  struct Case {
    const char* why;
    std::string idText;  // the ID field without its zero byte
  };
  // The last four rows are refusals, two for malformed UTF-8 and two for a wrong number of
  // elements, so both ways must also fail alike. The "Gr" literal is split before its "e" because
  // that letter is a hex digit and would otherwise be taken into the \x9F escape.
  const Case kCases[] = {
      {"plain texts", "user\nserver\nsession\nrealm"},
      {"empty middle texts and a \".\" fourth", "a\n\n\n."},
      {"an empty fourth text", "a\nb\nc\n"},
      {"non-ASCII texts",
       "Gr\xC3\xBC\xC3\x9F"
       "e\n\xE6\x9D\xB1\n\xF0\x9F\x98\x80\nx"},
      {"a field longer than the stack room", kLong + "\n" + kLong + "\nb\nc"},
      {"malformed UTF-8 in the second text", "a\nb\xC3\nc\nd"},
      {"a stray continuation byte in the last text", "a\nb\nc\n\x80"},
      {"three texts", "a\nb\nc"},
      {"five texts", "a\nb\nc\nd\ne"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // N is the text length plus its zero byte, so "a\nb\nc" gets N = 6. The two-byte message
    // behind it shows that both ways also agree on where the ID field ends.
    const Bytes bytes = Cat({{0x07},
                             Be32(static_cast<uint32_t>(c.idText.size() + 1)),
                             Raw(c.idText),
                             {0x00},
                             Be32(2),
                             {0xAB, 0xCD}});
    const GuardedBytes input(bytes);
    SSOUnpacked quiet;
    // Has to run while no CapturingTraceSink exists, since a live sink would switch the reader to
    // the other way. For the same reason the second run keeps its sink in a block of its own.
    const Thrown quietEnd = HowItEnds([&] { UnpackSSO(input, quiet); });
    SSOUnpacked traced;
    Thrown tracedEnd;
    {
      CapturingTraceSink sink;
      tracedEnd = HowItEnds([&] { UnpackSSO(input, traced); });
    }
    // Only agreement is checked here. Which ending is the right one is settled by the refusal
    // table further down, which runs with a sink; this comparison carries its results over to the
    // untraced way.
    EXPECT_EQ(quietEnd, tracedEnd);
    EXPECT_EQ(Utf8(quiet.id1), Utf8(traced.id1));
    EXPECT_EQ(Utf8(quiet.id2), Utf8(traced.id2));
    EXPECT_EQ(Utf8(quiet.id3), Utf8(traced.id3));
    EXPECT_EQ(Utf8(quiet.id4), Utf8(traced.id4));
    EXPECT_EQ(quiet.kind, traced.kind);
    EXPECT_EQ(quiet.messageLength, traced.messageLength);
    // Both runs read the same input, so even the message pointers must be equal, not just the
    // bytes behind them.
    EXPECT_EQ(quiet.message, traced.message);
    if (quietEnd != Thrown::kNothing) {
      EXPECT_TRUE(quiet.Untouched());
    }
  }
}

TEST(SSOBufferRoundTrip, KeepsKindTextsAndMessage) {
  struct Case {
    const char* why;
    unsigned char kind;
    SSOTexts texts;
    Bytes message;
  };
  // No row uses "." as its fourth text, because it would come back empty, and none has a line feed
  // in a text, because the packer refuses it. The message has neither limit: one row carries both
  // a zero byte and 0x0A. In the last row the 300 two-byte characters take 600 bytes in UTF-8.
  const Case kCases[] = {
      {"one-letter texts, no message", 1, {u"X", u"Y", u"Z", u""}, {}},
      {"empty second and third texts", 42, {u"user", u"", u"", u"x"}, {9}},
      {"several UTF-8 bytes per character, a character outside the BMP",
       99,
       {u"Gr\u00fc\u00dfe", u"\u65e5\u672c", u"\U0001F600\U00010348",
        u"\u00e9"},
       {0x00, 0xFF, 0x0A, 0x00}},
      {"carriage returns and blanks are kept",
       2,
       {u" a\r", u"\t", u"b ", u" "},
       {}},
      {"texts too long for the packer's and the reader's stack room",
       3,
       {SWCharString(std::u16string(300, u'\u00e9').c_str()), u"b",
        SWCharString(std::u16string(700, u'c').c_str()), u"d"},
       {7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes packed(PackSSO(c.kind, c.texts, c.message));
    SSOUnpacked out;
    ASSERT_EQ(HowItEnds([&] { UnpackSSO(packed, out); }), Thrown::kNothing);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_TRUE(out.id1 == c.texts.id1);
    EXPECT_TRUE(out.id2 == c.texts.id2);
    EXPECT_TRUE(out.id3 == c.texts.id3);
    EXPECT_TRUE(out.id4 == c.texts.id4);
    // Fatal, because the next step reads messageLength bytes through the returned pointer.
    ASSERT_EQ(out.messageLength, c.message.size());
    if (!c.message.empty()) {
      EXPECT_EQ(Bytes(out.message, out.message + out.messageLength), c.message);
    }
  }
}

// A large message is copied into its buffer in pieces: every byte must
// arrive in place across the joins, and the last short piece too.
TEST(SSOBufferRoundTrip, KeepsALargeMessageByteForByte) {
  // 16 MiB, so the message is 2 * 16777216 + 3 = 33554435 bytes: two full pieces and a remainder
  // of three.
  constexpr size_t kPiece = size_t{16} << 20;
  Bytes message(2 * kPiece + 3);
  for (size_t i = 0; i < message.size(); ++i) {
    // The first term alone repeats every 256 bytes, so a piece written in the wrong place would
    // look right. The second term grows by one per MiB: the bytes at 0, 16777216 and 33554432 are
    // 0, 16 and 32, which makes swapped or repeated pieces visible.
    message[i] = static_cast<unsigned char>(i * 7 + (i >> 20));
  }
  const GuardedBytes packed(PackSSO(5, {u"u", u"s", u"t", u""}, message));
  SSOUnpacked out;
  ASSERT_EQ(HowItEnds([&] { UnpackSSO(packed, out); }), Thrown::kNothing);
  // Must hold before the comparison below, which reads message.size() bytes from the returned
  // pointer without any bound of its own.
  ASSERT_EQ(out.messageLength, message.size());
  EXPECT_TRUE(std::equal(message.begin(), message.end(), out.message))
      << "the message changed on its way through the buffer";
}

TEST(SSOBufferPack, RefusesInTheOrderItChecks) {
  // The too-long row passes these five bytes with a claimed length of 4294967279. Together with
  // the 17 other bytes that makes 4294967296, one past the limit, so the refusal must come before
  // any of the message is copied.
  const unsigned char kFive[] = {1, 2, 3, 4, 5};
  // The defaults describe a call that succeeds; each row changes just what it needs to have the
  // call refused.
  struct Args {
    unsigned char kind = 1;
    SWCharString id1{u"X"}, id2{u"Y"}, id3{u"Z"}, id4;
    const unsigned char* message = nullptr;
    uint32_t messageLength = 0;
    bool bufferOut = true;
    bool lengthOut = true;
    bool failAllocation = false;
  };
  struct Case {
    const char* why;
    // Rows that break two rules pin the order of the checks. A line feed in the second text
    // together with an unpaired surrogate in the third ends in a CCodesetException, so all texts
    // are converted before line feeds are reported.
    std::function<void(Args&)> set;
    Thrown thrown;
    std::vector<std::string> traces;
    // Most refusals raise no report. A null message with length 5 raises two, one for the null
    // pointer and one for the final index, and is refused only after the block has been allocated,
    // so that block must be released too.
    std::vector<std::string> asserts;
  };
  // clang-format off
  const Case kCases[] = {
      {"kind 0", [](Args& a) { a.kind = 0; }, Thrown::kDefault, {kPackInvalid}, {}},
      {"kind 100", [](Args& a) { a.kind = 100; }, Thrown::kDefault, {kPackInvalid}, {}},
      {"kind 255", [](Args& a) { a.kind = 255; }, Thrown::kDefault, {kPackInvalid}, {}},
      {"empty first ID text", [](Args& a) { a.id1 = u""; },
       Thrown::kDefault, {kPackInvalid}, {}},
      {"null buffer out-argument", [](Args& a) { a.bufferOut = false; },
       Thrown::kDefault, {kPackInvalid}, {}},
      {"null length out-argument", [](Args& a) { a.lengthOut = false; },
       Thrown::kDefault, {kPackInvalid}, {}},
      {"an ID text the converter refuses (unpaired surrogate)",
       [](Args& a) { a.id3 = SWCharString(u"\xD800"); }, Thrown::kCodeset, {}, {}},
      {"a text the converter refuses before a line feed",
       [](Args& a) { a.id2 = u"\n"; a.id3 = SWCharString(u"\xD800"); },
       Thrown::kCodeset, {}, {}},
      // Its own unpacker would split such a buffer into more than four texts.
      {"a line feed in the first ID text", [](Args& a) { a.id1 = u"X\nW"; },
       Thrown::kDefault, {kPackLineFeed}, {}},
      {"a line feed in the second ID text", [](Args& a) { a.id2 = u"\n"; },
       Thrown::kDefault, {kPackLineFeed}, {}},
      {"a line feed in the third ID text", [](Args& a) { a.id3 = u"Z\n"; },
       Thrown::kDefault, {kPackLineFeed}, {}},
      {"a line feed in the fourth ID text", [](Args& a) { a.id4 = u"\n."; },
       Thrown::kDefault, {kPackLineFeed}, {}},
      {"a message that would take the buffer past MaxInt32u bytes",
       [&](Args& a) { a.message = kFive; a.messageLength = 0xFFFFFFFFu - 17 + 1; },
       Thrown::kDefault, {kPackTooLong}, {}},
      {"the largest message length with a null message",
       [](Args& a) { a.messageLength = 0xFFFFFFFFu; }, Thrown::kDefault, {kPackTooLong}, {}},
      {"the allocation fails", [](Args& a) { a.failAllocation = true; },
       Thrown::kOutOfMemory, {}, {}},
      {"a null message with a non-zero length", [](Args& a) { a.messageLength = 5; },
       Thrown::kDefault, {kPackIndex}, {"messageLength == 0", "buffIndex == *pOutLength"}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Args a;
    c.set(a);
    unsigned char* buffer = nullptr;
    // A non-zero start value makes it visible that a refused pack sets the length to 0.
    uint64_t length = 123;
    CapturingTraceSink sink;
    const Thrown thrown = HowItEnds([&] {
      // Optional, so the hook is installed for one row only. It is removed as the exception
      // unwinds the lambda, before the results are compared.
      std::optional<ScopedHeapWatch> failing;
      if (a.failAllocation) failing.emplace(ScopedHeapWatch::kFailAll);
      CSSOBufferHelper::PackBuffer(
          a.kind, a.id1, a.id2, a.id3, a.id4, a.message, a.messageLength,
          a.bufferOut ? &buffer : nullptr, a.lengthOut ? &length : nullptr);
    });
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(sink.traces(), c.traces);
    EXPECT_EQ(AssertTexts(sink), c.asserts);
    EXPECT_EQ(buffer, nullptr);
    // When no length argument was passed the packer could not reach the variable, which then keeps
    // its 123.
    EXPECT_EQ(length, a.lengthOut ? 0u : 123u);
  }
}

// The one clean-up path releases whatever the caller's variable holds, so a
// leak checker would report a block that a refusal forgot.
TEST(SSOBufferPack, ReleasesTheCallersBlockWhenRefused) {
  struct Case {
    const char* why;
    unsigned char kind;
    SWCharString id1;
    Thrown thrown;
  };
  // The rows stop the packer at three different checks, the kind, the line feed and the
  // conversion, to show that each of them ends in the same clean-up.
  const Case kCases[] = {
      {"a refused kind", 0, u"X", Thrown::kDefault},
      {"an ID text with a line feed", 1, u"X\nW", Thrown::kDefault},
      {"an ID text the converter refuses", 1, SWCharString(u"\xDC00"),
       Thrown::kCodeset},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // A real heap block, since the packer is expected to release it. The logon token packer
    // behaves differently and leaves an old block alone, so the two must not be given the same
    // kind of variable.
    auto* buffer = static_cast<unsigned char*>(std::malloc(8));
    uint64_t length = 8;
    EXPECT_EQ(HowItEnds([&] {
                CSSOBufferHelper::PackBuffer(c.kind, c.id1, u"Y", u"Z", u"",
                                             nullptr, 0, &buffer, &length);
              }),
              c.thrown);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

TEST(SSOBufferUnpack, RefusesInTheOrderItChecks) {
  const Bytes kXyzId = Cat({{0x01}, Be32(8), Raw("X\nY\nZ\n.\0"sv)});
  // The text as it is traced, which is the ID field without its closing zero byte.
  const std::string kXyzTrace = IdTrace("X\nY\nZ\n.");
  // Names the one argument that is replaced by null or 0; the rest of the call stays valid, so the
  // refusal can be put down to that argument.
  enum class Args { kAll, kNullBuffer, kZeroLength, kNullMessage, kNullLength };
  struct Case {
    const char* why;
    // N is wrong by the smallest step where possible. The 13-byte buffer has 8 bytes after N, so N
    // = 9 runs past the end, while N = 7 fits but ends on the "." and counts as unterminated. N =
    // 10 over "X\nY\nZ\nW\0V\0" ends on a zero and is refused for the earlier one.
    Bytes bytes;
    Thrown thrown;
    std::vector<std::string> traces;
    std::vector<std::string> asserts;
    Args args = Args::kAll;
  };
  // clang-format off
  const Case kCases[] = {
      {"null buffer", kXyzId, Thrown::kDefault, {kUnpackNull}, {}, Args::kNullBuffer},
      {"length 0", kXyzId, Thrown::kDefault, {kUnpackNull}, {}, Args::kZeroLength},
      {"null message out-argument", kXyzId, Thrown::kDefault, {kUnpackNull}, {},
       Args::kNullMessage},
      {"null message length out-argument", kXyzId, Thrown::kDefault, {kUnpackNull}, {},
       Args::kNullLength},
      {"first byte 0", Cat({{0x00}, Be32(1), {0x00}}),
       Thrown::kDefault, {kUnpackKind}, {}},
      {"a logon token buffer", {100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
       Thrown::kDefault, {kUnpackKind}, {}},
      {"first byte 255", Cat({{0xFF}, Be32(1), {0x00}}),
       Thrown::kDefault, {kUnpackKind}, {}},
      {"a one-byte buffer", {0x05},
       Thrown::kDefault, {kUnpackIdUnterminated}, {"idLength > 0"}},
      {"a five-byte buffer", Cat({{0x05}, Be32(0)}),
       Thrown::kDefault, {kUnpackIdUnterminated}, {"idLength > 0"}},
      {"N is 0", Cat({{0x01}, Be32(0), Raw("X\nY\nZ\n.\0"sv), Be32(0)}),
       Thrown::kDefault, {kUnpackIdEmpty}, {"idLength > 0"}},
      {"N one past the end", Cat({{0x01}, Be32(9), Raw("X\nY\nZ\n.\0"sv)}),
       Thrown::kDefault, {kUnpackIdPastEnd}, {}},
      {"N is 0xFFFFFFFF", Cat({{0x01}, Be32(0xFFFFFFFF), Raw("X\0"sv)}),
       Thrown::kDefault, {kUnpackIdPastEnd}, {}},
      {"last byte of the ID field not zero", Cat({{0x01}, Be32(7), Raw("X\nY\nZ\n.\0"sv), Be32(0)}),
       Thrown::kDefault, {kUnpackIdUnterminated}, {}},
      {"a zero byte inside the ID field", Cat({{0x01}, Be32(10), Raw("X\nY\nZ\nW\0V\0"sv), Be32(0)}),
       Thrown::kDefault, {kUnpackIdInnerZero}, {}},
      {"an ID field that is not UTF-8", Cat({{0x01}, Be32(8), Raw("X\nY\nZ\n\xFF\0"sv), Be32(0)}),
       Thrown::kCodeset, {}, {}},
      {"three elements", Cat({{0x01}, Be32(6), Raw("X\nY\nZ\0"sv), Be32(0)}),
       Thrown::kDefault, {IdTrace("X\nY\nZ"), CountTrace(3)}, {"parsedIdBuffer.GetSize() == 4"}},
      {"a line feed inside an element makes five",
       Cat({{0x01}, Be32(10), Raw("X\nY\nZ\nW\nV\0"sv), Be32(0)}),
       Thrown::kDefault, {IdTrace("X\nY\nZ\nW\nV"), CountTrace(5)}, {"parsedIdBuffer.GetSize() == 4"}},
      {"M one past the end", Cat({kXyzId, Be32(2), {0xAA}}),
       Thrown::kDefault, {kXyzTrace, kUnpackMessagePastEnd}, {}},
      {"M is 0xFFFFFFFF", Cat({kXyzId, Be32(0xFFFFFFFF), {0xAA}}),
       Thrown::kDefault, {kXyzTrace, kUnpackMessagePastEnd}, {}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes input(c.bytes);
    SSOUnpacked out;
    // Listening for traces also selects the reader's single-text way of converting the ID field,
    // so that is the way this table exercises.
    CapturingTraceSink sink;
    const Thrown thrown = HowItEnds([&] {
      CSSOBufferHelper::UnPackBuffer(
          c.args == Args::kNullBuffer ? nullptr : input.data(),
          c.args == Args::kZeroLength ? 0 : input.size(), out.id1, out.id2,
          out.id3, out.id4, out.kind,
          c.args == Args::kNullMessage ? nullptr : &out.message,
          c.args == Args::kNullLength ? nullptr : &out.messageLength);
    });
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(sink.traces(), c.traces);
    EXPECT_EQ(AssertTexts(sink), c.asserts);
    // The kind starts at 77 and is expected to be 0 after every refusal, including those for a
    // null argument, so callers cannot mistake a stale kind for a result.
    EXPECT_EQ(out.kind, 0);
    // Holds even for the rows where the ID text had already been split and only the message was
    // bad: the texts are handed over after the last check, never in part.
    EXPECT_TRUE(out.Untouched());
  }
}

// ---------------------------------------------------------------------------
// Logon token buffers

TEST(LogonTokenBufferPack, WritesTheDocumentedBytes) {
  struct Case {
    const char* why;
    SWCharString token, serverId;
    Bytes expected;
  };
  // T and S count the zero byte that closes each text: "abc" and "de" give 4 and 3, and 9 + 4 + 3
  // = 16 bytes in all. Two empty texts still need one byte each, so the smallest buffer has 11
  // bytes. Lengths are in UTF-8 bytes, not characters: U+00E9 and U+1F600 give 2 + 4 + 1 = 7.
  const Case kCases[] = {
      {"two empty texts",
       u"",
       u"",
       {0x64,                    // type
        0x00, 0x00, 0x00, 0x01,  // T
        0x00, 0x00, 0x00, 0x01,  // S
        0x00,                    // logon token
        0x00}},                  // server ID
      {"a 3-byte token and a 2-byte server ID",
       u"abc",
       u"de",
       {0x64, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03,  //
        'a', 'b', 'c', 0x00,                                   //
        'd', 'e', 0x00}},
      {"texts outside ASCII",
       u"\u00e9\U0001F600",
       u"\u20ac",
       {0x64, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04,  //
        0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x00,              //
        0xE2, 0x82, 0xAC, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    CapturingTraceSink sink;
    {
      ScopedHeapWatch watch(ScopedHeapWatch::kRecord);
      EXPECT_EQ(PackLogonToken(c.token, c.serverId), c.expected);
      // A single allocation of the final size, as in the SSO packer.
      EXPECT_EQ(ScopedHeapWatch::sizes(),
                std::vector<size_t>{c.expected.size()});
    }
    EXPECT_TRUE(sink.traces().empty());
    EXPECT_TRUE(sink.asserts().empty());
  }
}

// The caller's variables look like a live buffer: the packer reports it and
// packs anyway, without releasing the old block (here a stack array, which a
// release would make the sanitizers report).
TEST(LogonTokenBufferPack, ReportsButOverwritesAVariableThatLooksInUse) {
  unsigned char oldBlock[4] = {};
  unsigned char* buffer = oldBlock;
  // Both variables have to be non-zero for the report; a null pointer or a length of 0 would
  // satisfy the asserted condition.
  uint64_t length = sizeof oldBlock;
  CapturingTraceSink sink;
  CSSOBufferHelper::PackBuffer(u"", u"", &buffer, &length);
  EXPECT_EQ(AssertTexts(sink),
            std::vector<std::string>{
                "!*o_ppBuffer || *o_plBufferLength == 0: "
                "CSSOBufferHelper::PackBuffer() -- Non-zero buffer passed in; "
                "possibly overwriting previously allocated memory!"});
  EXPECT_TRUE(sink.traces().empty());
  // Fatal, because FreeBuffer below must not be handed the stack array.
  ASSERT_NE(buffer, oldBlock);
  // The fixed 9 bytes and one zero byte for each empty text.
  EXPECT_EQ(length, 11u);
  CSSOBufferHelper::FreeBuffer(&buffer);
}

TEST(LogonTokenBufferPack, RefusesInTheOrderItChecks) {
  struct Case {
    const char* why;
    SWCharString token, serverId;
    bool bufferOut, lengthOut, failAllocation;
    Thrown thrown;
    std::vector<std::string> asserts;
  };
  // A high surrogate with no low one after it has no UTF-8 form, so the converter throws. The
  // leading "a" places the fault after a character that converts.
  const SWCharString kLoneSurrogate(u"a\xD800");
  // clang-format off
  const Case kCases[] = {
      {"null o_ppBuffer", u"t", u"s", false, true, false,
       Thrown::kDefault, {"o_ppBuffer"}},
      {"null o_plBufferLength", u"t", u"s", true, false, false,
       Thrown::kDefault, {"o_plBufferLength"}},
      {"both null", u"t", u"s", false, false, false,
       Thrown::kDefault, {"o_ppBuffer", "o_plBufferLength"}},
      {"a logon token the converter refuses", kLoneSurrogate, u"s", true, true, false,
       Thrown::kCodeset, {}},
      {"a server ID the converter refuses", u"t", kLoneSurrogate, true, true, false,
       Thrown::kCodeset, {}},
      {"the allocation fails", u"t", u"s", true, true, true,
       Thrown::kDefault, {"0: CSSOBufferHelper::PackBuffer() -- Out of memory!"}},
  };
  // clang-format on
  // A caller's variables that hold a pointer and length 0 pass the in-use
  // check, and show that a refusal leaves both alone.
  unsigned char marker = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The address of a stack variable doubles as a check: the packer must neither replace it nor
    // try to release it.
    unsigned char* buffer = &marker;
    uint64_t length = 0;
    CapturingTraceSink sink;
    const Thrown thrown = HowItEnds([&] {
      std::optional<ScopedHeapWatch> failing;
      if (c.failAllocation) failing.emplace(ScopedHeapWatch::kFailAll);
      CSSOBufferHelper::PackBuffer(c.token, c.serverId,
                                   c.bufferOut ? &buffer : nullptr,
                                   c.lengthOut ? &length : nullptr);
    });
    // A failed allocation ends differently here than in the SSO packer: an assertion report and
    // the default exception, not the out-of-memory one.
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_TRUE(sink.traces().empty());
    EXPECT_EQ(AssertTexts(sink), c.asserts);
    // Another difference from the SSO packer, which sets the pointer to null and the length to 0
    // when it refuses.
    EXPECT_EQ(buffer, &marker);
    EXPECT_EQ(length, 0u);
  }
}

TEST(LogonTokenBufferUnpack, ReadsWellFormedBuffers) {
  struct Case {
    const char* why;
    Bytes bytes;
    std::string token, serverId;
  };
  // The last row has 9 + 2 + 2 = 13 bytes that count and two more behind them, so the buffer may
  // be longer than its fields say but, as the refusals below show, not shorter.
  const Case kCases[] = {
      {"two empty texts", {0x64, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, "", ""},
      {"the 16-byte example",
       {0x64, 0, 0, 0, 4, 0, 0, 0, 3, 'a', 'b', 'c', 0, 'd', 'e', 0},
       "abc",
       "de"},
      {"texts outside ASCII",
       Cat({{0x64},
            Be32(7),
            Be32(4),
            Raw("\xC3\xA9\xF0\x9F\x98\x80\0"sv),
            Raw("\xE2\x82\xAC\0"sv)}),
       "\xC3\xA9\xF0\x9F\x98\x80", "\xE2\x82\xAC"},
      {"bytes after the server ID are ignored",
       Cat({{0x64}, Be32(2), Be32(2), Raw("a\0b\0"sv), {0xFF, 0xFF}}), "a",
       "b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes input(c.bytes);
    // Starting from non-empty texts proves that an empty field is really assigned and not just
    // left as it was.
    SWCharString token(u"keep"), serverId(u"keep");
    CapturingTraceSink sink;
    ASSERT_EQ(HowItEnds([&] {
                CSSOBufferHelper::UnPackBuffer(input.data(), input.size(),
                                               token, serverId);
              }),
              Thrown::kNothing);
    EXPECT_EQ(Utf8(token), c.token);
    EXPECT_EQ(Utf8(serverId), c.serverId);
    EXPECT_TRUE(sink.traces().empty());
    EXPECT_TRUE(sink.asserts().empty());
  }
}

TEST(LogonTokenBufferRoundTrip, KeepsBothTexts) {
  struct Case {
    const char* why;
    SWCharString token, serverId;
  };
  // Line feeds survive here because the two texts are separated by their length fields and not by
  // a character, as the ID texts of an SSO buffer are.
  const Case kCases[] = {
      {"two empty texts", u"", u""},
      {"an empty server ID", u"token", u""},
      {"line feeds are plain characters here", u"a\nb", u"\n"},
      {"several UTF-8 bytes per character, a character outside the BMP",
       u"\u00e9t\u00e9 \u20ac\U0001F600", u"\u65e5\u672c\U00010348"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes packed(PackLogonToken(c.token, c.serverId));
    SWCharString token, serverId;
    ASSERT_EQ(HowItEnds([&] {
                CSSOBufferHelper::UnPackBuffer(packed.data(), packed.size(),
                                               token, serverId);
              }),
              Thrown::kNothing);
    EXPECT_TRUE(token == c.token);
    EXPECT_TRUE(serverId == c.serverId);
  }
}

TEST(LogonTokenBufferUnpack, RefusesInTheOrderItChecks) {
  // kNullAndZero expects two reports, so both arguments are examined before the exception is
  // thrown.
  enum class Args { kAll, kNullBuffer, kZeroLength, kNullAndZero };
  struct Case {
    const char* why;
    // The type is checked before the length: seven bytes starting with 5 are a wrong type, eight
    // starting with 100 are truncated. A T of 0xFFFFFFFF shows that the bounds check must not work
    // in 32 bits, where 9 + 4294967295 would wrap to 8 and seem to fit. A field of length 0 is
    // refused as unterminated, since even an empty text needs its zero byte.
    Bytes bytes;
    Thrown thrown;
    std::vector<std::string> traces;
    // Only the argument checks and the minimum length of 9 raise assertion reports; wrong contents
    // are reported by a trace, and malformed UTF-8 by the exception alone.
    std::vector<std::string> asserts;
    Args args = Args::kAll;
  };
  const Bytes kEmpties = {0x64, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  // clang-format off
  const Case kCases[] = {
      {"null i_pBuffer", kEmpties, Thrown::kDefault, {}, {"i_pBuffer"}, Args::kNullBuffer},
      {"length 0", kEmpties, Thrown::kDefault, {}, {"i_lBufferLength > 0"}, Args::kZeroLength},
      {"null and length 0", kEmpties, Thrown::kDefault, {},
       {"i_pBuffer", "i_lBufferLength > 0"}, Args::kNullAndZero},
      {"an SSO buffer", {0x01, 0, 0, 0, 8, 'X', '\n', 'Y', '\n', 'Z', '\n', '.', 0, 0, 0, 0, 0},
       Thrown::kDefault, {kLogonWrongType}, {}},
      {"seven bytes starting with 5", {5, 0, 0, 0, 1, 0, 0},
       Thrown::kDefault, {kLogonWrongType}, {}},
      {"first byte 0", Cat({{0x00}, Be32(1), Be32(1), {0, 0}}),
       Thrown::kDefault, {kLogonWrongType}, {}},
      {"first byte 101", Cat({{0x65}, Be32(1), Be32(1), {0, 0}}),
       Thrown::kDefault, {kLogonWrongType}, {}},
      {"eight bytes starting with 100", {0x64, 0, 0, 0, 1, 0, 0, 0},
       Thrown::kDefault, {kLogonTruncated}, {"i_lBufferLength >= 9"}},
      {"the fixed part alone", Cat({{0x64}, Be32(1), Be32(1)}),
       Thrown::kDefault, {kLogonTokenPastEnd}, {}},
      {"T one past the end", Cat({{0x64}, Be32(3), Be32(1), Raw("a\0"sv)}),
       Thrown::kDefault, {kLogonTokenPastEnd}, {}},
      {"T is 0xFFFFFFFF", Cat({{0x64}, Be32(0xFFFFFFFF), Be32(1), {0, 0}}),
       Thrown::kDefault, {kLogonTokenPastEnd}, {}},
      {"S one past the end", Cat({{0x64}, Be32(1), Be32(2), Raw("\0a"sv)}),
       Thrown::kDefault, {kLogonServerPastEnd}, {}},
      {"S is 0xFFFFFFFF", Cat({{0x64}, Be32(1), Be32(0xFFFFFFFF), {0, 0}}),
       Thrown::kDefault, {kLogonServerPastEnd}, {}},
      {"T is 0", Cat({{0x64}, Be32(0), Be32(2), Raw("a\0"sv)}),
       Thrown::kDefault, {kLogonTokenUnterminated}, {}},
      {"no zero byte in the token field", Cat({{0x64}, Be32(2), Be32(1), Raw("ab\0"sv)}),
       Thrown::kDefault, {kLogonTokenUnterminated}, {}},
      // Read up to its first zero byte, either would pass for "admin".
      {"a token field whose last byte is not zero",
       Cat({{0x64}, Be32(9), Be32(1), Raw("admin\0xyz\0"sv)}),
       Thrown::kDefault, {kLogonTokenUnterminated}, {}},
      {"a zero byte inside the token field",
       Cat({{0x64}, Be32(10), Be32(1), Raw("admin\0xyz\0\0"sv)}),
       Thrown::kDefault, {kLogonTokenInnerZero}, {}},
      {"a token field that ends in two zero bytes",
       Cat({{0x64}, Be32(3), Be32(1), Raw("a\0\0\0"sv)}),
       Thrown::kDefault, {kLogonTokenInnerZero}, {}},
      {"S is 0", Cat({{0x64}, Be32(1), Be32(0), Raw("\0"sv)}),
       Thrown::kDefault, {kLogonServerUnterminated}, {}},
      {"no zero byte in the server ID field", Cat({{0x64}, Be32(1), Be32(2), Raw("\0ab"sv)}),
       Thrown::kDefault, {kLogonServerUnterminated}, {}},
      {"a server ID field whose last byte is not zero",
       Cat({{0x64}, Be32(1), Be32(5), Raw("\0ab\0cd"sv)}),
       Thrown::kDefault, {kLogonServerUnterminated}, {}},
      {"a zero byte inside the server ID field",
       Cat({{0x64}, Be32(1), Be32(5), Raw("\0ab\0c\0"sv)}),
       Thrown::kDefault, {kLogonServerInnerZero}, {}},
      {"a token that is not UTF-8", Cat({{0x64}, Be32(2), Be32(2), Raw("\xC3\0b\0"sv)}),
       Thrown::kCodeset, {}, {}},
      {"a server ID that is not UTF-8, after a good token",
       Cat({{0x64}, Be32(2), Be32(2), Raw("a\0\xFF\0"sv)}),
       Thrown::kCodeset, {}, {}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const GuardedBytes input(c.bytes);
    const bool nullBuffer =
        c.args == Args::kNullBuffer || c.args == Args::kNullAndZero;
    const bool zeroLength =
        c.args == Args::kZeroLength || c.args == Args::kNullAndZero;
    SWCharString token(u"keep token"), serverId(u"keep server");
    CapturingTraceSink sink;
    const Thrown thrown = HowItEnds([&] {
      CSSOBufferHelper::UnPackBuffer(nullBuffer ? nullptr : input.data(),
                                     zeroLength ? 0 : input.size(), token,
                                     serverId);
    });
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(sink.traces(), c.traces);
    EXPECT_EQ(AssertTexts(sink), c.asserts);
    // The last row has a good token and a bad server ID, yet the token stays unchanged: both texts
    // are converted before either output is assigned.
    EXPECT_TRUE(token == u"keep token");
    EXPECT_TRUE(serverId == u"keep server");
  }
}

// ---------------------------------------------------------------------------
// Length limit, FreeBuffer and the guard itself

// Texts long enough to pass the limit would take gigabytes, so the limit
// both packers apply is checked on its own.
TEST(PackedLength, RefusesTotalsBeyondMaxInt32u) {
  using sso_buffer::PackedLength;
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  struct Case {
    const char* why;
    uint64_t first, second;
    std::optional<uint64_t> expected;
  };
  // The room for both fields is 4294967295 - 9 = 4294967286. A first field of that size passes
  // with an empty second; with a first field of 1 the second may take 4294967285. In the wrapping
  // rows a plain sum would look small, since UINT64_MAX + 10 wraps to 9, so each field is compared
  // with the room left before anything is added.
  const Case kCases[] = {
      {"two one-byte fields", 1, 1, 11},
      {"exactly MaxInt32u in the first", kMax - 9, 0, kMax},
      {"exactly MaxInt32u in the second", 1, kMax - 10, kMax},
      {"one byte more in the first", kMax - 8, 0, std::nullopt},
      {"one byte more in the second", 1, kMax - 9, std::nullopt},
      {"a field of MaxInt32u bytes", kMax, 0, std::nullopt},
      {"sizes whose 64-bit sum wraps", UINT64_MAX, 10, std::nullopt},
      {"a small first, a wrapping second", 1, UINT64_MAX - 5, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PackedLength(c.first, c.second), c.expected);
  }
}

TEST(FreeBuffer, IsNullSafeAndReleasesOnce) {
  // A null argument must be accepted, as must a valid argument that points to a null pointer,
  // which is tried next.
  CSSOBufferHelper::FreeBuffer(nullptr);

  unsigned char* empty = nullptr;
  CSSOBufferHelper::FreeBuffer(&empty);
  EXPECT_EQ(empty, nullptr);

  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  // Two one-letter texts take two bytes each, so the length is 9 + 2 + 2 = 13, the value that must
  // survive both releases below.
  CSSOBufferHelper::PackBuffer(u"t", u"s", &buffer, &length);
  ASSERT_NE(buffer, nullptr);
  CSSOBufferHelper::FreeBuffer(&buffer);
  // Clearing the caller's pointer is what turns the second call into a call on null.
  EXPECT_EQ(buffer, nullptr);
  // A second release would be a double free, which the sanitizers report.
  CSSOBufferHelper::FreeBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  // FreeBuffer has no length argument: the caller's length stays.
  EXPECT_EQ(length, 13u);
}

// The refusal tables above rely on this: a read one byte past the copied
// bytes does fault.
TEST(GuardedBytesDeathTest, FaultsOneBytePastTheEnd) {
  // In this style the child process starts the test binary afresh and does not just fork, which
  // avoids trouble with other threads at the moment of the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const GuardedBytes input({1, 2, 3});
  // The last copied byte must be readable; otherwise the death below could come from a guard that
  // starts too early.
  EXPECT_EQ(input.data()[2], 3);
  // The volatile read keeps the compiler from dropping a load whose value is not used, without
  // which nothing would fault.
  EXPECT_DEATH(
      {
        const volatile unsigned char* past = input.data() + input.size();
        static_cast<void>(*past);
      },
      "");
}

}  // namespace
}  // namespace QuonlibsecurityLite103
