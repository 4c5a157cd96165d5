// Feeds arbitrary bytes to the SSO buffer reader. It must refuse with a
// CSSOException, or with the core library's CCodesetException for text that
// is not UTF-8, and never read outside the input; an accepted buffer must
// hand back a message inside the input and must survive being packed and
// read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "QUONSecurityLite/SSOBufferHelper.h"
#include "fuzz/fuzz_support.h"
#include "tamlib/exception.h"

using QuonlibsecurityLite103::CSSOBufferHelper;
using QuonlibsecurityLite103::CSSOException;
using TamLib201::SWCharString;

namespace sso_buffer = QuonlibsecurityLite103::sso_buffer;

namespace {

struct Unpacked {
  SWCharString id1, id2, id3, id4;
  unsigned char kind = 0xFF;
  const unsigned char* message = nullptr;
  uint32_t messageLength = 0;
};

bool Unpack(const uint8_t* data, size_t size, Unpacked& out) {
  try {
    CSSOBufferHelper::UnPackBuffer(data, size, out.id1, out.id2, out.id3,
                                   out.id4, out.kind, &out.message,
                                   &out.messageLength);
    return true;
  } catch (const CSSOException&) {
  } catch (const TamLib201::CCodesetException&) {
  }
  FUZZ_CHECK(out.kind == 0);
  FUZZ_CHECK(out.id1.isEmpty() && out.id4.isEmpty());
  FUZZ_CHECK(out.message == nullptr && out.messageLength == 0);
  return false;
}

// Every message byte is read, so that the sanitizer sees a message that
// reaches past the input.
void ReadEveryByte(const unsigned char* bytes, uint32_t length) {
  volatile unsigned char last = 0;
  for (uint32_t i = 0; i < length; ++i) last = bytes[i];
  static_cast<void>(last);
}

void CheckRepacks(const Unpacked& first) {
  // The reader takes an empty first text, which the packer refuses.
  if (first.id1.isEmpty()) return;
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(first.kind, first.id1, first.id2, first.id3,
                               first.id4, first.message, first.messageLength,
                               &buffer, &length);
  Unpacked again;
  FUZZ_CHECK(Unpack(buffer, length, again));
  FUZZ_CHECK(again.kind == first.kind);
  FUZZ_CHECK(again.id1 == first.id1 && again.id2 == first.id2 &&
             again.id3 == first.id3 && again.id4 == first.id4);
  FUZZ_CHECK(again.messageLength == first.messageLength);
  // The packer writes the message last, and nothing after it.
  FUZZ_CHECK(length >=
             sso_buffer::kFixedPartLength + uint64_t{again.messageLength});
  if (again.messageLength > 0) {
    FUZZ_CHECK(again.message == buffer + length - again.messageLength);
    FUZZ_CHECK(std::memcmp(again.message, first.message, first.messageLength) ==
               0);
  }
  CSSOBufferHelper::FreeBuffer(&buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quon_fuzz::InstallDiscardingTraceSink();
  Unpacked out;
  if (!Unpack(data, size, out)) return 0;

  FUZZ_CHECK(out.kind == data[0] && sso_buffer::IsSSOKind(out.kind));
  if (out.messageLength == 0) {
    FUZZ_CHECK(out.message == nullptr);
  } else {
    FUZZ_CHECK(out.message >= data + sso_buffer::kFixedPartLength &&
               out.messageLength <= size - (out.message - data));
    ReadEveryByte(out.message, out.messageLength);
  }
  CheckRepacks(out);
  return 0;
}
