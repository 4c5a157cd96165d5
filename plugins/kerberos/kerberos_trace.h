// kerberos_trace.h: the provider's trace: one line for each thing it did
// without failing that an operator may want explained (an attribute left
// out, say). The plug-in has no trace sink of the library's to write to, so
// lines go to standard error when the environment variable
// TESMO_KERBEROS_TRACE is set to anything but empty (read once, with
// secure_getenv), and to the sink a test installed.
//
// Thread safety: every function may be called from any thread at once; one
// lock guards the sink, and a line is written whole.
#ifndef TESMO_KERBEROS_KERBEROS_TRACE_H_
#define TESMO_KERBEROS_KERBEROS_TRACE_H_

#include <functional>
#include <string_view>

namespace tesmo_kerberos {

void Trace(std::string_view line);

// Tests: every later line also goes to `sink`; an empty one removes it.
using TraceSink = std::function<void(std::string_view)>;
void SetTraceSink(TraceSink sink);

}  // namespace tesmo_kerberos

#endif  // TESMO_KERBEROS_KERBEROS_TRACE_H_
