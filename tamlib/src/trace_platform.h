// trace_platform.h: what tracing takes from the platform, each platform's in
// a file of its own (trace_posix.cpp, win32/trace_win32.cpp), and what those
// files share with trace.cpp.
#ifndef TAMLIB_SRC_TRACE_PLATFORM_H_
#define TAMLIB_SRC_TRACE_PLATFORM_H_

#include <string>
#include <string_view>

#include "tamlib/locks.h"
#include "tamlib/trace.h"

namespace TamLib201 {

// "[pid] 2026-12-23T10:00:00.123456Z tid ": who wrote a line and when.
std::string LinePrefix();

// The sink that TAMLIB_TRACE asks for, or null (a target that cannot be used
// is reported on stderr). Called once; the sink lives as long as the process.
TraceSink* MakeEnvironmentSink();

// Appends `utf8` (valid UTF-8) to `line` with every control character
// escaped (trace.cpp).
void AppendEscaped(std::string& line, std::string_view utf8);

// A sink that takes every report and writes each as one line, whole, by the
// platform's WriteLine (trace.cpp).
class LineTraceSink : public TraceSink {
 public:
  bool WantsTrace(int level, const char16_t* source) override;
  void Trace(const SWCharString& text) override;
  void Assert(const char16_t* source, int line, const char* condition,
              const SWCharString& message) override;

 protected:
  // Writes all of `line`, or as much of it as can be written.
  virtual void WriteLine(const std::string& line) = 0;

 private:
  void Write(const std::string& line);

  CS_Wrapper m_lock;  // keeps the lines of concurrent reports apart
};

}  // namespace TamLib201

#endif  // TAMLIB_SRC_TRACE_PLATFORM_H_
