// fuzz_support.h: what the buffer fuzz targets share.
//
// FUZZ_CHECK turns a broken promise into a crash that libFuzzer reports and
// saves. DiscardingTraceSink lets every trace and assertion report be
// formatted (so the fuzzer reaches that code with its own texts) and then
// dropped, so that memory does not grow with the number of runs.
//
// Thread safety: the fuzz targets run on one thread.
#ifndef QUON_FUZZ_FUZZ_SUPPORT_H_
#define QUON_FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>

#include "tamlib/trace.h"

#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace quon_fuzz {

class DiscardingTraceSink : public TamLib201::TraceSink {
 public:
  DiscardingTraceSink() { TamLib201::SetTraceSink(this); }
  bool WantsTrace(int, const char16_t*) override { return true; }
  void Trace(const TamLib201::SWCharString&) override {}
  void Assert(const char16_t*, int, const char*,
              const TamLib201::SWCharString&) override {}
};

// Installed once for the whole run; never removed, since the process ends
// with the fuzzer.
inline void InstallDiscardingTraceSink() {
  static DiscardingTraceSink* sink = new DiscardingTraceSink();
  static_cast<void>(sink);
}

}  // namespace quon_fuzz

#endif  // QUON_FUZZ_FUZZ_SUPPORT_H_
