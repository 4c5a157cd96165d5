#include "plugins/conformance/conformance_cases.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/interface_text.h"

namespace tesmo_conformance {
namespace {

// A login that goes on for longer than this many round trips never ends.
constexpr int kMaxLoginRoundTrips = 16;
// A key no provider hands out.
constexpr char16_t kUnknownKey[] = u"conformance: a key nobody handed out";

// Thrown by a case's checks; the runner turns it into a failed Outcome.
struct CaseFailure {
  std::string reason;
};

[[noreturn]] void Fail(std::string reason) {
  throw CaseFailure{std::move(reason)};
}

void Expect(bool condition, std::string_view reason) {
  if (!condition) Fail(std::string(reason));
}

std::string Utf8(std::u16string_view text) {
  return tesmo_kit::ToUtf8(text).value_or("(not UTF-16)");
}

// The plug-in's entry points, resolved by name.
class Tesmo {
 public:
  // Loads <dir>/Tesmo.dll; nullptr with `error` set when it cannot.
  static std::unique_ptr<Tesmo> Open(const std::string& dir,
                                     std::string& error) {
    const std::string file = dir + "/Tesmo.dll";
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = "cannot load " + file + ": " + (why != nullptr ? why : "?");
      return nullptr;
    }
    std::unique_ptr<Tesmo> tesmo(new Tesmo(handle));
#define TESMO_RESOLVE(name, args)                                   \
  tesmo->name = reinterpret_cast<PFN_##name>(dlsym(handle, #name)); \
  if (tesmo->name == nullptr) {                                     \
    error = file + " lacks the entry point " #name;                 \
    return nullptr;                                                 \
  }
    TESMO_ENTRY_POINTS(TESMO_RESOLVE)
#undef TESMO_RESOLVE
    return tesmo;
  }
  ~Tesmo() { dlclose(handle_); }
  Tesmo(const Tesmo&) = delete;
  Tesmo& operator=(const Tesmo&) = delete;

#define TESMO_MEMBER(name, args) PFN_##name name = nullptr;
  TESMO_ENTRY_POINTS(TESMO_MEMBER)
#undef TESMO_MEMBER

 private:
  explicit Tesmo(void* handle) : handle_(handle) {}
  void* handle_;
};

// A caller's parameter chain.
class Chain {
 public:
  explicit Chain(const std::vector<Setting>& settings) {
    nodes_.resize(settings.size());
    for (size_t i = 0; i < settings.size(); ++i) {
      nodes_[i].name = const_cast<char16_t*>(settings[i].name.c_str());
      nodes_[i].attribute = settings[i].attribute;
      nodes_[i].value = const_cast<char16_t*>(settings[i].value.c_str());
      nodes_[i].next = i + 1 < settings.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  const linkedParasList* get() const {
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  std::vector<linkedParasList> nodes_;
};

bool IsError(uint32_t result) { return result >= TESMO_RESULT_FIRST_ERROR; }
bool IsLoginError(uint32_t result) {
  return IsError(result) || result == TESMO_RESULT_FAILED_EXCHANGE;
}

// What one case works with: the plug-in, the options, and the checked
// return of everything handed out.
class Session {
 public:
  Session(Tesmo& tesmo, const Options& options) : p(tesmo), options_(options) {}

  Tesmo& p;
  const Options& options() const { return options_; }
  const LoginSetup& login() const { return *options_.login; }

  // The call's result must be success.
  void Ok(uint32_t result, std::string_view call) {
    if (IsError(result) || result == TESMO_RESULT_FAILED_EXCHANGE)
      Fail(std::string(call) + " failed: " + Describe(result));
  }

  // The call must have failed with an error result and left an error record
  // whose message code SSOGetMessageContent knows.
  void Refused(uint32_t result, std::string_view call, bool login_step) {
    const bool failed = login_step ? IsLoginError(result) : IsError(result);
    if (!failed)
      Fail(std::string(call) + " answered " + std::to_string(result) +
           " instead of refusing");
    SSOErrorRecord* record = nullptr;
    p.SSOGetError(result, &record);
    if (record == nullptr)
      Fail(std::string(call) + " answered " + std::to_string(result) +
           " without an error record");
    const uint32_t err_code = record->errCode;
    const int32_t msg_code = record->msgCode;
    size_t args = 0;
    for (const SSOErrorArg* arg = record->pArgs; arg != nullptr && args <= 3;
         arg = arg->pNext)
      ++args;
    p.SSOFreeError(record);
    Expect(err_code == result, std::string(call) + ": the error record of " +
                                   std::to_string(result) + " is for " +
                                   std::to_string(err_code));
    Expect(args <= 3,
           std::string(call) + ": the error record has more than 3 arguments");
    char16_t* text = nullptr;
    const uint32_t text_result = p.SSOGetMessageContent(msg_code, &text);
    if (IsError(text_result) || text == nullptr)
      Fail(std::string(call) + ": SSOGetMessageContent knows no text for " +
           "the record's message code " + std::to_string(msg_code));
    Expect(!TakeText(text).empty(),
           "SSOGetMessageContent gives an empty text for " +
               std::to_string(msg_code));
  }

  // The result, with the record's message code and details when there is
  // one; the record goes back.
  std::string Describe(uint32_t result) {
    std::string out = "result " + std::to_string(result);
    SSOErrorRecord* record = nullptr;
    p.SSOGetError(result, &record);
    if (record == nullptr) return out + ", no error record";
    out += ", message code " + std::to_string(record->msgCode);
    if (record->pszDetails != nullptr) out += ": " + Utf8(record->pszDetails);
    p.SSOFreeError(record);
    return out;
  }

  // Copies and gives back what the plug-in handed out. Each free must
  // succeed and then refuse the same pointer: it was taken back.
  std::u16string TakeText(char16_t* text) {
    if (text == nullptr) return {};
    std::u16string copy(text);
    GiveBack([&] { return p.SSOFreeString(text); }, "SSOFreeString");
    return copy;
  }
  std::vector<uint8_t> TakeBytes(unsigned char* bytes, uint64_t length) {
    if (bytes == nullptr) return {};
    std::vector<uint8_t> copy(bytes, bytes + length);
    GiveBack([&] { return p.SSOFreeBuffer(bytes); }, "SSOFreeBuffer");
    return copy;
  }
  std::vector<Setting> TakeChain(linkedParasList* chain) {
    std::vector<Setting> copy;
    for (const linkedParasList* node = chain;
         node != nullptr && copy.size() < 1024; node = node->next) {
      Setting setting;
      if (node->name != nullptr) setting.name = node->name;
      if (node->value != nullptr) setting.value = node->value;
      setting.attribute = node->attribute;
      copy.push_back(std::move(setting));
    }
    if (chain != nullptr)
      GiveBack([&] { return p.SSOFreeParameters(chain); }, "SSOFreeParameters");
    return copy;
  }

  std::u16string Acquire(std::u16string_view name) {
    const std::u16string copy(name);
    char16_t* key = nullptr;
    Ok(p.SSOAcquireCurrentSecurityContext(copy.c_str(), nullptr, &key),
       "SSOAcquireCurrentSecurityContext");
    Expect(key != nullptr,
           "SSOAcquireCurrentSecurityContext succeeded without a key");
    const std::u16string taken = TakeText(key);
    Expect(!taken.empty(),
           "SSOAcquireCurrentSecurityContext handed out an empty key");
    return taken;
  }
  bool Known(const std::u16string& key) {
    const uint32_t result = p.SSOLookupSecurityContext(key.c_str());
    if (result == TESMO_RESULT_OK) return true;
    if (result == TESMO_RESULT_CONTEXT_NOT_FOUND) return false;
    Fail("SSOLookupSecurityContext answered neither 0 nor 103: " +
         Describe(result));
  }

 private:
  // Calls `free` twice: the first must take the pointer back, the second
  // must refuse it.
  void GiveBack(const std::function<uint32_t()>& free, std::string_view call) {
    const uint32_t first = free();
    if (IsError(first))
      Fail(std::string(call) +
           " refused what the plug-in handed out: " + Describe(first));
    const uint32_t second = free();
    if (!IsError(second))
      Fail(std::string(call) +
           " accepted the same pointer twice: it did not take it back");
    Describe(second);  // Gives its record back.
  }

  const Options& options_;
};

// ---------------------------------------------------------------------------
// Logins

void ConfigureSides(Session& s) {
  for (const LoginSide* side : {&s.login().client, &s.login().server}) {
    const Chain chain(side->parameters);
    s.Ok(s.p.SSOInitProvider(side->provider.c_str(), chain.get()),
         "SSOInitProvider(" + Utf8(side->provider) + ")");
  }
}

std::vector<uint8_t> StartLogin(Session& s) {
  const LoginSetup& login = s.login();
  char16_t* name = nullptr;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  s.Ok(s.p.SSOStartLogin(login.client.provider.c_str(),
                         login.user.empty() ? nullptr : login.user.c_str(),
                         login.target.c_str(), nullptr, &name, &bytes, &length),
       "SSOStartLogin");
  Expect(!s.TakeText(name).empty(),
         "SSOStartLogin handed out no exchange name");
  Expect(bytes != nullptr && length > 0,
         "SSOStartLogin handed out no message for the server");
  return s.TakeBytes(bytes, length);
}

struct ServerStep {
  std::vector<uint8_t> reply;
  std::optional<std::u16string> user;
};

// `changed`: the message was changed on the way and must be refused, with
// every out-argument null.
ServerStep Accept(Session& s, const std::vector<uint8_t>& message,
                  bool changed) {
  const LoginSetup& login = s.login();
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  linkedParasList* attributes = nullptr;
  char16_t* user = nullptr;
  const uint32_t result = s.p.SSOAcceptLogin(
      login.server.provider.c_str(), login.target.c_str(), message.data(),
      message.size(), &bytes, &length, &attributes, &user);
  if (changed) {
    const bool clean = bytes == nullptr && length == 0 &&
                       attributes == nullptr && user == nullptr;
    s.TakeBytes(bytes, length);
    s.TakeChain(attributes);
    const std::u16string who = s.TakeText(user);
    if (!IsLoginError(result))
      Fail("SSOAcceptLogin accepted a changed message" +
           (who.empty() ? std::string() : " and authenticated " + Utf8(who)));
    s.Refused(result, "SSOAcceptLogin of a changed message", true);
    Expect(clean, "SSOAcceptLogin failed but left out-arguments set");
    return {};
  }
  s.Ok(result, "SSOAcceptLogin");
  ServerStep step{s.TakeBytes(bytes, length), std::nullopt};
  const std::vector<Setting> attribute_list = s.TakeChain(attributes);
  if (user != nullptr) {
    step.user = s.TakeText(user);
    Expect(!step.user->empty(), "SSOAcceptLogin authenticated an empty user");
  } else {
    Expect(attribute_list.empty(),
           "SSOAcceptLogin gave attributes without a user");
  }
  return step;
}

std::vector<uint8_t> Continue(Session& s, const std::vector<uint8_t>& reply,
                              bool changed) {
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  const uint32_t result =
      s.p.SSOContinueLogin(s.login().client.provider.c_str(), reply.data(),
                           reply.size(), &bytes, &length);
  if (changed) {
    const bool clean = bytes == nullptr && length == 0;
    s.TakeBytes(bytes, length);
    if (!IsLoginError(result))
      Fail("SSOContinueLogin accepted a changed reply of the server");
    s.Refused(result, "SSOContinueLogin of a changed reply", true);
    Expect(clean, "SSOContinueLogin failed but left out-arguments set");
    return {};
  }
  s.Ok(result, "SSOContinueLogin");
  return s.TakeBytes(bytes, length);
}

void Flip(std::vector<uint8_t>& message) { message.back() ^= 0x01; }

// Which message of a login to change on its way.
struct Change {
  enum class Side { kNone, kClient, kServer } side = Side::kNone;
  int index = 0;
};

struct LoginTrace {
  std::u16string user;
  // The client's message that authenticated it, and the server's last reply,
  // counted from 0 per side.
  int authenticating_message = -1;
  int last_reply = -1;
};

// Runs one login from start to end. With a change, the login must fail at
// the changed message; the trace then says nothing.
LoginTrace Login(Session& s, Change change = {}) {
  LoginTrace trace;
  std::vector<uint8_t> message = StartLogin(s);
  for (int round = 0; round < kMaxLoginRoundTrips; ++round) {
    const bool change_message =
        change.side == Change::Side::kClient && change.index == round;
    if (change_message) Flip(message);
    ServerStep step = Accept(s, message, change_message);
    if (change_message) return {};
    if (step.user) {
      Expect(trace.user.empty(), "SSOAcceptLogin authenticated twice");
      trace.user = *step.user;
      trace.authenticating_message = round;
    }
    if (step.reply.empty()) {
      Expect(!trace.user.empty(),
             "the server sent nothing back and authenticated nobody");
      Fail(
          "the server's side ended without a reply, but the client's "
          "login was not complete");
    }
    trace.last_reply = round;
    const bool change_reply =
        change.side == Change::Side::kServer && change.index == round;
    if (change_reply) Flip(step.reply);
    message = Continue(s, step.reply, change_reply);
    if (change_reply) return {};
    if (message.empty()) {
      Expect(!trace.user.empty(),
             "the client's login ended but the server authenticated nobody");
      return trace;
    }
  }
  Fail("the login did not end within " + std::to_string(kMaxLoginRoundTrips) +
       " round trips");
}

// ---------------------------------------------------------------------------
// The cases

void FreeFunctionsAcceptNull(Session& s) {
  s.Ok(s.p.SSOFreeString(nullptr), "SSOFreeString(null)");
  s.Ok(s.p.SSOFreeBuffer(nullptr), "SSOFreeBuffer(null)");
  s.Ok(s.p.SSOFreeParameters(nullptr), "SSOFreeParameters(null)");
  s.p.SSOFreeError(nullptr);
}

void FreeFunctionsRefuseForeignPointers(Session& s) {
  char16_t text[] = u"not the plug-in's";
  unsigned char bytes[] = {1, 2, 3};
  linkedParasList chain = {text, 0, text, nullptr};
  s.Refused(s.p.SSOFreeString(text), "SSOFreeString of a foreign text", false);
  s.Refused(s.p.SSOFreeBuffer(bytes), "SSOFreeBuffer of foreign bytes", false);
  s.Refused(s.p.SSOFreeParameters(&chain),
            "SSOFreeParameters of a foreign "
            "chain",
            false);
}

void RequiredParametersAreWellFormed(Session& s) {
  linkedParasList* chain = nullptr;
  s.Ok(s.p.SSOGetRequiredParameters(s.options().provider.c_str(), &chain),
       "SSOGetRequiredParameters");
  for (const Setting& setting : s.TakeChain(chain))
    Expect(!setting.name.empty(),
           "SSOGetRequiredParameters lists a parameter without a name");
}

void ErrorsComeWithRecordsAndTexts(Session& s) {
  s.Refused(s.p.SSOImpersonate(kUnknownKey), "SSOImpersonate of an unknown key",
            false);
  s.Refused(s.p.SSOImpersonate(nullptr), "SSOImpersonate(null)", false);
  char16_t* text = reinterpret_cast<char16_t*>(&text);  // Not a hand-out.
  const uint32_t result = s.p.SSOGetMessageContent(INT32_MIN, &text);
  s.Refused(result, "SSOGetMessageContent of a code of no message", false);
  Expect(text == nullptr, "SSOGetMessageContent failed but left o_text set");
}

void MissingOutArgumentsAreRefused(Session& s) {
  s.Refused(s.p.SSOAcquireCurrentSecurityContext(s.options().provider.c_str(),
                                                 nullptr, nullptr),
            "SSOAcquireCurrentSecurityContext without o_key", false);
  s.Refused(s.p.SSOGetRequiredParameters(s.options().provider.c_str(), nullptr),
            "SSOGetRequiredParameters without o_params", false);
}

void LookupAnswers103ForUnknownKeys(Session& s) {
  const uint32_t result = s.p.SSOLookupSecurityContext(kUnknownKey);
  Expect(result == TESMO_RESULT_CONTEXT_NOT_FOUND,
         "SSOLookupSecurityContext of an unknown key answered " +
             s.Describe(result) + ", not 103");
}

void AContextLivesFromAcquireToRelease(Session& s) {
  const std::u16string key = s.Acquire(s.options().provider);
  const std::u16string session_key = u"LIBQUONSECURITY" + key;
  s.Ok(s.p.SSOAssociateSecurityContext(key.c_str(), session_key.c_str()),
       "SSOAssociateSecurityContext");
  Expect(s.Known(key), "the plug-in key is unknown after its acquisition");
  Expect(s.Known(session_key),
         "the session key is unknown after SSOAssociateSecurityContext");
  s.Ok(s.p.SSOImpersonate(session_key.c_str()), "SSOImpersonate(session key)");
  s.Ok(s.p.SSORevert(session_key.c_str()), "SSORevert(session key)");
  s.Ok(s.p.SSOImpersonate(key.c_str()), "SSOImpersonate(plug-in key)");
  s.Ok(s.p.SSORevert(key.c_str()), "SSORevert(plug-in key)");
  s.Ok(s.p.SSOReleaseSecurityContext(session_key.c_str()),
       "SSOReleaseSecurityContext");
  Expect(!s.Known(key), "the plug-in key outlives SSOReleaseSecurityContext");
  Expect(!s.Known(session_key),
         "the session key outlives SSOReleaseSecurityContext");
  s.Refused(s.p.SSOImpersonate(key.c_str()),
            "SSOImpersonate of a released context", false);
}

void AnUnmatchedRevertIsRefused(Session& s) {
  const std::u16string key = s.Acquire(s.options().provider);
  const std::u16string other = s.Acquire(s.options().provider);
  s.Refused(s.p.SSORevert(key.c_str()), "SSORevert without SSOImpersonate",
            false);
  s.Ok(s.p.SSOImpersonate(key.c_str()), "SSOImpersonate");
  s.Refused(s.p.SSORevert(other.c_str()),
            "SSORevert of another context than the impersonated one", false);
  s.Ok(s.p.SSORevert(key.c_str()), "SSORevert of the impersonated context");
  s.Refused(s.p.SSORevert(key.c_str()), "a second SSORevert", false);
  s.Ok(s.p.SSOReleaseAllSecurityContexts(), "SSOReleaseAllSecurityContexts");
}

void ReleaseAllForgetsEveryContext(Session& s) {
  const std::u16string first = s.Acquire(s.options().provider);
  const std::u16string second = s.Acquire(s.options().provider + u".other");
  s.Ok(s.p.SSOReleaseAllSecurityContexts(), "SSOReleaseAllSecurityContexts");
  Expect(!s.Known(first) && !s.Known(second),
         "a context outlives SSOReleaseAllSecurityContexts");
}

void ProviderReleaseForgetsThatProvidersContextsOnly(Session& s) {
  const std::u16string mine = s.Acquire(s.options().provider);
  const std::u16string theirs = s.Acquire(s.options().provider + u".other");
  s.Ok(s.p.SSOReleaseAllProviderSecContexts(s.options().provider.c_str()),
       "SSOReleaseAllProviderSecContexts");
  Expect(!s.Known(mine),
         "a context of the provider outlives SSOReleaseAllProviderSecContexts");
  Expect(s.Known(theirs),
         "SSOReleaseAllProviderSecContexts released another provider's "
         "context");
  s.Ok(s.p.SSOReleaseSecurityContext(theirs.c_str()),
       "SSOReleaseSecurityContext");
}

void NothingSurvivesTermPackage(Session& s) {
  const std::u16string key = s.Acquire(s.options().provider);
  std::vector<uint8_t> reply;
  if (s.options().login) {
    ConfigureSides(s);
    reply = Accept(s, StartLogin(s), false).reply;
  }
  s.p.SSOTermPackage();
  s.Ok(s.p.SSOInitPackage(), "SSOInitPackage after SSOTermPackage");
  Expect(!s.Known(key), "a context survives SSOTermPackage");
  if (!reply.empty()) {
    ConfigureSides(s);
    unsigned char* bytes = nullptr;
    uint64_t length = 0;
    const uint32_t result =
        s.p.SSOContinueLogin(s.login().client.provider.c_str(), reply.data(),
                             reply.size(), &bytes, &length);
    s.TakeBytes(bytes, length);
    Expect(IsLoginError(result),
           "a client's login exchange survives SSOTermPackage");
  }
}

void ALoginRunsToItsEnd(Session& s) {
  ConfigureSides(s);
  const LoginTrace trace = Login(s);
  if (!s.login().user.empty())
    Expect(trace.user.find(s.login().user) != std::u16string::npos,
           "the server authenticated " + Utf8(trace.user) + ", not " +
               Utf8(s.login().user));
}

void AChangedClientMessageIsRefused(Session& s) {
  ConfigureSides(s);
  const LoginTrace trace = Login(s);
  Login(s, {Change::Side::kClient, trace.authenticating_message});
}

void AChangedServerReplyIsRefused(Session& s) {
  ConfigureSides(s);
  const LoginTrace trace = Login(s);
  Login(s, {Change::Side::kServer, trace.last_reply});
}

struct Case {
  CaseInfo info;
  void (*run)(Session&);
};

constexpr Case kCases[] = {
    {{"free-accepts-null", "the free entry points accept null", false},
     FreeFunctionsAcceptNull},
    {{"free-refuses-foreign",
      "the free entry points refuse what the plug-in did not hand out", false},
     FreeFunctionsRefuseForeignPointers},
    {{"required-parameters", "SSOGetRequiredParameters lists named parameters",
      false},
     RequiredParametersAreWellFormed},
    {{"error-records",
      "an error result comes with its record, whose message code has a "
      "text; out-arguments are null after a failure",
      false},
     ErrorsComeWithRecordsAndTexts},
    {{"missing-out-arguments", "a missing out-argument is refused", false},
     MissingOutArgumentsAreRefused},
    {{"lookup-unknown-key",
      "SSOLookupSecurityContext answers 103 for an unknown key", false},
     LookupAnswers103ForUnknownKeys},
    {{"context-lifetime",
      "a context is known by both keys from acquisition to release", false},
     AContextLivesFromAcquireToRelease},
    {{"unmatched-revert", "a Revert that matches no impersonation is refused",
      false},
     AnUnmatchedRevertIsRefused},
    {{"release-all", "SSOReleaseAllSecurityContexts forgets every context",
      false},
     ReleaseAllForgetsEveryContext},
    {{"release-provider",
      "SSOReleaseAllProviderSecContexts forgets that provider's contexts "
      "and only those",
      false},
     ProviderReleaseForgetsThatProvidersContextsOnly},
    {{"term-package",
      "no context (and no client exchange) survives SSOTermPackage", false},
     NothingSurvivesTermPackage},
    {{"login", "a login runs from start to end and authenticates the user",
      true},
     ALoginRunsToItsEnd},
    {{"login-changed-message",
      "a changed client message is refused with a record and null "
      "out-arguments",
      true},
     AChangedClientMessageIsRefused},
    {{"login-changed-reply",
      "a changed reply of the server is refused by the client", true},
     AChangedServerReplyIsRefused},
};

Outcome RunOne(Tesmo& tesmo, const Case& c, const Options& options) {
  Outcome outcome{std::string(c.info.name), Verdict::kPassed, {}};
  if (c.info.needs_login && !options.login) {
    outcome.verdict = Verdict::kSkipped;
    outcome.reason = "needs a client and a server configuration";
    return outcome;
  }
  Session session(tesmo, options);
  try {
    session.Ok(tesmo.SSOInitPackage(), "SSOInitPackage");
    try {
      c.run(session);
    } catch (const CaseFailure&) {
      tesmo.SSOTermPackage();
      throw;
    }
    tesmo.SSOTermPackage();
  } catch (const CaseFailure& failure) {
    outcome.verdict = Verdict::kFailed;
    outcome.reason = failure.reason;
  }
  return outcome;
}

Outcome LoadFailure(std::string reason) {
  return {"load", Verdict::kFailed, std::move(reason)};
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPassed:
      return "passed";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kSkipped:
      return "skipped";
  }
  return "?";
}

std::span<const CaseInfo> Cases() {
  static const std::vector<CaseInfo> infos = [] {
    std::vector<CaseInfo> out;
    for (const Case& c : kCases) out.push_back(c.info);
    return out;
  }();
  return infos;
}

std::vector<Outcome> Run(const std::string& plugin_dir,
                         const Options& options) {
  std::string error;
  std::unique_ptr<Tesmo> tesmo = Tesmo::Open(plugin_dir, error);
  if (!tesmo) return {LoadFailure(error)};
  std::vector<Outcome> outcomes;
  for (const Case& c : kCases) outcomes.push_back(RunOne(*tesmo, c, options));
  return outcomes;
}

Outcome RunCase(std::string_view name, const std::string& plugin_dir,
                const Options& options) {
  const auto found =
      std::find_if(std::begin(kCases), std::end(kCases),
                   [&](const Case& c) { return c.info.name == name; });
  if (found == std::end(kCases))
    return {std::string(name), Verdict::kFailed, "no such case"};
  std::string error;
  std::unique_ptr<Tesmo> tesmo = Tesmo::Open(plugin_dir, error);
  if (!tesmo) return LoadFailure(error);
  return RunOne(*tesmo, *found, options);
}

}  // namespace tesmo_conformance
