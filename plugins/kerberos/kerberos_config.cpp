/*
 * Turns a provider's parameter chain into a checked configuration and hands out the server
 * credentials that belong to it. ReadParameters converts the chain to UTF-8 pairs; Parse runs such
 * pairs through a ConfigReader, fills in defaults, and tries the mechanism and the keytab before
 * it returns, so that bad settings fail at configuration and not at a login. The result is shared
 * as const; what still changes is the cache of acceptor credentials, which AcceptorCredentials
 * reads and fills under acceptors_mutex_.
 */
#include "plugins/kerberos/kerberos_config.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <utility>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/gss_status.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kit/arguments.h"
#include "plugins/kit/chains.h"
#include "plugins/kit/interface_text.h"

namespace tesmo_kerberos {
namespace {

constexpr std::string_view kKeytab = TESMO_KRB_PARAM_KEYTAB;
constexpr std::string_view kCredentialCache = TESMO_KRB_PARAM_CREDENTIAL_CACHE;
constexpr std::string_view kMechanism = TESMO_KRB_PARAM_MECHANISM;
constexpr std::string_view kReplayCache = TESMO_KRB_PARAM_REPLAY_CACHE;
constexpr std::string_view kExchangeLifetime =
    TESMO_KRB_PARAM_EXCHANGE_LIFETIME;
constexpr std::string_view kKrb5 = TESMO_KRB_MECHANISM_KRB5;
constexpr std::string_view kSpnego = TESMO_KRB_MECHANISM_SPNEGO;
constexpr std::string_view kNoReplayCache = TESMO_KRB_REPLAY_CACHE_NONE;
constexpr std::string_view kMutualAuthentication =
    TESMO_KRB_PARAM_MUTUAL_AUTHENTICATION;
constexpr std::string_view kMutualRequired = TESMO_KRB_MUTUAL_REQUIRED;
constexpr std::string_view kMutualOptional = TESMO_KRB_MUTUAL_OPTIONAL;

// Server names come from the caller, not from peers, but a caller that
// names a new server for every login must not grow the cache without end.
constexpr size_t kMaxKeptAcceptors = 64;

// std::tolower is undefined for negative values, which a plain char can hold for bytes above 127;
// hence the unsigned char.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(
      lower.begin(), lower.end(), lower.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// "none", or the "none" type with a residual ("none:anything").
bool IsNoReplayCache(std::string_view value) {
  // Case is ignored, and the colon is needed for the longer form: "NONE:x" matches, "nonesuch"
  // does not.
  const std::string lower = Lower(value);
  return lower == kNoReplayCache ||
         lower.starts_with(std::string(kNoReplayCache) + ":");
}

bool MechanismOffered(gss_OID mechanism) {
  OM_uint32 minor = 0;
  gss_OID_set offered = GSS_C_NO_OID_SET;
  // A library that cannot list its mechanisms counts as not offering this one.
  if (GSS_ERROR(gss_indicate_mechs(&minor, &offered))) return false;
  // Stays 0 if the membership test fails, which also reads as not offered. The set belongs to this
  // function and is released before it returns.
  int present = 0;
  gss_test_oid_set_member(&minor, mechanism, offered, &present);
  gss_release_oid_set(&minor, &offered);
  return present != 0;
}

// Numbers start at 1 and are unique within the process. Relaxed order is enough because no other
// data is published through the counter. A configuration that Parse refuses after building it uses
// up a number too, so there may be gaps.
uint64_t NextGeneration() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Collects the parameters of one chain and refuses the bad ones.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view provider) : provider_(provider) {}

  // Callers rely on this not returning: Read goes on to store the value, and ReadParameters
  // dereferences an optional right after its check.
  [[noreturn]] void Refuse(std::string_view parameter,
                           std::string_view reason) const {
    tesmo_kit::RefuseParameter(
        {kTesmoKrbBadParameter, MessageCodeFor(kTesmoKrbBadParameter)},
        tesmo_kit::Widen(parameter), tesmo_kit::Widen(provider_),
        tesmo_kit::Widen(reason));
  }

  // Names must match exactly, and an unknown one is refused, so a misspelled setting is not
  // silently ignored. A new parameter needs a branch here, a field below, its use in Parse and an
  // entry in ListedParameters.
  void Read(const Parameter& parameter) {
    const std::string_view name = parameter.name;
    const std::string& value = parameter.value;
    if (name == kKeytab) {
      SetOnce(name, keytab, value);
    } else if (name == kCredentialCache) {
      SetOnce(name, credential_cache, value);
    } else if (name == kReplayCache) {
      if (IsNoReplayCache(value))
        Refuse(name, "the none replay cache accepts replayed logins");
      SetOnce(name, replay_cache, value);
    } else if (name == kMechanism) {
      if (value != kKrb5 && value != kSpnego)
        Refuse(name, "expected krb5 or spnego");
      SetOnce(name, mechanism, value);
    } else if (name == kExchangeLifetime) {
      ReadLifetime(name, value);
    } else if (name == kMutualAuthentication) {
      if (value != kMutualRequired && value != kMutualOptional)
        Refuse(name, "expected required or optional");
      SetOnce(name, mutual, value);
    } else {
      Refuse(name, "no such parameter");
    }
  }

  void ReadLifetime(std::string_view name, std::string_view value) {
    if (lifetime) Refuse(name, "given twice");
    uint64_t seconds = 0;
    for (char digit : value) {
      // Testing the size before multiplying keeps long input from overflowing: with a limit of
      // 3600, "360000" stops at its sixth digit, when seconds is 36000. Resetting to 0 makes the
      // range check below refuse the value, so "12a" is not taken as 12. An empty value also
      // leaves 0 and is refused.
      if (digit < '0' || digit > '9' ||
          seconds > kTesmoKrbMaxExchangeLifetimeSeconds) {
        seconds = 0;
        break;
      }
      seconds = seconds * 10 + static_cast<uint64_t>(digit - '0');
    }
    if (seconds < 1 || seconds > kTesmoKrbMaxExchangeLifetimeSeconds)
      Refuse(name, "expected whole seconds from 1 to 3600");
    lifetime = std::chrono::seconds(seconds);
  }

  // An empty value is the default, which SSOGetRequiredParameters lists
  // as empty, so that a caller may hand the list back as it came.
  void SetOnce(std::string_view name, std::optional<std::string>& field,
               const std::string& value) {
    // Tests whether the parameter was given, not whether it has text: a second one is refused even
    // if the first was empty.
    if (field) Refuse(name, "given twice");
    field = value;
  }

  // An unset field means the parameter was not given, which SetOnce and ReadLifetime need to tell
  // from an empty value.
  std::optional<std::string> keytab;
  std::optional<std::string> credential_cache;
  std::optional<std::string> replay_cache;
  std::optional<std::string> mechanism;
  std::optional<std::chrono::seconds> lifetime;
  std::optional<std::string> mutual;

 private:
  // A view only: the provider name must outlive the reader.
  std::string_view provider_;
};

}  // namespace

KerberosConfig::KerberosConfig()
    : mechanism_(Krb5Mechanism()),
      mechanism_name_(kKrb5),
      exchange_lifetime_(kTesmoKrbDefaultExchangeLifetimeSeconds),
      generation_(NextGeneration()) {}

std::shared_ptr<const KerberosConfig> KerberosConfig::Parse(
    std::string_view provider, const std::vector<Parameter>& parameters) {
  ConfigReader reader(provider);
  // ReadParameters has the same limit, but a caller may pass a list that did not come from there.
  if (parameters.size() > kMaxConfigurationNodes)
    reader.Refuse("(chain)", "more than 4096 parameters");
  for (const Parameter& parameter : parameters) reader.Read(parameter);

  std::shared_ptr<KerberosConfig> config(new KerberosConfig());
  config->keytab_ = reader.keytab.value_or("");
  config->credential_cache_ = reader.credential_cache.value_or("");
  config->replay_cache_ = reader.replay_cache.value_or("");
  config->exchange_lifetime_ = reader.lifetime.value_or(
      std::chrono::seconds(kTesmoKrbDefaultExchangeLifetimeSeconds));
  // An unset optional differs from a value, so leaving the parameter out means required; only an
  // explicit "optional" turns it off.
  config->mutual_required_ = reader.mutual != kMutualOptional;
  // When the parameter is missing or "krb5", the constructor's krb5 defaults stay.
  if (reader.mechanism == kSpnego) {
    config->mechanism_ = SpnegoMechanism();
    config->mechanism_name_ = kSpnego;
  }
  if (!MechanismOffered(config->mechanism_))
    reader.Refuse(kMechanism, "the GSS-API library does not offer " +
                                  config->mechanism_name_);
  // The empty server name asks for credentials with any key of the keytab. They are kept under "",
  // where AcceptorCredentials finds them when no server is named.
  if (!config->keytab_.empty()) {
    try {
      Credentials any_key =
          AcquireAcceptor(config->keytab_, config->replay_cache_, "");
      tesmo_kit::MutexLock lock(config->acceptors_mutex_);
      config->acceptors_.emplace("", std::move(any_key));
    } catch (const tesmo_kit::ProviderError& error) {
      const std::vector<std::u16string>& args = error.description().args;
      // FailGss puts the library's own text last among the arguments, so the last one tells the
      // reason. The error is raised again as a refused Keytab parameter.
      const std::u16string why = args.empty() ? u"" : args.back();
      reader.Refuse(kKeytab, "cannot be read or holds no key: " +
                                 tesmo_kit::ToUtf8(why).value_or("?"));
    }
  }
  return config;
}

Credentials KerberosConfig::AcceptorCredentials(std::string_view provider,
                                                std::string_view server) const {
  // A missing Keytab and an empty one are the same here: Parse accepts both, and the lack is
  // reported only when a login is to be accepted.
  if (keytab_.empty())
    Fail(kTesmoKrbBadParameter,
         {std::string(kKeytab), std::string(provider),
          "needed to accept logins"},
         "provider " + std::string(provider) +
             " has no Keytab to accept logins with");
  {
    tesmo_kit::MutexLock lock(acceptors_mutex_);
    auto kept = acceptors_.find(server);
    if (kept != acceptors_.end()) return kept->second;
  }
  // Acquired outside the lock: it reads the keytab.
  Credentials acquired = AcquireAcceptor(keytab_, replay_cache_, server);
  // Two threads may both miss and acquire for the same server. emplace then keeps the first entry,
  // and the other thread still returns the credentials it acquired, which its shared pointer keeps
  // alive.
  tesmo_kit::MutexLock lock(acceptors_mutex_);
  // Nothing is evicted. The entry Parse made for "" counts too, which leaves room for 63 named
  // servers; for further names the credentials are acquired on each call.
  if (acceptors_.size() < kMaxKeptAcceptors)
    acceptors_.emplace(std::string(server), acquired);
  return acquired;
}

std::vector<Parameter> ReadParameters(std::string_view provider,
                                      const linkedParasList* chain) {
  const ConfigReader reader(provider);
  std::vector<Parameter> parameters;
  const bool whole = tesmo_kit::VisitChain(
      chain, kMaxConfigurationNodes, [&](const linkedParasList& node) {
        // The name is settled before the value, so that a refused value can be reported under its
        // parameter's name.
        if (node.name == nullptr) reader.Refuse("(null)", "the name is null");
        std::optional<std::string> name = tesmo_kit::ToUtf8(node.name);
        if (!name) reader.Refuse("(not UTF-16)", "the name is not UTF-16");
        if (node.value == nullptr) reader.Refuse(*name, "the value is null");
        std::optional<std::string> value = tesmo_kit::ToUtf8(node.value);
        if (!value) reader.Refuse(*name, "the value is not UTF-16");
        parameters.push_back({std::move(*name), std::move(*value)});
      });
  // False means the chain went past the limit; the parameters read so far are dropped, not used in
  // part.
  if (!whole) reader.Refuse("(chain)", "more than 4096 parameters");
  return parameters;
}

// These defaults must agree with what Parse assumes for a missing parameter, and each must pass
// Read. That is why the mechanism is listed as krb5 and not as empty: Read refuses an empty
// mechanism, while an empty Keytab is accepted.
std::vector<ListedParameter> ListedParameters() {
  return {
      {std::string(kKeytab), 0, ""},
      {std::string(kCredentialCache), 0, ""},
      {std::string(kMechanism), 0, std::string(kKrb5)},
      {std::string(kReplayCache), 0, ""},
      {std::string(kExchangeLifetime), 0,
       std::to_string(kTesmoKrbDefaultExchangeLifetimeSeconds)},
      {std::string(kMutualAuthentication), 0, std::string(kMutualRequired)},
  };
}

}  // namespace tesmo_kerberos
