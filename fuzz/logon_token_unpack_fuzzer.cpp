// Feeds arbitrary bytes to the logon token buffer reader. It must refuse with
// a CSSOException, or with the core library's CCodesetException for text that
// is not UTF-8, and never read outside the input; an accepted buffer must
// pack again into the very bytes it was read from, bar any that follow it.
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

// Values that no buffer yields: a refusal must leave them alone.
constexpr char16_t kUntouched[] = u"\uFFFF untouched";

bool Unpack(const uint8_t* data, size_t size, SWCharString& token,
            SWCharString& serverId) {
  token = kUntouched;
  serverId = kUntouched;
  try {
    CSSOBufferHelper::UnPackBuffer(data, size, token, serverId);
    return true;
  } catch (const CSSOException&) {
  } catch (const TamLib201::CCodesetException&) {
  }
  FUZZ_CHECK(token == kUntouched && serverId == kUntouched);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quon_fuzz::InstallDiscardingTraceSink();
  SWCharString token, serverId;
  if (!Unpack(data, size, token, serverId)) return 0;
  // The fixed part and the zero byte of each text.
  FUZZ_CHECK(size >= sso_buffer::kFixedPartLength + 2 &&
             data[0] == sso_buffer::kLogonTokenBufferType);

  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(token, serverId, &buffer, &length);
  SWCharString tokenAgain, serverIdAgain;
  FUZZ_CHECK(Unpack(buffer, length, tokenAgain, serverIdAgain));
  FUZZ_CHECK(tokenAgain == token && serverIdAgain == serverId);
  // An accepted field is its text and one zero byte, nothing else, so the
  // repacked buffer is the input up to the end of the server ID: two buffers
  // that differ there never read as the same texts.
  FUZZ_CHECK(length <= size && std::memcmp(buffer, data, length) == 0);
  CSSOBufferHelper::FreeBuffer(&buffer);
  return 0;
}
