// tool_errors.h: how ssotool's commands end, and the exit codes that say so.
//
// A command returns normally on success. It throws ToolFailure for a failure
// it reports (one line on standard error, exit 1) and UsageError for wrong
// use of the command line (exit 2). main() turns both into their exit codes,
// so no command calls exit itself.
//
// Thread safety: plain values.
#ifndef SSOTOOL_TOOL_ERRORS_H_
#define SSOTOOL_TOOL_ERRORS_H_

#include <stdexcept>
#include <string>

namespace ssotool {

// The documented exit codes.
enum ExitCode : int {
  kExitOk = 0,       // everything the command was asked to do worked
  kExitFailure = 1,  // a failure the tool reports: refused buffer, bad input,
                     // a library or provider error, a check that failed
  kExitUsage = 2,    // wrong use of the command line
};

// A failure that the tool reports; what() is the one line it prints.
class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& message)
      : std::runtime_error(message) {}
};

// Wrong use of the command line found after parsing (for example a text
// argument that is not UTF-8).
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message)
      : std::runtime_error(message) {}
};

}  // namespace ssotool

#endif  // SSOTOOL_TOOL_ERRORS_H_
