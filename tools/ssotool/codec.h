// codec.h: the three forms in which ssotool reads and writes bytes (raw,
// hex, base64) and the hex dump it shows messages in.
//
// Decoding is strict: hex is pairs of digits (either case), base64 is the
// standard alphabet with its padding; blanks and line breaks between them are
// ignored, anything else is refused. Input that ends inside a byte (an odd
// number of hex digits, base64 whose length is not a multiple of four) is
// reported as truncated.
//
// Thread safety: stateless; call from any thread.
// Failure: Decode throws ToolFailure with a message that says what is wrong
// and where; nothing else here throws (but std::bad_alloc).
#ifndef SSOTOOL_CODEC_H_
#define SSOTOOL_CODEC_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ssotool {

enum class Format { kRaw, kHex, kBase64 };

// The names the command line accepts ("raw", "hex", "base64").
const std::map<std::string, Format>& FormatNames();

// `bytes` in `format`. Hex and base64 end with one line feed; raw is the
// bytes themselves.
std::string Encode(std::span<const uint8_t> bytes, Format format);
std::string EncodeHex(std::span<const uint8_t> bytes);     // no line feed
std::string EncodeBase64(std::span<const uint8_t> bytes);  // no line feed

// The bytes that `text` holds in `format`; `what` names the input in
// messages (such as "standard input").
std::vector<uint8_t> Decode(std::string_view text, Format format,
                            std::string_view what);

// Sixteen bytes a line: offset, the bytes in hex, and the printable ones
// between bars, each line starting with `indent`.
//   00000000  61 62 63                                          |abc|
std::string HexDump(std::span<const uint8_t> bytes, std::string_view indent);

}  // namespace ssotool

#endif  // SSOTOOL_CODEC_H_
