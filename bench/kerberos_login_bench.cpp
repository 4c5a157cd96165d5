// Logins with the Kerberos provider against the benchmark run's own KDC: one
// whole login (the client's start, the server's accept, the client's
// continue) through CSSOWrapper at the scaling thread counts, and the same
// GSS-API calls that the provider makes for it, made directly, on one
// thread. Without the Kerberos programs every row is skipped and says why.
#include <benchmark/benchmark.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <string>

#include "QUONSecurityLite/SSOWrapper.h"
#include "bench/bench_realm.h"
#include "bench/bench_support.h"
#include "bench/login_steps.h"
#include "plugins/kerberos/kerberos_provider.h"
#include "plugins/kit/test_chain.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;
using tesmo_kit::TestChain;

constexpr char16_t kClientProvider[] = u"bench-krb-client";
constexpr char16_t kServerProvider[] = u"bench-krb-server";

std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The wrapper with the Kerberos provider: a client side that logs in with
// the realm's ticket and a server side with the service's keytab. Null, and
// `why`, without a realm.
CSSOWrapper* KerberosWrapper(std::string& why) {
  const RealmForLogins* realm = BenchRealm(why);
  if (realm == nullptr) return nullptr;
  static CSSOWrapper* const wrapper = [realm] {
    CSSOWrapper* loaded = &LoadWrapper(QUON_BENCH_KERBEROS_DIR);
    const TestChain client{
        {u"" TESMO_KRB_PARAM_CREDENTIAL_CACHE, Wide(realm->client_cache), 0}};
    loaded->InitSSOProvider(kClientProvider, client.get());
    const TestChain server{{u"" TESMO_KRB_PARAM_KEYTAB, Wide(realm->keytab), 0},
                           {u"" TESMO_KRB_PARAM_REPLAY_CACHE,
                            Wide(realm->ReplayCache("wrapper")), 0}};
    loaded->InitSSOProvider(kServerProvider, server.get());
    return loaded;
  }();
  return wrapper;
}

void BM_KerberosLogin(benchmark::State& state) {
  std::string why;
  CSSOWrapper* wrapper = KerberosWrapper(why);
  if (wrapper == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::u16string service = Wide(BenchRealm(why)->service);
  LoginSteps login(*wrapper, {kClientProvider, kServerProvider, u"",
                              service.c_str(), service.c_str()});
  for (auto _ : state) {
    if (!login.Run(why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KerberosLogin)
    ->Name("Login/Kerberos/CSSOWrapper")
    ->Setup(StartBenchRealm)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(ScalingThreads);

// Handles of the GSS-API, released when they go.
struct Name {
  gss_name_t name = GSS_C_NO_NAME;
  ~Name() {
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name);
  }
};
struct Credential {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  ~Credential() {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &cred);
  }
};
struct Context {
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  ~Context() {
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
  }
};
struct Buffer {
  gss_buffer_desc buffer{0, nullptr};
  ~Buffer() {
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer);
  }
};

// The calls the provider makes for one login, in its order: the client
// acquires its credentials from the cache, reads and shows their name,
// imports the target's name, draws its exchange id and initiates; the
// server (its credentials acquired once, as the provider keeps them)
// accepts and shows the client's name and local name; the client takes the
// answer. Every handle is released as the provider releases it.
bool DirectLogin(const std::string& cache, const std::string& service,
                 gss_cred_id_t acceptor) {
  OM_uint32 minor = 0;
  gss_key_value_element_desc cache_element{"ccache", cache.c_str()};
  gss_key_value_set_desc store{1, &cache_element};
  gss_OID_set_desc mechanisms{1, const_cast<gss_OID>(gss_mech_krb5)};
  Credential initiator;
  OM_uint32 lifetime = 0;
  if (GSS_ERROR(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                      &mechanisms, GSS_C_INITIATE, &store,
                                      &initiator.cred, nullptr, &lifetime)) ||
      lifetime == 0) {
    return false;
  }
  {
    Name own;
    Buffer shown;
    if (GSS_ERROR(gss_inquire_cred(&minor, initiator.cred, &own.name, nullptr,
                                   nullptr, nullptr)) ||
        GSS_ERROR(gss_display_name(&minor, own.name, &shown.buffer, nullptr))) {
      return false;
    }
  }
  Name target;
  gss_buffer_desc target_text{service.size(),
                              const_cast<char*>(service.data())};
  if (GSS_ERROR(gss_import_name(&minor, &target_text,
                                GSS_C_NT_HOSTBASED_SERVICE, &target.name))) {
    return false;
  }
  std::array<uint8_t, kTesmoKrbExchangeIdBytes> exchange_id;
  if (getrandom(exchange_id.data(), exchange_id.size(), 0) !=
      static_cast<ssize_t>(exchange_id.size())) {
    return false;
  }
  Context client;
  Buffer first;
  OM_uint32 flags = 0;
  if (gss_init_sec_context(
          &minor, initiator.cred, &client.ctx, target.name,
          const_cast<gss_OID>(gss_mech_krb5), GSS_C_MUTUAL_FLAG,
          GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr,
          &first.buffer, &flags, nullptr) != GSS_S_CONTINUE_NEEDED) {
    return false;
  }
  Context server;
  Name peer;
  Buffer answer;
  if (gss_accept_sec_context(&minor, &server.ctx, acceptor, &first.buffer,
                             GSS_C_NO_CHANNEL_BINDINGS, &peer.name, nullptr,
                             &answer.buffer, &flags, nullptr,
                             nullptr) != GSS_S_COMPLETE) {
    return false;
  }
  {
    Buffer shown, local;
    if (GSS_ERROR(
            gss_display_name(&minor, peer.name, &shown.buffer, nullptr)) ||
        GSS_ERROR(gss_localname(&minor, peer.name,
                                const_cast<gss_OID>(gss_mech_krb5),
                                &local.buffer))) {
      return false;
    }
  }
  Buffer last;
  return gss_init_sec_context(
             &minor, initiator.cred, &client.ctx, target.name,
             const_cast<gss_OID>(gss_mech_krb5), GSS_C_MUTUAL_FLAG,
             GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, &answer.buffer,
             nullptr, &last.buffer, &flags, nullptr) == GSS_S_COMPLETE &&
         last.buffer.length == 0;
}

void BM_KerberosLoginDirect(benchmark::State& state) {
  std::string why;
  const RealmForLogins* realm = BenchRealm(why);
  if (realm == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  OM_uint32 minor = 0;
  const std::string replay_cache = realm->ReplayCache("direct");
  gss_key_value_element_desc elements[] = {{"keytab", realm->keytab.c_str()},
                                           {"rcache", replay_cache.c_str()}};
  gss_key_value_set_desc store{2, elements};
  gss_OID_set_desc mechanisms{1, const_cast<gss_OID>(gss_mech_krb5)};
  Name service;
  gss_buffer_desc service_text{realm->service.size(),
                               const_cast<char*>(realm->service.data())};
  Credential acceptor;
  if (GSS_ERROR(gss_import_name(&minor, &service_text,
                                GSS_C_NT_HOSTBASED_SERVICE, &service.name)) ||
      GSS_ERROR(gss_acquire_cred_from(&minor, service.name, GSS_C_INDEFINITE,
                                      &mechanisms, GSS_C_ACCEPT, &store,
                                      &acceptor.cred, nullptr, nullptr))) {
    state.SkipWithError("the service's credentials could not be acquired");
    return;
  }
  for (auto _ : state) {
    if (!DirectLogin(realm->client_cache, realm->service, acceptor.cred)) {
      state.SkipWithError("a direct GSS-API login failed");
      break;
    }
  }
}
BENCHMARK(BM_KerberosLoginDirect)
    ->Name("Login/Kerberos/gss-api")
    ->Setup(StartBenchRealm)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace quon_bench
