/*
 * Formats trace messages and assertion reports and hands them to one process-wide sink, kept in an
 * atomic slot that starts with the environment's sink; a null slot turns reporting off. STrace and
 * SAssert load the slot, build the text and call the sink, dropping the report when memory runs
 * out. LineTraceSink makes one escaped line of each report and writes it under a lock, while
 * CapturingTraceSink stores reports in memory and puts the former sink back when destroyed.
 * Nothing here deletes a sink, so an installed one must outlive every thread's use of it.
 */
#include "tamlib/trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "tamlib/src/trace_platform.h"
#include "tamlib/src/utf.h"

namespace TamLib201 {
namespace {

// UTF-8 of a wide text for output; an unpaired surrogate shows as '?', since a
// diagnostic that shows most of a text beats one that shows nothing.
std::string ToUtf8ForOutput(const char16_t* text, size_t length) {
  // One UTF-16 unit needs at most three UTF-8 bytes, so the encoder cannot overrun. A surrogate
  // pair reserves six and uses four; the resize cuts off the rest.
  std::string out(3 * length, '\0');
  out.resize(utf::EncodeUtf8Lossy(
      text, length, reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::string ToUtf8ForOutput(const SWCharString& text) {
  return ToUtf8ForOutput(text.c_str(), text.length());
}

std::string ToUtf8ForOutput(const char16_t* text) {
  return text ? ToUtf8ForOutput(text, std::char_traits<char16_t>::length(text))
              : std::string();
}

// Appends `prefix` and the two hex digits of `byte`.
void AppendHex(std::string& line, const char* prefix, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line += prefix;
  // High half first: 0x1b gives '1', then 'b'.
  line += kDigits[byte >> 4];
  line += kDigits[byte & 0xF];
}

TraceSink* EnvironmentSink() {
  static TraceSink* const sink = MakeEnvironmentSink();
  return sink;
}

// The installed sink. It starts as the environment's, read on first use;
// function-local so that the first use may come from any static initialiser.
std::atomic<TraceSink*>& SinkSlot() {
  static std::atomic<TraceSink*> slot{EnvironmentSink()};
  return slot;
}

// The acquire pairs with the exchange in SetTraceSink: a thread that sees a new pointer also sees
// what was written before it was installed.
TraceSink* CurrentSink() { return SinkSlot().load(std::memory_order_acquire); }

// A parameter the caller did not pass formats as empty, like one of kind
// nothing.
void AppendParameter(int index, const STraceParameter* const* params, int count,
                     std::u16string& out) {
  // `index` counts from 1, as in the format text, so "%1" reads params[0].
  if (index <= count && params != nullptr && params[index - 1] != nullptr) {
    params[index - 1]->AppendTo(out);
  }
}

// Null gives an empty message, which AssertLine leaves out; text that is not UTF-8 gives "?".
SWCharString WidenMessage(const char* message) {
  SWCharString wide;
  if (message != nullptr && !wide.copyFrom(message)) wide = u"?";
  return wide;
}

}  // namespace

// Every control character (C0, DEL and, as UTF-8, C1) is escaped, so that no
// report can break its line or send a terminal commands: the texts traced
// come partly from outside (user names, IDs, a plug-in's details). `utf8` is
// valid UTF-8, so C1's lead byte 0xC2 always has its second byte.
void AppendEscaped(std::string& line, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // At the last byte `next` is 0, which fails the C1 test instead of reading past the end.
    const auto next =
        static_cast<unsigned char>(i + 1 < utf8.size() ? utf8[i + 1] : 0);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(line, "\\x", c);
    } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
      AppendHex(line, "\\u00", next);  // U+0080 to U+009F
      ++i;
    } else {
      line += static_cast<char>(c);
    }
  }
}

STraceParameter::STraceParameter(const SWCharString& text) noexcept
    : m_kind(Kind::kString), m_string(text) {}

// Only the pointer is kept, so the text must stay alive until AppendTo has run.
STraceParameter::STraceParameter(const char16_t* text) noexcept
    : m_kind(text ? Kind::kRawText : Kind::kNone), m_rawText(text) {}

STraceParameter::STraceParameter(unsigned long value) noexcept
    : m_kind(Kind::kNumber), m_number(value) {}

void STraceParameter::AppendTo(std::u16string& out) const {
  switch (m_kind) {
    case Kind::kNone:
      break;
    case Kind::kString:
      out.append(m_string.c_str(), m_string.length());
      break;
    case Kind::kRawText:
      out += m_rawText;
      break;
    case Kind::kNumber: {
      const SWCharString digits = SWCharStringConv::ToString(m_number);
      out.append(digits.c_str(), digits.length());
      break;
    }
  }
}

TraceSink::~TraceSink() = default;

// Returns the sink that was installed before, so that the caller can put it back; null switches
// reporting off.
TraceSink* SetTraceSink(TraceSink* sink) {
  return SinkSlot().exchange(sink, std::memory_order_acq_rel);
}

// STrace does not ask WantsTrace itself, so a caller that wants filtering must test here first.
bool ShouldTrace(int level, const char16_t* source) {
  TraceSink* sink = CurrentSink();
  return sink != nullptr && sink->WantsTrace(level, source ? source : u"");
}

// "%10" to "%12" win over "%1" followed by a digit; "%13" is "%1" and "3".
SWCharString FormatTrace(const char16_t* format,
                         const STraceParameter* const* params, int count) {
  if (format == nullptr) return SWCharString();
  std::u16string out;
  for (const char16_t* p = format; *p != 0; ++p) {
    // Reading p[1] is within bounds because *p is not the terminator. A '%' at the end, "%0" and
    // "%x" are copied as they stand, and "%%1" gives '%' followed by parameter 1.
    if (*p != u'%' || p[1] < u'1' || p[1] > u'9') {
      out += *p;
      continue;
    }
    int index = p[1] - u'0';
    ++p;
    // `p` now stands on the first digit. "%12" gives 10 + 2 = 12, while "%20" is parameter 2
    // followed by a plain '0'.
    if (index == 1 && p[1] >= u'0' && p[1] <= u'2') {
      index = 10 + (p[1] - u'0');
      ++p;
    }
    AppendParameter(index, params, count, out);
  }
  return SWCharString(out.data(), out.size());
}

void STrace(const char16_t* format, const STraceParameter& p1,
            const STraceParameter& p2, const STraceParameter& p3,
            const STraceParameter& p4, const STraceParameter& p5,
            const STraceParameter& p6, const STraceParameter& p7,
            const STraceParameter& p8, const STraceParameter& p9,
            const STraceParameter& p10, const STraceParameter& p11,
            const STraceParameter& p12) {
  // Loaded once, so the null test and the call use the same sink even if another thread swaps the
  // slot in between.
  TraceSink* sink = CurrentSink();
  if (sink == nullptr) return;
  const STraceParameter* const params[] = {&p1, &p2, &p3, &p4,  &p5,  &p6,
                                           &p7, &p8, &p9, &p10, &p11, &p12};
  try {
    sink->Trace(FormatTrace(format, params, 12));
  } catch (const std::bad_alloc&) {
    // Dropped: see trace.h.
  }
}

bool ShouldAssert(const char16_t* /*source*/) {
  return CurrentSink() != nullptr;
}

void SAssert(const char16_t* source, int line, const char* condition) {
  // The cast picks the wide overload; a bare nullptr would be ambiguous between the two.
  SAssert(source, line, condition, static_cast<const char16_t*>(nullptr));
}

void SAssert(const char16_t* source, int line, const char* condition,
             const char* message) {
  TraceSink* sink = CurrentSink();
  if (sink == nullptr) return;
  try {
    // Widening allocates, so it has to happen inside the try.
    sink->Assert(source ? source : u"", line, condition ? condition : "",
                 WidenMessage(message));
  } catch (const std::bad_alloc&) {
    // Dropped: see trace.h.
  }
}

void SAssert(const char16_t* source, int line, const char* condition,
             const char16_t* message) {
  TraceSink* sink = CurrentSink();
  if (sink == nullptr) return;
  try {
    sink->Assert(source ? source : u"", line, condition ? condition : "",
                 SWCharString(message));
  } catch (const std::bad_alloc&) {
    // Dropped: see trace.h.
  }
}

bool LineTraceSink::WantsTrace(int /*level*/, const char16_t* /*source*/) {
  return true;
}

void LineTraceSink::Trace(const SWCharString& text) { Write(TraceLine(text)); }

void LineTraceSink::Assert(const char16_t* source, int line,
                           const char* condition, const SWCharString& message) {
  Write(AssertLine(source, line, condition, message));
}

// The line arrives fully built, so the lock covers only the output and keeps lines from different
// threads apart.
void LineTraceSink::Write(const std::string& line) {
  CSLocker hold(m_lock);
  WriteLine(line);
}

std::string EscapedForTraceLine(const SWCharString& text) {
  std::string line;
  AppendEscaped(line, ToUtf8ForOutput(text));
  return line;
}

std::string TraceLine(const SWCharString& text) {
  std::string line = LinePrefix();
  line += "TRACE ";
  AppendEscaped(line, ToUtf8ForOutput(text));
  // Added after escaping, so that this is the line's own break and not one from the text.
  line += '\n';
  return line;
}

std::string AssertLine(const char16_t* source, int line, const char* condition,
                       const SWCharString& message) {
  std::string report = LinePrefix();
  report += "ASSERT ";
  AppendEscaped(report, ToUtf8ForOutput(source));
  report += ':';
  report += std::to_string(line);
  report += ": ";
  AppendEscaped(report, condition ? condition : "");
  if (!message.isEmpty()) {
    report += " -- ";
    AppendEscaped(report, ToUtf8ForOutput(message));
  }
  report += '\n';
  return report;
}

CapturingTraceSink::CapturingTraceSink() : m_previous(SetTraceSink(this)) {}

// Nested captures must end in reverse order of creation, or a sink already destroyed could be
// installed again.
CapturingTraceSink::~CapturingTraceSink() { SetTraceSink(m_previous); }

bool CapturingTraceSink::WantsTrace(int /*level*/, const char16_t* /*source*/) {
  return true;
}

void CapturingTraceSink::Trace(const SWCharString& text) {
  // Converted before locking to keep the lock short. The text is stored without prefix or escapes,
  // and HasTrace compares it whole in that form.
  std::string narrow = ToUtf8ForOutput(text);
  std::lock_guard<std::mutex> hold(m_mutex);
  m_traces.push_back(std::move(narrow));
}

void CapturingTraceSink::Assert(const char16_t* /*source*/, int /*line*/,
                                const char* condition,
                                const SWCharString& message) {
  AssertReport report{condition ? condition : "", ToUtf8ForOutput(message)};
  std::lock_guard<std::mutex> hold(m_mutex);
  m_asserts.push_back(std::move(report));
}

// Returns a copy made under the lock, so later traces do not change what the caller holds.
std::vector<std::string> CapturingTraceSink::traces() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_traces;
}

std::vector<CapturingTraceSink::AssertReport> CapturingTraceSink::asserts()
    const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_asserts;
}

bool CapturingTraceSink::HasTrace(const std::string& text) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  for (const std::string& trace : m_traces) {
    if (trace == text) return true;
  }
  return false;
}

// A null `message` matches any report with this condition; an empty string matches only a report
// whose message is empty.
bool CapturingTraceSink::HasAssert(const std::string& condition,
                                   const std::string* message) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  for (const AssertReport& report : m_asserts) {
    if (report.condition == condition &&
        (message == nullptr || report.message == *message)) {
      return true;
    }
  }
  return false;
}

void CapturingTraceSink::Clear() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_traces.clear();
  m_asserts.clear();
}

}  // namespace TamLib201
