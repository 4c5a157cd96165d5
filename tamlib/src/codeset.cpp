#include "tamlib/codeset.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tamlib/exception.h"
#include "tamlib/src/utf.h"

namespace TamLib201 {
namespace {

// Texts whose worst case fits in this many UTF-8 bytes are encoded on the
// stack.
constexpr size_t kStackBytes = 1024;

[[noreturn]] void ThrowUnknownCodeset(int codeset) {
  SWCharString reason(u"unknown code set ");
  reason += SWCharStringConv::ToString(codeset);
  throw CCodesetException(MBCSCodesetConverter::kUnknownCodeset, reason);
}

[[noreturn]] void ThrowMalformed(const char16_t* what, size_t offset) {
  SWCharString reason(what);
  reason += SWCharStringConv::ToString(offset);
  throw CCodesetException(MBCSCodesetConverter::kMalformedText, reason);
}

// Code set 1 of `units` units into `room` bytes at `out`, and the zero byte
// that ends the text; answers the count without it. The room the encoder
// asks for always leaves a byte past the text for it.
size_t EncodeTerminated(const char16_t* text, size_t units, unsigned char* out,
                        size_t room) {
  size_t errorOffset = 0;
  const size_t bytes = utf::EncodeUtf8(text, units, out, room, &errorOffset,
                                       /*rejectNul=*/true);
  if (bytes == utf::kMalformed) {
    ThrowMalformed(u"text holds U+0000 or an unpaired surrogate at unit ",
                   errorOffset);
  }
  out[bytes] = 0;
  return bytes;
}

}  // namespace

SSimpleBuffer MBCSCodesetConverter::TToExplicitCodeset(const SWCharString& text,
                                                       int codeset) {
  if (codeset != kUtf8) ThrowUnknownCodeset(codeset);
  const size_t units = text.length();
  if (units > (static_cast<size_t>(-1) - 2) / 3) throw std::bad_alloc();
  // A short text is encoded on the stack and copied once into the result.
  // A longer one is measured first and encoded straight into a result of
  // the exact size (with the encoder's two bytes of slack, one of them the
  // zero byte's): a second pass over the text is cheaper than copying it.
  if (3 * units + 1 <= kStackBytes) {
    unsigned char onStack[kStackBytes];
    const size_t bytes =
        EncodeTerminated(text.c_str(), units, onStack, kStackBytes);
    return SSimpleBuffer(
        std::vector<unsigned char>(onStack, onStack + bytes + 1));
  }
  const size_t exact = utf::Utf8Length(text.c_str(), units);
  std::vector<unsigned char> bytes(exact + 2);
  bytes.resize(
      EncodeTerminated(text.c_str(), units, bytes.data(), bytes.size()) + 1);
  return SSimpleBuffer(std::move(bytes));
}

size_t MBCSCodesetConverter::TToExplicitCodeset(const char16_t* text,
                                                size_t units, int codeset,
                                                unsigned char* out) {
  if (codeset != kUtf8) ThrowUnknownCodeset(codeset);
  return EncodeTerminated(text, units, out, 3 * units + 1);
}

SWCharString MBCSCodesetConverter::ExplicitCodesetToT(
    const unsigned char* bytes, int codeset) {
  if (codeset != kUtf8) ThrowUnknownCodeset(codeset);
  if (bytes == nullptr) {
    throw CCodesetException(kMalformedText,
                            SWCharString(u"no bytes to convert"));
  }
  SWCharString text;
  // copyFrom decodes straight into the string's own block: one pass, one
  // allocation. Only a failure pays for finding where the fault lies.
  if (!text.copyFrom(reinterpret_cast<const char*>(bytes))) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
    size_t errorOffset = 0;
    std::unique_ptr<char16_t[]> scratch(new char16_t[length]);
    utf::DecodeUtf8(bytes, length, scratch.get(), &errorOffset);
    ThrowMalformed(u"malformed UTF-8 at byte ", errorOffset);
  }
  return text;
}

}  // namespace TamLib201
