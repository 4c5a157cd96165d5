// SSO buffers: a round trip (pack, unpack, free) of four IDs and a 300-byte
// message against the same fields serialised and parsed with protobuf and
// against one malloc plus memcpy of the packed bytes; and a pack of a 1 MiB
// message against a memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "sso_fields.pb.h"
#include "tamlib/strings.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOBufferHelper;
using TamLib201::SWCharString;

constexpr unsigned char kKind = 1;
constexpr size_t kMessageBytes = 300;
constexpr size_t kLargeMessageBytes = size_t{1} << 20;

// Four IDs of 8, 16, 24 and 32 characters, as a caller has them.
struct Ids {
  SWCharString id1{u"user0042"};
  SWCharString id2{u"srv-07.corp.zone"};
  SWCharString id3{u"9f86d081884c7d659a2feaa0"};
  SWCharString id4{u"CN=app,OU=ops,O=corp,L=north,C=x"};
};

// The same IDs as protobuf's string fields take them.
struct NarrowIds {
  std::string id1{"user0042"};
  std::string id2{"srv-07.corp.zone"};
  std::string id3{"9f86d081884c7d659a2feaa0"};
  std::string id4{"CN=app,OU=ops,O=corp,L=north,C=x"};
};

std::vector<unsigned char> Message(size_t bytes) {
  std::vector<unsigned char> message(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    message[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  return message;
}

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

// The bytes the SSO round trip packs, copied once into a new block.
void BM_MallocMemcpy(benchmark::State& state) {
  const Ids ids;
  const std::vector<unsigned char> message = Message(kMessageBytes);
  unsigned char* packed = nullptr;
  uint64_t length = 0;
  CSSOBufferHelper::PackBuffer(kKind, ids.id1, ids.id2, ids.id3, ids.id4,
                               message.data(), kMessageBytes, &packed, &length);
  for (auto _ : state) {
    void* copy = std::malloc(length);
    benchmark::DoNotOptimize(copy);
    std::memcpy(copy, packed, length);
    benchmark::ClobberMemory();
    std::free(copy);
  }
  state.counters["bytes"] = static_cast<double>(length);
  CSSOBufferHelper::FreeBuffer(&packed);
}
BENCHMARK(BM_MallocMemcpy)->Name("Buffer/RoundTrip/malloc+memcpy");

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
