#include "tamlib/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"
#include "utf.h"

namespace TamLib201 {
namespace {

// UTF-8 of a wide text for output; an unpaired surrogate shows as '?', since a
// diagnostic that shows most of a text beats one that shows nothing.
std::string ToUtf8ForOutput(const char16_t* text, size_t length) {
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

// Line breaks inside a text are written as \n and \r, so that every report
// stays on one line of the output.
void AppendOneLine(std::string& line, const std::string& text) {
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
}

// The sink behind TAMLIB_TRACE: one line per report, appended to a file or
// to stderr, flushed at once so that nothing is lost when the process dies.
class StreamTraceSink : public TraceSink {
 public:
  StreamTraceSink(std::FILE* stream, bool owned)
      : m_stream(stream), m_owned(owned) {}
  ~StreamTraceSink() override {
    if (m_owned) std::fclose(m_stream);
  }

  bool WantsTrace(int /*level*/, const char16_t* /*source*/) override {
    return true;
  }

  void Trace(const SWCharString& text) override {
    std::string line = "TRACE ";
    AppendOneLine(line, ToUtf8ForOutput(text));
    Write(line);
  }

  void Assert(const char16_t* source, int line, const char* condition,
              const SWCharString& message) override {
    std::string report = "ASSERT ";
    AppendOneLine(report, ToUtf8ForOutput(source));
    report += ':';
    report += std::to_string(line);
    report += ": ";
    AppendOneLine(report, condition ? condition : "");
    if (!message.isEmpty()) {
      report += " -- ";
      AppendOneLine(report, ToUtf8ForOutput(message));
    }
    Write(report);
  }

 private:
  void Write(std::string& line) {
    line += '\n';
    CSLocker hold(m_lock);
    std::fwrite(line.data(), 1, line.size(), m_stream);
    std::fflush(m_stream);
  }

  CS_Wrapper m_lock;  // keeps the lines of concurrent reports apart
  std::FILE* const m_stream PT_GUARDED_BY(m_lock);
  const bool m_owned;
};

// The sink that TAMLIB_TRACE asks for, or null. It lives as long as the
// process: a trace may come from any static destructor.
TraceSink* MakeEnvironmentSink() {
  const char* target = secure_getenv("TAMLIB_TRACE");
  if (target == nullptr || *target == '\0') return nullptr;
  if (std::strcmp(target, "stderr") == 0) {
    return new (std::nothrow) StreamTraceSink(stderr, /*owned=*/false);
  }
  std::FILE* file = std::fopen(target, "a");
  if (file == nullptr) {
    std::fprintf(stderr, "tamlib: cannot open TAMLIB_TRACE file %s\n", target);
    return nullptr;
  }
  TraceSink* sink = new (std::nothrow) StreamTraceSink(file, /*owned=*/true);
  if (sink == nullptr) std::fclose(file);
  return sink;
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

TraceSink* CurrentSink() { return SinkSlot().load(std::memory_order_acquire); }

// A parameter the caller did not pass formats as empty, like one of kind
// nothing.
void AppendParameter(int index, const STraceParameter* const* params, int count,
                     std::u16string& out) {
  if (index <= count && params != nullptr && params[index - 1] != nullptr) {
    params[index - 1]->AppendTo(out);
  }
}

SWCharString WidenMessage(const char* message) {
  SWCharString wide;
  if (message != nullptr && !wide.copyFrom(message)) wide = u"?";
  return wide;
}

}  // namespace

STraceParameter::STraceParameter(const SWCharString& text) noexcept
    : m_kind(Kind::kString), m_string(text) {}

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

TraceSink* SetTraceSink(TraceSink* sink) {
  return SinkSlot().exchange(sink, std::memory_order_acq_rel);
}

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
    if (*p != u'%' || p[1] < u'1' || p[1] > u'9') {
      out += *p;
      continue;
    }
    int index = p[1] - u'0';
    ++p;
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
  SAssert(source, line, condition, static_cast<const char16_t*>(nullptr));
}

void SAssert(const char16_t* source, int line, const char* condition,
             const char* message) {
  TraceSink* sink = CurrentSink();
  if (sink == nullptr) return;
  try {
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

CapturingTraceSink::CapturingTraceSink() : m_previous(SetTraceSink(this)) {}

CapturingTraceSink::~CapturingTraceSink() { SetTraceSink(m_previous); }

bool CapturingTraceSink::WantsTrace(int /*level*/, const char16_t* /*source*/) {
  return true;
}

void CapturingTraceSink::Trace(const SWCharString& text) {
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
