// SSOBufferFormat.h: the numbers of the byte format that CSSOBufferHelper
// writes and reads (SSOBufferHelper.h shows the layout), for the programs
// that frame, check or explain these buffers without unpacking them.
//
// Thread safety: constants and pure functions only.
#ifndef QUONSECURITYLITE_SSOBUFFERFORMAT_H_
#define QUONSECURITYLITE_SSOBUFFERFORMAT_H_

#include <cstddef>
#include <cstdint>

namespace QuonlibsecurityLite103 {
namespace sso_buffer {

// The first byte of an SSO buffer, its kind, lies in this range.
inline constexpr unsigned char kFirstSSOKind = 1;
// The last SSO kind.
inline constexpr unsigned char kLastSSOKind = 99;

// The first byte of a logon token buffer.
inline constexpr unsigned char kLogonTokenBufferType = 100;

// Every length field: unsigned 32-bit, big-endian.
inline constexpr uint64_t kLengthFieldBytes = 4;

// What an SSO buffer holds before its ID field: the kind and N.
inline constexpr uint64_t kSSOHeadBytes = 1 + kLengthFieldBytes;

// The type byte and two length fields, the part of both layouts that is
// always there: in an SSO buffer the kind, N and M; in a logon token buffer
// the type, T and S.
inline constexpr uint64_t kFixedPartLength = 1 + 2 * kLengthFieldBytes;

// The longest buffer, and so the largest length field, that can be written.
inline constexpr uint64_t MaxInt32u = 0xFFFFFFFFu;

// An SSO buffer's ID field: this many texts joined by this separator, which
// none of them may hold; an empty fourth text travels as kEmptyFourthId.
inline constexpr size_t kIdTextCount = 4;
// The separator of the ID texts.
inline constexpr char16_t kIdSeparator = u'\n';
// What an empty fourth ID text travels as.
inline constexpr char16_t kEmptyFourthId[] = u".";

// True when `kind` is an SSO kind, from kFirstSSOKind to kLastSSOKind.
constexpr bool IsSSOKind(unsigned kind) {
  return kind >= kFirstSSOKind && kind <= kLastSSOKind;
}

}  // namespace sso_buffer
}  // namespace QuonlibsecurityLite103

#endif  // QUONSECURITYLITE_SSOBUFFERFORMAT_H_
