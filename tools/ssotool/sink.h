// sink.h: where ssotool's streamed output goes, so that a large dump or JSON
// object is written as it is made instead of being built whole first.
//
// Thread safety: a sink belongs to one thread at a time.
// Failure: see each implementation; StringSink throws only std::bad_alloc.
#ifndef SSOTOOL_SINK_H_
#define SSOTOOL_SINK_H_

#include <string>
#include <string_view>

namespace ssotool {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Keeps everything written, for output that is small or must be whole
// before it goes anywhere.
class StringSink : public Sink {
 public:
  void Write(std::string_view bytes) override { m_text.append(bytes); }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

}  // namespace ssotool

#endif  // SSOTOOL_SINK_H_
