// trace.h: tracing and assertion reports through one process-wide sink.
//
// With no sink installed ShouldTrace and ShouldAssert answer false and nothing
// is formatted. The environment variable TAMLIB_TRACE (ignored in set-user-ID
// programs) names a file, or "stderr", that receives every trace and
// assertion report of the process; it is read once, on first use, and the
// sink it names is the one installed until SetTraceSink replaces it. A file is
// appended to; the directories and links on its way are judged as a
// plug-in's are (see CheckLoadPath: only root or the effective user may be
// able to change them), the file is opened in the directory so reached
// without following a symbolic link, is not inherited by child processes, is
// created with mode 0600, and must be a regular file of the process's
// effective user: otherwise one line on stderr says why and nothing is
// traced. Each report is one line (see TraceLine and
// AssertLine):
//   [<pid>] <time> <tid> TRACE <text>
//   [<pid>] <time> <tid> ASSERT <source>:<line>: <condition> -- <message>
// (without " -- <message>" when the message is empty), such as
// "[4711] 2026-12-23T10:00:00.123456Z 4713 TRACE Shutting down...": the
// process id, the time in UTC with microseconds and the kernel's thread id
// (gettid). Every control character inside a text is escaped: \n, \r and
// \t, other C0 characters and DEL as \xHH, C1 characters as \u00HH. Tests
// install a CapturingTraceSink instead.
//
// An assertion only reports: the caller goes on and makes the real check.
//
// Thread safety: every function here may be called from any thread; sinks
// receive calls from many threads at once and must be thread-safe. Installing
// or removing a sink while other threads trace is safe, but the sink must
// outlive every call that may still reach it.
#ifndef TAMLIB_TRACE_H_
#define TAMLIB_TRACE_H_

#include <mutex>
#include <string>
#include <vector>

#include "tamlib/export.h"
#include "tamlib/strings.h"

namespace TamLib201 {

// One %n parameter of STrace: a string, raw wide text, an unsigned number,
// or nothing (which formats as empty). Building one never allocates, so the
// arguments of a trace cannot fail even when memory has run out.
class TAMLIB_EXPORT STraceParameter {
 public:
  STraceParameter() = default;
  // Shares the string's text (a copy that never allocates).
  STraceParameter(const SWCharString& text) noexcept;  // NOLINT: implicit
  // Refers to `text`, which must outlive the parameter, as it always does for
  // an argument of STrace. Null formats as empty.
  STraceParameter(const char16_t* text) noexcept;  // NOLINT
  STraceParameter(unsigned long value) noexcept;   // NOLINT

  // Appends this parameter's text to `out`.
  void AppendTo(std::u16string& out) const;

 private:
  enum class Kind { kNone, kString, kRawText, kNumber };
  Kind m_kind = Kind::kNone;
  SWCharString m_string;
  const char16_t* m_rawText = nullptr;
  unsigned long m_number = 0;
};

// Receives formatted traces and assertion reports. A sink may throw
// std::bad_alloc, which drops the report; anything else it throws reaches the
// code that traced, so a sink must not throw anything else. A thread that is
// cancelled inside a sink unwinds through STrace and SAssert unhindered.
class TAMLIB_EXPORT TraceSink {
 public:
  virtual ~TraceSink();
  virtual bool WantsTrace(int level, const char16_t* source) = 0;
  virtual void Trace(const SWCharString& text) = 0;
  // `message` may be empty.
  virtual void Assert(const char16_t* source, int line, const char* condition,
                      const SWCharString& message) = 0;
};

// Installs `sink` (null removes it) and returns the previous one. The caller
// keeps ownership.
TAMLIB_EXPORT TraceSink* SetTraceSink(TraceSink* sink);

TAMLIB_EXPORT bool ShouldTrace(int level, const char16_t* source);
// Replaces %1 to %12 in `format` with the parameters' texts and hands the
// result to the sink. A '%' not followed by 1 to 12 stays as it is; "%10" to
// "%12" win over "%1" and a digit, so "%13" is parameter 1 followed by "3".
// STrace and SAssert throw nothing of their own: a report that cannot be
// built or kept for lack of memory is dropped, so tracing never changes what
// its caller does.
TAMLIB_EXPORT void STrace(
    const char16_t* format, const STraceParameter& p1 = {},
    const STraceParameter& p2 = {}, const STraceParameter& p3 = {},
    const STraceParameter& p4 = {}, const STraceParameter& p5 = {},
    const STraceParameter& p6 = {}, const STraceParameter& p7 = {},
    const STraceParameter& p8 = {}, const STraceParameter& p9 = {},
    const STraceParameter& p10 = {}, const STraceParameter& p11 = {},
    const STraceParameter& p12 = {});
// The formatting of STrace, for sinks and tests.
TAMLIB_EXPORT SWCharString FormatTrace(const char16_t* format,
                                       const STraceParameter* const* params,
                                       int count);

// The lines that the TAMLIB_TRACE sink writes, line feed included, for sinks
// of other programs that write the same format.
TAMLIB_EXPORT std::string TraceLine(const SWCharString& text);
TAMLIB_EXPORT std::string AssertLine(const char16_t* source, int line,
                                     const char* condition,
                                     const SWCharString& message);
// `text` in UTF-8 with its control characters escaped as in those lines (an
// unpaired surrogate shows as '?').
TAMLIB_EXPORT std::string EscapedForTraceLine(const SWCharString& text);

TAMLIB_EXPORT bool ShouldAssert(const char16_t* source);
TAMLIB_EXPORT void SAssert(const char16_t* source, int line,
                           const char* condition);
TAMLIB_EXPORT void SAssert(const char16_t* source, int line,
                           const char* condition, const char* message);
TAMLIB_EXPORT void SAssert(const char16_t* source, int line,
                           const char* condition, const char16_t* message);

// A sink that keeps everything it receives, in UTF-8, for tests. Installs
// itself on construction and restores the previous sink on destruction.
class TAMLIB_EXPORT CapturingTraceSink : public TraceSink {
 public:
  struct AssertReport {
    std::string condition;
    std::string message;
  };

  CapturingTraceSink();
  ~CapturingTraceSink() override;

  bool WantsTrace(int level, const char16_t* source) override;
  void Trace(const SWCharString& text) override;
  void Assert(const char16_t* source, int line, const char* condition,
              const SWCharString& message) override;

  std::vector<std::string> traces() const;
  std::vector<AssertReport> asserts() const;
  // True when some trace equals `text` exactly.
  bool HasTrace(const std::string& text) const;
  // True when some assertion report has this condition (and, when `message`
  // is given, this message).
  bool HasAssert(const std::string& condition,
                 const std::string* message = nullptr) const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_traces;
  std::vector<AssertReport> m_asserts;
  TraceSink* m_previous;
};

}  // namespace TamLib201

#endif  // TAMLIB_TRACE_H_
