// buffer_fields.h: what the SSO buffer benchmarks share: the four IDs of the
// round trip, messages of any size, a packed buffer, the timed unpack, and a
// reader that validates a buffer as strictly as
// CSSOBufferHelper::UnPackBuffer and points at its fields where they lie,
// converting nothing.
//
// Thread safety: stateless; call from any thread.
#ifndef QUON_BENCH_BUFFER_FIELDS_H_
#define QUON_BENCH_BUFFER_FIELDS_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/SSOBufferFormat.h"
#include "tamlib/strings.h"

namespace quon_bench {

inline constexpr unsigned char kKind = 1;

// Four IDs of 8, 16, 24 and 32 characters, as a caller has them.
struct Ids {
  TamLib201::SWCharString id1{u"user0042"};
  TamLib201::SWCharString id2{u"srv-07.corp.zone"};
  TamLib201::SWCharString id3{u"9f86d081884c7d659a2feaa0"};
  TamLib201::SWCharString id4{u"CN=app,OU=ops,O=corp,L=north,C=x"};
};

// `bytes` bytes of a fixed pattern.
std::vector<unsigned char> Message(size_t bytes);

// The SSO buffer that CSSOBufferHelper::PackBuffer makes of `ids` and a
// message of `message_bytes`, copied out of the helper's block.
std::vector<unsigned char> PackedBuffer(const Ids& ids, size_t message_bytes);

// An SSO buffer's fields, pointing into the buffer. The IDs are UTF-8,
// without their separators and zero byte; an empty fourth ID is empty.
struct FieldsInPlace {
  unsigned char kind = 0;
  std::string_view ids[QuonlibsecurityLite103::sso_buffer::kIdTextCount];
  std::span<const unsigned char> message;
};

// Reads `buffer` into `fields` without converting or copying; false for
// every buffer UnPackBuffer refuses (then `fields` is unspecified).
bool ReadInPlace(std::span<const unsigned char> buffer, FieldsInPlace& fields);

// Times CSSOBufferHelper::UnPackBuffer of `packed`, which must hold `ids`,
// into texts kept for the run, as its callers keep theirs.
void TimeUnpack(benchmark::State& state,
                const std::vector<unsigned char>& packed, const Ids& ids);

}  // namespace quon_bench

#endif  // QUON_BENCH_BUFFER_FIELDS_H_
