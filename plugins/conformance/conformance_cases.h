// conformance_cases.h: the behaviour every SSO provider plug-in must show
// through its 21 entry points, as named cases that `ssotool conform` and
// the test suites run against any Tesmo.dll.
//
// The cases load the plug-in themselves (dlopen, no library in between), so
// they see its raw results, error records and out-arguments. Every pointer
// the plug-in hands out is given back through its own free entry point, and
// each free is checked: it answers success, and giving the same pointer back
// a second time is refused, so a free that takes nothing back shows. Without
// a login setup the cases need no configuration: contexts are acquired for
// Options::provider. With one, whole logins run between a client and a
// server side of the same plug-in.
//
// Thread safety: one run at a time per process; the plug-in's state and the
// error records of the calling thread are shared by the cases.
// Secrets: the settings' values are passed to the plug-in only; no reason
// ever quotes a value.
#ifndef TESMO_CONFORMANCE_CONFORMANCE_CASES_H_
#define TESMO_CONFORMANCE_CONFORMANCE_CASES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo_conformance {

// One parameter for SSOInitProvider.
struct Setting {
  std::u16string name;
  std::u16string value;
  int32_t attribute = 0;
};

// One side of a login: the provider name and its parameters.
struct LoginSide {
  std::u16string provider;
  std::vector<Setting> parameters;
};

struct LoginSetup {
  LoginSide client;
  LoginSide server;
  // The user the client logs in as; empty passes null (the provider's
  // default user).
  std::u16string user;
  // The server the client logs in to, also the name the server answers to
  // in SSOAcceptLogin.
  std::u16string target;
};

struct Options {
  // The name contexts are acquired under.
  std::u16string provider = u"conformance";
  std::optional<LoginSetup> login;
};

struct CaseInfo {
  std::string_view name;
  // What the case shows, for listings.
  std::string_view what;
  bool needs_login;
};

// Every case, in the order Run runs them.
std::span<const CaseInfo> Cases();

enum class Verdict { kPassed, kFailed, kSkipped };
// "passed", "failed", "skipped".
std::string_view VerdictName(Verdict verdict);

struct Outcome {
  std::string name;
  Verdict verdict = Verdict::kPassed;
  // Why it failed or was skipped; empty when it passed.
  std::string reason;
};

// Runs every case against <plugin_dir>/Tesmo.dll. A plug-in that cannot be
// loaded, or lacks an entry point, gives the one failed case "load". A case
// that needs a login is skipped without options.login.
std::vector<Outcome> Run(const std::string& plugin_dir, const Options& options);

// Runs the case `name` (one of Cases()) alone.
Outcome RunCase(std::string_view name, const std::string& plugin_dir,
                const Options& options);

}  // namespace tesmo_conformance

#endif  // TESMO_CONFORMANCE_CONFORMANCE_CASES_H_
