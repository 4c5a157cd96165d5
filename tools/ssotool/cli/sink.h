// sink.h: where ssotool's streamed output goes, so that a large dump or JSON
// object is written as it is made instead of being built whole first.
//
// Thread safety: a sink belongs to one thread at a time.
// Failure: see each implementation.
#ifndef SSOTOOL_SINK_H_
#define SSOTOOL_SINK_H_

#include <string_view>

namespace ssotool {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace ssotool

#endif  // SSOTOOL_SINK_H_
