// Logins with the reference provider: one whole login through CSSOWrapper
// (hello, challenge, proof, server proof, and the client's check of it)
// against its cryptographic floor, the same HMAC-SHA-256 digests over
// inputs of the same lengths and the same random draws made directly with
// libcrypto and getrandom; and the server's side of logins at the scaling
// thread counts.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QUONSecurityLite/SSOWrapper.h"
#include "bench/bench_support.h"
#include "bench/login_steps.h"
#include "plugins/kit/test_chain.h"
#include "plugins/reference/reference_provider.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;
using tesmo_kit::TestChain;

constexpr char16_t kUser[] = u"alice";
constexpr char16_t kServerName[] = u"bench.example";
// Alice's key: 32 random bytes, as hex digits.
constexpr char16_t kSecret[] =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";
constexpr LoginParties kParties = {u"bench-client", u"bench-server", kUser,
                                   kServerName, kServerName};

// The wrapper with the reference provider, a client and a server side that
// both hold alice's key.
CSSOWrapper& ReferenceWrapper() {
  static CSSOWrapper* const wrapper = [] {
    CSSOWrapper* loaded = &LoadWrapper(QUON_BENCH_REFERENCE_DIR);
    const TestChain keys{
        {u"" TESMO_REF_PARAM_SECRET_PREFIX + std::u16string(kUser), kSecret,
         kTesmoRefParamSecret}};
    loaded->InitSSOProvider(kParties.client_provider, keys.get());
    loaded->InitSSOProvider(kParties.server_provider, keys.get());
    return loaded;
  }();
  return *wrapper;
}

void BM_ReferenceLogin(benchmark::State& state) {
  LoginSteps login(ReferenceWrapper(), kParties);
  std::string why;
  for (auto _ : state) {
    if (!login.Run(why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ReferenceLogin)->Name("Login/Reference/CSSOWrapper");

// HMAC-SHA-256 as cheaply as libcrypto offers it: the algorithm fetched
// once, one context keyed anew for each digest.
class Hmac {
 public:
  Hmac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr) return;
    ctx_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    if (ctx_ != nullptr && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  using Digest = std::array<uint8_t, 32>;

  bool Compute(std::span<const uint8_t> key, std::span<const uint8_t> data,
               Digest& out) {
    size_t length = 0;
    return ctx_ != nullptr &&
           EVP_MAC_init(ctx_, key.data(), key.size(), nullptr) == 1 &&
           EVP_MAC_update(ctx_, data.data(), data.size()) == 1 &&
           EVP_MAC_final(ctx_, out.data(), &length, out.size()) == 1 &&
           length == out.size();
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

bool Random(std::span<uint8_t> out) {
  return getrandom(out.data(), out.size(), 0) ==
         static_cast<ssize_t>(out.size());
}

// The inputs of a login's digests, laid out as the protocol lays them out
// (see reference_provider.h), with room for the nonces and the exchange id
// that each login draws afresh.
class FloorInputs {
 public:
  FloorInputs() {
    AppendLabel(seal_, "tesmo-reference-challenge-v2");
    AppendHello(seal_, &seal_client_nonce_);
    seal_exchange_id_ = Append(seal_, kIdBytes);
    seal_server_nonce_ = Append(seal_, kNonceBytes);
    Append(seal_, kIssueTimeBytes);
    AppendLabel(derive_, "tesmo-reference-server-key-v2");
    AppendName(derive_, kTarget);
    for (Transcript* t : {&client_proof_, &server_proof_}) {
      AppendLabel(t->bytes, "tesmo-reference-login-v2");
      AppendLabel(t->bytes,
                  t == &client_proof_ ? "client proof" : "server proof");
      AppendName(t->bytes, kUserName);
      AppendName(t->bytes, kTarget);
      t->client_nonce = Append(t->bytes, kNonceBytes);
      t->server_nonce = Append(t->bytes, kNonceBytes);
      t->exchange_id = Append(t->bytes, kIdBytes);
    }
  }

  // Puts this login's draws where they go.
  void Place(std::span<const uint8_t> client_nonce,
             std::span<const uint8_t> server_nonce,
             std::span<const uint8_t> exchange_id) {
    Put(seal_, seal_client_nonce_, client_nonce);
    Put(seal_, seal_server_nonce_, server_nonce);
    Put(seal_, seal_exchange_id_, exchange_id);
    for (Transcript* t : {&client_proof_, &server_proof_}) {
      Put(t->bytes, t->client_nonce, client_nonce);
      Put(t->bytes, t->server_nonce, server_nonce);
      Put(t->bytes, t->exchange_id, exchange_id);
    }
  }

  std::span<const uint8_t> seal() const { return seal_; }
  std::span<const uint8_t> derive() const { return derive_; }
  std::span<const uint8_t> client_proof() const { return client_proof_.bytes; }
  std::span<const uint8_t> server_proof() const { return server_proof_.bytes; }

  static constexpr size_t kNonceBytes = 32;
  static constexpr size_t kIdBytes = 16;

 private:
  static constexpr size_t kIssueTimeBytes = 8;
  static constexpr std::string_view kUserName = "alice";
  static constexpr std::string_view kTarget = "bench.example";

  struct Transcript {
    std::vector<uint8_t> bytes;
    size_t client_nonce = 0, server_nonce = 0, exchange_id = 0;
  };

  static void AppendLabel(std::vector<uint8_t>& out, std::string_view label) {
    out.insert(out.end(), label.begin(), label.end());
    out.push_back(0);
  }
  static void AppendName(std::vector<uint8_t>& out, std::string_view name) {
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  // Room for `bytes` bytes; answers where it starts.
  static size_t Append(std::vector<uint8_t>& out, size_t bytes) {
    out.resize(out.size() + bytes);
    return out.size() - bytes;
  }
  void AppendHello(std::vector<uint8_t>& out, size_t* client_nonce) {
    AppendName(out, kUserName);
    AppendName(out, kTarget);
    *client_nonce = Append(out, kNonceBytes);
  }
  static void Put(std::vector<uint8_t>& out, size_t at,
                  std::span<const uint8_t> bytes) {
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
  }

  std::vector<uint8_t> seal_;
  size_t seal_client_nonce_ = 0, seal_exchange_id_ = 0, seal_server_nonce_ = 0;
  std::vector<uint8_t> derive_;
  Transcript client_proof_;
  Transcript server_proof_;
};

// What a login computes, in the order it computes it: the client's nonce;
// the server's exchange id, nonce and seal; the client's derived key and
// proof; the server's check of the seal, its derived key and both proofs;
// the client's derived key and the server proof it expects.
void BM_ReferenceLoginFloor(benchmark::State& state) {
  Hmac hmac;
  FloorInputs inputs;
  std::array<uint8_t, 32> user_key{}, challenge_key{};
  std::array<uint8_t, FloorInputs::kNonceBytes> client_nonce{}, server_nonce{};
  std::array<uint8_t, FloorInputs::kIdBytes> exchange_id{};
  Hmac::Digest seal{}, derived{}, proof{};
  bool ok = Random(user_key) && Random(challenge_key);
  for (auto _ : state) {
    ok = ok && Random(client_nonce) && Random(exchange_id) &&
         Random(server_nonce);
    inputs.Place(client_nonce, server_nonce, exchange_id);
    ok = ok && hmac.Compute(challenge_key, inputs.seal(), seal);
    ok = ok && hmac.Compute(user_key, inputs.derive(), derived) &&
         hmac.Compute(derived, inputs.client_proof(), proof);
    ok = ok && hmac.Compute(challenge_key, inputs.seal(), seal) &&
         hmac.Compute(user_key, inputs.derive(), derived) &&
         hmac.Compute(derived, inputs.client_proof(), proof) &&
         hmac.Compute(derived, inputs.server_proof(), proof);
    ok = ok && hmac.Compute(user_key, inputs.derive(), derived) &&
         hmac.Compute(derived, inputs.server_proof(), proof);
    benchmark::DoNotOptimize(proof);
  }
  if (!ok) state.SkipWithError("libcrypto or getrandom failed");
}
BENCHMARK(BM_ReferenceLoginFloor)->Name("Login/Reference/floor");

// The server's two steps of each login, timed; the client's steps between
// them run untimed, a batch of logins at a time so that pausing the clock
// costs little per login.
void BM_ReferenceServerLogins(benchmark::State& state) {
  constexpr int kBatch = 16;
  LoginSteps login(ReferenceWrapper(), kParties);
  std::vector<Message> toServer, toClient;
  for (int i = 0; i < kBatch; ++i) {
    toServer.emplace_back(login.wrapper());
    toClient.emplace_back(login.wrapper());
  }
  std::string why;
  bool ok = true;
  bool authenticated = false, done = false;
  while (ok && state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    for (int i = 0; ok && i < kBatch; ++i) ok = login.Start(toServer[i], why);
    state.ResumeTiming();
    for (int i = 0; ok && i < kBatch; ++i)
      ok = login.Accept(toServer[i], toClient[i], authenticated, why);
    state.PauseTiming();
    for (int i = 0; ok && i < kBatch; ++i)
      ok = login.Continue(toClient[i], toServer[i], done, why);
    state.ResumeTiming();
    for (int i = 0; ok && i < kBatch; ++i) {
      ok = login.Accept(toServer[i], toClient[i], authenticated, why);
      if (ok && !authenticated) {
        why = "the server did not authenticate the user";
        ok = false;
      }
    }
    state.PauseTiming();
    for (int i = 0; ok && i < kBatch; ++i)
      ok = login.Continue(toClient[i], toServer[i], done, why);
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceServerLogins)
    ->Name("Login/Reference/server")
    ->Apply(ScalingThreads);

}  // namespace
}  // namespace quon_bench
