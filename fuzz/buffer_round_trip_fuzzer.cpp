// Builds texts, an SSO kind and a message from the fuzzer's bytes, packs them
// into an SSO buffer and a logon token buffer, and reads both back: everything
// must come back unchanged, except that a fourth ID text "." reads back empty.
// The texts are made valid for the format first: no U+0000, no unpaired
// surrogate, a first ID text that is not empty. An ID text that holds a line
// feed must be refused by the packer, which would otherwise make a buffer
// that reads back as more than four texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "QUONSecurityLite/SSOBufferHelper.h"
#include "fuzz/fuzz_support.h"

using QuonlibsecurityLite103::CSSOBufferHelper;
using TamLib201::SWCharString;

namespace sso_buffer = QuonlibsecurityLite103::sso_buffer;

namespace {

constexpr size_t kMaxTextUnits = 48;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A text of UTF-16 units from the input, turned valid for the format: U+0000
// becomes a blank, and a surrogate without its partner becomes U+FFFD.
SWCharString ConsumeText(FuzzedDataProvider& input) {
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMaxTextUnits);
  std::u16string units;
  for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    units += static_cast<char16_t>(input.ConsumeIntegral<uint16_t>());
  }
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t& unit = units[i];
    if (unit == 0) {
      unit = u' ';
    } else if (IsHighSurrogate(unit) && i + 1 < units.size() &&
               IsLowSurrogate(units[i + 1])) {
      ++i;  // a valid pair
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      unit = u'\uFFFD';
    }
  }
  return SWCharString(units.c_str(), units.size());
}

bool HoldsLineFeed(const SWCharString (&ids)[4]) {
  for (const SWCharString& id : ids) {
    const std::u16string_view text(id.c_str(), id.length());
    if (text.find(u'\n') != std::u16string_view::npos) return true;
  }
  return false;
}

void CheckSSOBuffer(FuzzedDataProvider& input) {
  const auto kind = input.ConsumeIntegralInRange<unsigned char>(
      sso_buffer::kFirstSSOKind, sso_buffer::kLastSSOKind);
  SWCharString ids[4];
  for (SWCharString& id : ids) id = ConsumeText(input);
  if (ids[0].isEmpty()) ids[0] = u"1";
  const std::vector<unsigned char> message =
      input.ConsumeBytes<unsigned char>(input.ConsumeIntegral<uint16_t>());

  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  const auto pack = [&] {
    CSSOBufferHelper::PackBuffer(kind, ids[0], ids[1], ids[2], ids[3],
                                 message.empty() ? nullptr : message.data(),
                                 static_cast<uint32_t>(message.size()), &buffer,
                                 &length);
  };
  if (HoldsLineFeed(ids)) {
    bool refused = false;
    try {
      pack();
    } catch (const QuonlibsecurityLite103::CSSOException&) {
      refused = true;
    }
    FUZZ_CHECK(refused && buffer == nullptr && length == 0);
    return;
  }
  pack();
  // The shortest ID buffer is one character, three line feeds, "." and the
  // zero byte.
  FUZZ_CHECK(buffer != nullptr &&
             length >= sso_buffer::kFixedPartLength + 6 + message.size());
  FUZZ_CHECK(buffer[0] == kind &&
             CSSOBufferHelper::IsSSOBuffer(buffer, length));

  SWCharString out[4];
  unsigned char kindOut = 0;
  const unsigned char* messageOut = nullptr;
  uint32_t messageLength = 0;
  CSSOBufferHelper::UnPackBuffer(buffer, length, out[0], out[1], out[2], out[3],
                                 kindOut, &messageOut, &messageLength);
  FUZZ_CHECK(kindOut == kind);
  FUZZ_CHECK(out[0] == ids[0] && out[1] == ids[1] && out[2] == ids[2]);
  FUZZ_CHECK(ids[3] == u"." ? out[3].isEmpty() : out[3] == ids[3]);
  FUZZ_CHECK(messageLength == message.size());
  if (message.empty()) {
    FUZZ_CHECK(messageOut == nullptr);
  } else {
    FUZZ_CHECK(messageOut == buffer + length - message.size());
    FUZZ_CHECK(std::memcmp(messageOut, message.data(), message.size()) == 0);
  }
  CSSOBufferHelper::FreeBuffer(&buffer);
  FUZZ_CHECK(buffer == nullptr);
}

void CheckLogonTokenBuffer(FuzzedDataProvider& input) {
  const SWCharString token = ConsumeText(input);
  const SWCharString serverId = ConsumeText(input);

  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(token, serverId, &buffer, &length);
  FUZZ_CHECK(buffer != nullptr && length >= 11);
  FUZZ_CHECK(CSSOBufferHelper::GetBufferType(buffer, length) ==
             sso_buffer::kLogonTokenBufferType);

  SWCharString tokenOut, serverIdOut;
  CSSOBufferHelper::UnPackBuffer(buffer, length, tokenOut, serverIdOut);
  FUZZ_CHECK(tokenOut == token && serverIdOut == serverId);
  CSSOBufferHelper::FreeBuffer(&buffer);
}

}  // namespace

// Nothing else here may throw: a valid text always packs and its buffer
// always reads back, so an exception escapes and the fuzzer reports it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quon_fuzz::InstallDiscardingTraceSink();
  FuzzedDataProvider input(data, size);
  CheckSSOBuffer(input);
  CheckLogonTokenBuffer(input);
  return 0;
}
