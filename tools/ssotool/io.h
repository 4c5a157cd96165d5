// io.h: where ssotool's input comes from and its output goes.
//
// "-" stands for standard input or standard output. A regular file is
// written whole or not at all: the bytes go to a temporary file in the same
// directory, which replaces the target only once everything is written, so
// a failing command never leaves a partial (or any new) output file behind.
// A symbolic link stays a link to the replaced file; a device or a pipe is
// written in place.
//
// Thread safety: none needed; the tool is single-threaded.
// Failure: every function throws ToolFailure naming the file and the
// system's reason.
#ifndef SSOTOOL_IO_H_
#define SSOTOOL_IO_H_

#include <string>
#include <string_view>

namespace ssotool {

inline constexpr char kStdStream[] = "-";

// Everything in `path` (or standard input for "-").
std::string ReadAll(const std::string& path);

// How `path` is named in messages: the path itself, or "standard input".
std::string InputName(const std::string& path);

// Writes `bytes` to `path` (or standard output for "-").
void WriteAll(const std::string& path, std::string_view bytes);

}  // namespace ssotool

#endif  // SSOTOOL_IO_H_
