// codec.h: the three forms in which ssotool reads and writes bytes (raw,
// hex, base64) and the hex dump it shows messages in.
//
// Decoding is strict: hex is pairs of digits (either case), base64 is the
// standard alphabet with its padding; blanks and line breaks between them are
// ignored, anything else is refused. Input that ends inside a byte (an odd
// number of hex digits, base64 whose length is not a multiple of four) is
// reported as truncated. Decoding works in place, a table lookup per
// character, so that it needs no memory beyond the text it is given.
//
// Thread safety: stateless; call from any thread.
// Failure: Decode throws ToolFailure with a message that says what is wrong
// and where; the writers throw what their sink throws; nothing else here
// throws (but std::bad_alloc).
#ifndef SSOTOOL_CODEC_H_
#define SSOTOOL_CODEC_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/ssotool/cli/sink.h"

namespace ssotool {

enum class Format { kRaw, kHex, kBase64 };

// The bytes of a text that holds them in a form, such as the decoded input.
inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes `bytes` in `format` to `sink`. Hex and base64 end with one line
// feed; raw is the bytes themselves.
void WriteEncoded(Sink& sink, std::span<const uint8_t> bytes, Format format);
// The hex digits of `bytes`, written in pieces; no line feed.
void WriteHexDigits(Sink& sink, std::span<const uint8_t> bytes);
std::string EncodeHex(std::span<const uint8_t> bytes);  // no line feed

// The bytes that `text` holds in `format`, decoded where `text` lies (pass
// it in by std::move to spare a copy); `what` names the input in messages
// (such as "standard input").
std::string Decode(std::string text, Format format, std::string_view what);

// Sixteen bytes a line: offset, the bytes in hex, and the printable ones
// between bars, each line starting with `indent`.
//   00000000  61 62 63                                          |abc|
void WriteHexDump(Sink& sink, std::span<const uint8_t> bytes,
                  std::string_view indent);

}  // namespace ssotool

#endif  // SSOTOOL_CODEC_H_
