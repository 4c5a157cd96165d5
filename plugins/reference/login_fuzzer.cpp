// login_fuzzer.cpp: libFuzzer target for the login exchange. The first byte
// picks one message of a genuine exchange; the rest is XORed onto it (and
// appended past its end, or cuts it short when shorter). The changed message
// is delivered in place of the genuine one and the exchange carries on with
// genuine steps: no changed message may ever complete the login, and nothing
// may crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/kit/test_chain.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/login_exchanges.h"
#include "plugins/reference/provider_config.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::ProviderError;
using tesmo_kit::TestChain;

namespace {

constexpr std::u16string_view kProvider = u"ref";
constexpr std::u16string_view kServer = u"srv";

const ProviderConfig& Config() {
  static const std::shared_ptr<const ProviderConfig> config = [] {
    TestChain chain{{u"Secret.alice", u"fuzzing secret", kTesmoRefParamSecret}};
    return ProviderConfig::Parse(kProvider, chain.get());
  }();
  return *config;
}

std::vector<uint8_t> Changed(const std::vector<uint8_t>& genuine,
                             const uint8_t* mask, size_t size) {
  std::vector<uint8_t> out(mask, mask + size);
  for (size_t i = 0; i < out.size() && i < genuine.size(); ++i)
    out[i] ^= genuine[i];
  if (size == 0) out = genuine;
  return out;
}

void FuzzOneExchange(const uint8_t* data, size_t size) {
  const int changed_step = data[0] % 4;
  LoginExchanges client;
  LoginExchanges server;
  bool server_authenticated = false;
  bool client_done = false;
  try {
    std::vector<uint8_t> message =
        client.Start(kProvider, Config(), u"alice", kServer).hello;
    for (int step = 0; step < 4; ++step) {
      if (step == changed_step) {
        std::vector<uint8_t> changed = Changed(message, data + 1, size - 1);
        if (changed == message) return;  // nothing changed after all
        message = std::move(changed);
      }
      if (step % 2 == 0) {
        LoginExchanges::Accepted accepted =
            server.Accept(kProvider, Config(), kServer, message);
        server_authenticated = server_authenticated || accepted.user;
        message = accepted.reply;
      } else {
        message = client.Continue(kProvider, Config(), message);
      }
    }
    client_done = message.empty();
  } catch (const ProviderError&) {
  }
  if (client_done) __builtin_trap();
  if (changed_step <= 2 && server_authenticated) __builtin_trap();
}

}  // namespace
}  // namespace tesmo_reference

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tesmo_reference::FuzzOneExchange(data, size);
  return 0;
}
