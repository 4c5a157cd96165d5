#include "tools/ssotool/cli/trace_sinks.h"

#include <cstdio>
#include <utility>

namespace ssotool {
namespace {

using TamLib201::SWCharString;

}  // namespace

StderrTraceSink::StderrTraceSink()
    : m_previous(TamLib201::SetTraceSink(this)) {}

StderrTraceSink::~StderrTraceSink() { TamLib201::SetTraceSink(m_previous); }

bool StderrTraceSink::WantsTrace(int, const char16_t*) { return true; }

void StderrTraceSink::Trace(const SWCharString& text) {
  WriteLine(TamLib201::TraceLine(text));
}

void StderrTraceSink::Assert(const char16_t* source, int line,
                             const char* condition,
                             const SWCharString& message) {
  WriteLine(TamLib201::AssertLine(source, line, condition, message));
}

void StderrTraceSink::WriteLine(const std::string& line) {
  TamLib201::CSLocker lock(m_lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

RefusalRecorder::RefusalRecorder()
    : m_previous(TamLib201::SetTraceSink(this)) {}

RefusalRecorder::~RefusalRecorder() { TamLib201::SetTraceSink(m_previous); }

bool RefusalRecorder::WantsTrace(int, const char16_t*) { return true; }

void RefusalRecorder::Trace(const SWCharString& text) {
  {
    TamLib201::CSLocker lock(m_lock);
    m_lastTrace = TamLib201::EscapedForTraceLine(text);
  }
  if (m_previous != nullptr) m_previous->Trace(text);
}

void RefusalRecorder::Assert(const char16_t* source, int line,
                             const char* condition,
                             const SWCharString& message) {
  if (m_previous != nullptr)
    m_previous->Assert(source, line, condition, message);
}

std::optional<std::string> RefusalRecorder::LastTrace() const {
  TamLib201::CSLocker lock(m_lock);
  return m_lastTrace;
}

void RefusalRecorder::Forget() {
  TamLib201::CSLocker lock(m_lock);
  m_lastTrace.reset();
}

namespace {

// The per-thread state of ThreadRefusalRecorder: whether this thread is
// inside LastTraceOf, what it recorded, and whether the sink it replaced
// asked for the report under way.
thread_local bool t_recording = false;
thread_local std::optional<std::string> t_lastTrace;
thread_local bool t_forward = false;

}  // namespace

ThreadRefusalRecorder::ThreadRefusalRecorder()
    : m_previous(TamLib201::SetTraceSink(this)) {}

ThreadRefusalRecorder::~ThreadRefusalRecorder() {
  TamLib201::SetTraceSink(m_previous);
}

bool ThreadRefusalRecorder::WantsTrace(int level, const char16_t* source) {
  t_forward = m_previous != nullptr && m_previous->WantsTrace(level, source);
  return t_recording || t_forward;
}

void ThreadRefusalRecorder::Trace(const SWCharString& text) {
  if (t_recording) t_lastTrace = TamLib201::EscapedForTraceLine(text);
  if (t_forward) m_previous->Trace(text);
}

void ThreadRefusalRecorder::Assert(const char16_t* source, int line,
                                   const char* condition,
                                   const SWCharString& message) {
  if (m_previous != nullptr)
    m_previous->Assert(source, line, condition, message);
}

std::optional<std::string> ThreadRefusalRecorder::LastTraceOf(
    const std::function<void()>& call) {
  t_lastTrace.reset();
  t_recording = true;
  try {
    call();
  } catch (...) {
  }
  t_recording = false;
  return std::exchange(t_lastTrace, std::nullopt);
}

}  // namespace ssotool
