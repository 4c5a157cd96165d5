// buffer_view.h: the fields of an unpacked buffer, and how ssotool shows them
// to people (texts quoted, the message as a hex dump with offsets) and to
// scripts (one JSON object on one line).
//
// The JSON objects:
//   {"type":"sso","buffer_type":K,"length":L,"kind":K,"id1":"..","id2":"..",
//    "id3":"..","id4":"..","message_length":M,"message_hex":".."}
//   {"type":"logon_token","buffer_type":100,"length":L,"logon_token":"..",
//    "server_id":".."}
// Texts are UTF-8; "length" is the whole buffer's length in bytes.
//
// Both forms are written to a sink as they are made, so that showing a large
// message costs no more memory than the message itself.
//
// Thread safety: plain values and functions of their arguments.
// Ownership: SsoBufferFields::message points into the unpacked buffer and
// lives as long as it does.
#ifndef SSOTOOL_BUFFER_VIEW_H_
#define SSOTOOL_BUFFER_VIEW_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "tools/ssotool/cli/sink.h"

namespace ssotool {

// The numbers of the buffer format: the first byte of a buffer, as
// CSSOBufferHelper reads it, is an SSO kind (sso_buffer::kFirstSSOKind to
// kLastSSOKind) for an SSO buffer, sso_buffer::kLogonTokenBufferType for a
// logon token buffer.
namespace sso_buffer = QuonlibsecurityLite103::sso_buffer;

struct SsoBufferFields {
  uint64_t length = 0;
  unsigned kind = 0;
  std::array<std::string, 4> ids;
  std::span<const uint8_t> message;
};

struct LogonTokenFields {
  uint64_t length = 0;
  std::string logon_token;
  std::string server_id;
};

// Several lines, each ending in a line feed.
void WriteReadable(Sink& sink, const SsoBufferFields& fields);
void WriteReadable(Sink& sink, const LogonTokenFields& fields);

// One line, ending in a line feed.
void WriteJson(Sink& sink, const SsoBufferFields& fields);
void WriteJson(Sink& sink, const LogonTokenFields& fields);

// The line with which inspect names a buffer's type, e.g.
//   type: SSO buffer (first byte 1, the SSO kind)
std::string TypeLine(unsigned buffer_type);

}  // namespace ssotool

#endif  // SSOTOOL_BUFFER_VIEW_H_
