// trace_sinks.h: the trace sinks that ssotool installs.
//
// StderrTraceSink (--trace) writes every trace and assertion report of the
// library to standard error, one line each, in the format of the TAMLIB_TRACE
// sink (tamlib/trace.h):
//   [<pid>] <time> <tid> TRACE <text>
//   [<pid>] <time> <tid> ASSERT <source>:<line>: <condition> -- <message>
// with control characters escaped. The library masks secrets before it
// traces, so nothing here filters.
//
// RefusalRecorder keeps the last trace that the library wrote while it was
// installed, so that a command can show the library's own words for a
// refusal. It passes every report on to the sink it replaced (the --trace
// sink, or the one TAMLIB_TRACE names).
//
// ThreadRefusalRecorder does the same for a command of many threads: it
// asks the library for traces only on a thread inside LastTraceOf, so that
// elsewhere the library formats nothing for it, and it keeps each thread's
// trace apart. It passes every report on to the sink it replaced.
//
// Each sink installs itself on construction and puts the previous sink back
// on destruction; objects must nest.
//
// Thread safety: the sinks may receive reports from any thread at once.
#ifndef SSOTOOL_TRACE_SINKS_H_
#define SSOTOOL_TRACE_SINKS_H_

#include <functional>
#include <optional>
#include <string>

#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"
#include "tamlib/trace.h"

namespace ssotool {

class StderrTraceSink : public TamLib201::TraceSink {
 public:
  StderrTraceSink();
  ~StderrTraceSink() override;
  StderrTraceSink(const StderrTraceSink&) = delete;
  StderrTraceSink& operator=(const StderrTraceSink&) = delete;

  bool WantsTrace(int level, const char16_t* source) override;
  void Trace(const TamLib201::SWCharString& text) override;
  void Assert(const char16_t* source, int line, const char* condition,
              const TamLib201::SWCharString& message) override;

 private:
  void WriteLine(const std::string& line);

  TamLib201::CS_Wrapper m_lock;
  TamLib201::TraceSink* m_previous;
};

class RefusalRecorder : public TamLib201::TraceSink {
 public:
  RefusalRecorder();
  ~RefusalRecorder() override;
  RefusalRecorder(const RefusalRecorder&) = delete;
  RefusalRecorder& operator=(const RefusalRecorder&) = delete;

  bool WantsTrace(int level, const char16_t* source) override;
  void Trace(const TamLib201::SWCharString& text) override;
  void Assert(const char16_t* source, int line, const char* condition,
              const TamLib201::SWCharString& message) override;

  // The last trace since construction or Forget, in UTF-8 with control
  // characters escaped as in a trace line.
  std::optional<std::string> LastTrace() const;
  void Forget();

 private:
  mutable TamLib201::CS_Wrapper m_lock;
  std::optional<std::string> m_lastTrace GUARDED_BY(m_lock);
  TamLib201::TraceSink* m_previous;
};

class ThreadRefusalRecorder : public TamLib201::TraceSink {
 public:
  ThreadRefusalRecorder();
  ~ThreadRefusalRecorder() override;
  ThreadRefusalRecorder(const ThreadRefusalRecorder&) = delete;
  ThreadRefusalRecorder& operator=(const ThreadRefusalRecorder&) = delete;

  bool WantsTrace(int level, const char16_t* source) override;
  void Trace(const TamLib201::SWCharString& text) override;
  void Assert(const char16_t* source, int line, const char* condition,
              const TamLib201::SWCharString& message) override;

  // Runs `call` (which may throw; nothing it throws leaves) and answers the
  // last trace the library wrote on this thread meanwhile, in UTF-8; nothing
  // when it wrote none or no recorder is installed.
  static std::optional<std::string> LastTraceOf(
      const std::function<void()>& call);

 private:
  TamLib201::TraceSink* const m_previous;
};

}  // namespace ssotool

#endif  // SSOTOOL_TRACE_SINKS_H_
