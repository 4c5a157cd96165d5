/*
 * Sends each trace line to the installed sink, if any, and to standard error when the environment
 * asks, under one process-wide lock.
 */
#include "plugins/kerberos/kerberos_trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "plugins/kit/lock_annotations.h"
#include "plugins/kit/mutex.h"

namespace tesmo_kerberos {
namespace {

constexpr char kTraceVariable[] = "TESMO_KERBEROS_TRACE";
constexpr char kPrefix[] = "tesmo-kerberos: ";

struct TraceState {
  tesmo_kit::Mutex mutex;
  TraceSink sink TESMO_KIT_GUARDED_BY(mutex);
};

TraceState& State() {
  // Built on first use, so static initialisers elsewhere may trace.
  static TraceState state;
  return state;
}

bool ToStandardError() {
  static const bool wanted = [] {
    // Gives null in a set-user-ID process, which keeps standard error quiet there.
    const char* value = secure_getenv(kTraceVariable);
    return value != nullptr && *value != '\0';
  }();
  return wanted;
}

}  // namespace

void Trace(std::string_view line) {
  TraceState& state = State();
  tesmo_kit::MutexLock lock(state.mutex);
  if (state.sink) state.sink(line);
  if (ToStandardError()) {
    const std::string whole = kPrefix + std::string(line) + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
  }
}

void SetTraceSink(TraceSink sink) {
  TraceState& state = State();
  // Waits for a Trace running on another thread, so the old sink is idle before it is replaced.
  tesmo_kit::MutexLock lock(state.mutex);
  state.sink = std::move(sink);
}

}  // namespace tesmo_kerberos
