// SSO buffers: a round trip (pack, unpack, free) of four IDs and a 300-byte
// message against the same fields serialised and parsed with protobuf, and
// against the floor the interface allows: the five blocks a round trip hands
// out (the packed buffer and the four ID texts) allocated with their final
// sizes, filled by memcpy and freed. An unpack against a reader that only
// validates the buffer and points at its fields shows what converting the
// IDs costs. And a pack of a 1 MiB message against a memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "bench/buffer_fields.h"
#include "sso_fields.pb.h"
#include "tamlib/heap.h"
#include "tamlib/strings.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
using TamLib201::SWCharString;

constexpr size_t kMessageBytes = 300;
constexpr size_t kLargeMessageBytes = size_t{1} << 20;

// The same IDs as protobuf's string fields take them.
struct NarrowIds {
  std::string id1{"user0042"};
  std::string id2{"srv-07.corp.zone"};
  std::string id3{"9f86d081884c7d659a2feaa0"};
  std::string id4{"CN=app,OU=ops,O=corp,L=north,C=x"};
};

void BM_SsoRoundTrip(benchmark::State& state) {
  const Ids ids;
  const std::vector<unsigned char> message = Message(kMessageBytes);
  SWCharString out1, out2, out3, out4;
  for (auto _ : state) {
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    CSSOBufferHelper::PackBuffer(kKind, ids.id1, ids.id2, ids.id3, ids.id4,
                                 message.data(), kMessageBytes, &buffer,
                                 &length);
    unsigned char kind = 0;
    const unsigned char* unpacked = nullptr;
    uint32_t unpackedLength = 0;
    CSSOBufferHelper::UnPackBuffer(buffer, length, out1, out2, out3, out4, kind,
                                   &unpacked, &unpackedLength);
    benchmark::DoNotOptimize(unpacked);
    CSSOBufferHelper::FreeBuffer(&buffer);
  }
  if (!(out4 == ids.id4)) state.SkipWithError("the round trip lost an ID");
}
BENCHMARK(BM_SsoRoundTrip)->Name("Buffer/RoundTrip/CSSOBufferHelper");

void BM_ProtobufRoundTrip(benchmark::State& state) {
  const NarrowIds ids;
  const std::vector<unsigned char> message = Message(kMessageBytes);
  std::string parsedId4;
  for (auto _ : state) {
    std::string wire;
    {
      SsoFields fields;
      fields.set_kind(kKind);
      fields.set_id1(ids.id1);
      fields.set_id2(ids.id2);
      fields.set_id3(ids.id3);
      fields.set_id4(ids.id4);
      fields.set_message(message.data(), message.size());
      fields.SerializeToString(&wire);
    }
    SsoFields parsed;
    if (!parsed.ParseFromString(wire)) {
      state.SkipWithError("protobuf could not parse its own bytes");
      break;
    }
    benchmark::DoNotOptimize(parsed.message().data());
    parsedId4 = parsed.id4();
  }
  if (parsedId4 != ids.id4) state.SkipWithError("protobuf lost an ID");
}
BENCHMARK(BM_ProtobufRoundTrip)->Name("Buffer/RoundTrip/protobuf");

// What a round trip cannot do without: the packed buffer (from the same
// allocator as PackBuffer's) and the four ID texts (built as UnPackBuffer
// hands them out), each given its final size and its final bytes by memcpy,
// and freed. No conversion, no validation.
void BM_FiveBlocks(benchmark::State& state) {
  const Ids ids;
  const std::vector<unsigned char> packed = PackedBuffer(ids, kMessageBytes);
  const SWCharString* const sources[] = {&ids.id1, &ids.id2, &ids.id3,
                                         &ids.id4};
  SWCharString out[4];
  for (auto _ : state) {
    void* buffer = TamLib201::RtMalloc(packed.size());
    benchmark::DoNotOptimize(buffer);
    std::memcpy(buffer, packed.data(), packed.size());
    for (size_t i = 0; i < 4; ++i) {
      out[i] = SWCharString(sources[i]->c_str(), sources[i]->length());
    }
    benchmark::ClobberMemory();
    TamLib201::RtFree(buffer);
  }
  state.counters["bytes"] = static_cast<double>(packed.size());
  if (!(out[3] == ids.id4)) state.SkipWithError("the floor lost an ID");
}
BENCHMARK(BM_FiveBlocks)->Name("Buffer/RoundTrip/five-blocks");

void BM_SsoUnpack(benchmark::State& state) {
  const Ids ids;
  TimeUnpack(state, PackedBuffer(ids, kMessageBytes), ids);
}
BENCHMARK(BM_SsoUnpack)->Name("Buffer/Unpack/CSSOBufferHelper");

// The same buffer validated as strictly as UnPackBuffer does, its fields
// pointed at where they lie: what an unpack costs without converting the
// IDs into texts of their own.
void BM_ZeroCopyRead(benchmark::State& state) {
  const Ids ids;
  const std::vector<unsigned char> packed = PackedBuffer(ids, kMessageBytes);
  FieldsInPlace fields;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packed.data());
    if (!ReadInPlace(packed, fields)) {
      state.SkipWithError("the zero-copy reader refused the buffer");
      break;
    }
    benchmark::DoNotOptimize(fields);
  }
  if (fields.ids[3].size() != ids.id4.length()) {
    state.SkipWithError("the zero-copy reader lost an ID");
  }
}
BENCHMARK(BM_ZeroCopyRead)->Name("Buffer/Unpack/zero-copy");

void BM_SsoPackLarge(benchmark::State& state) {
  const Ids ids;
  const std::vector<unsigned char> message = Message(kLargeMessageBytes);
  for (auto _ : state) {
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    CSSOBufferHelper::PackBuffer(kKind, ids.id1, ids.id2, ids.id3, ids.id4,
                                 message.data(), kLargeMessageBytes, &buffer,
                                 &length);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    CSSOBufferHelper::FreeBuffer(&buffer);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kLargeMessageBytes));
}
BENCHMARK(BM_SsoPackLarge)->Name("Buffer/Pack1MiB/CSSOBufferHelper");

void BM_MemcpyLarge(benchmark::State& state) {
  const std::vector<unsigned char> message = Message(kLargeMessageBytes);
  std::vector<unsigned char> copy(kLargeMessageBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), message.data(), kLargeMessageBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kLargeMessageBytes));
}
BENCHMARK(BM_MemcpyLarge)->Name("Buffer/Pack1MiB/memcpy");

}  // namespace
}  // namespace quon_bench
