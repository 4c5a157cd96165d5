#include "src/foundations/Diagnostics.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tamlib/trace.h"

namespace QuonlibsecurityLite103 {
namespace {

// A sink whose every report blocks reading a pipe that nobody writes to, as a
// sink writing into a full pipe or onto a stalled disk does; read is a
// cancellation point.
class BlockingSink : public TamLib201::TraceSink {
 public:
  BlockingSink() : m_previous(TamLib201::SetTraceSink(this)) {
    if (pipe(m_pipe) != 0) std::abort();
  }
  ~BlockingSink() override {
    TamLib201::SetTraceSink(m_previous);
    close(m_pipe[0]);
    close(m_pipe[1]);
  }

  bool WantsTrace(int, const char16_t*) override { return true; }
  void Trace(const TamLib201::SWCharString&) override { Block(); }
  void Assert(const char16_t*, int, const char*,
              const TamLib201::SWCharString&) override {
    Block();
  }

  void WaitUntilBlocked() const {
    while (!m_entered.load()) m_entered.wait(false);
  }

 private:
  void Block() {
    m_entered.store(true);
    m_entered.notify_all();
    char byte;
    while (read(m_pipe[0], &byte, 1) != 0) {
    }
  }

  int m_pipe[2];
  std::atomic<bool> m_entered{false};
  TamLib201::TraceSink* m_previous;
};

struct Report {
  BlockingSink* sink;
  bool assertion;
  // Set by a destructor on the thread's way out.
  std::atomic<bool> unwound{false};
};

// Marks the report unwound when the cancellation's unwinding reaches it.
struct UnwindWitness {
  std::atomic<bool>& unwound;
  ~UnwindWitness() { unwound.store(true); }
};

void* WriteReport(void* argument) {
  Report& report = *static_cast<Report*>(argument);
  UnwindWitness witness{report.unwound};
  if (report.assertion) {
    QUON_ASSERT_TEXT(false, "condition", "message");
  } else {
    QUON_TRACE(u"trace %1", u"text");
  }
  return nullptr;
}

// Cancels a thread that is inside a report; answers whether it ended
// cancelled, unwound through the report. A catch-all in the report's path
// would end the process instead ("exception not rethrown").
bool CancelInsideAReport(bool assertion) {
  BlockingSink sink;
  Report report{&sink, assertion};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WriteReport, &report) != 0) return false;
  sink.WaitUntilBlocked();
  pthread_cancel(thread);
  void* result = nullptr;
  pthread_join(thread, &result);
  return result == PTHREAD_CANCELED && report.unwound.load();
}

TEST(DiagnosticsDeathTest, ACancelledThreadUnwindsThroughAReport) {
  for (const bool assertion : {false, true}) {
    SCOPED_TRACE(assertion ? "an assertion report" : "a trace");
    EXPECT_EXIT(std::_Exit(CancelInsideAReport(assertion) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace QuonlibsecurityLite103
