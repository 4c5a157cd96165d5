// plugin_subjects.h: the plug-ins that the conformance suite runs against,
// and what each needs to act as a provider.
//
// A PluginSubject names the folder of a Tesmo.dll and readies the plug-in
// for the suite's steps. The reference provider needs only to be configured;
// the scriptable test plug-in, which keeps no state, is scripted before each
// step with the answers a provider would give (a context key to hand out,
// whether it knows the context, an error record for a refusal). The
// Kerberos provider needs a realm, a ticket for the user and a service for
// the server; without the Kerberos programs its tests skip.
//
// Thread safety: none; the suite runs on one thread.
#ifndef QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_
#define QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_

#include <memory>
#include <optional>
#include <string>

#include "QUONSecurityLite/SSOWrapper.h"

namespace quon_testing {

// The provider name and user under which the suite works.
inline constexpr char16_t kProvider[] = u"conformance";
inline constexpr char16_t kUser[] = u"conformance-user";
inline constexpr char16_t kServer[] = u"conformance-server";

class PluginSubject {
 public:
  virtual ~PluginSubject() = default;

  // The folder that holds the plug-in's Tesmo.dll.
  virtual std::string Dir() const = 0;
  // Called once the wrapper has initialised the package: configures
  // kProvider so that kUser can start a login.
  virtual void Prepare(QuonlibsecurityLite103::CSSOWrapper& wrapper) = 0;
  // Called before AcquireCurrentSecurityContext.
  virtual void WillAcquire() {}
  // Called whenever the context the suite works with becomes known (after
  // it is associated) or unknown (after it is released): the answers to
  // lookups, impersonation, reverts and releases follow from it.
  virtual void WillKnowContext(bool /*known*/) {}
  // True when everything the plug-in handed out since Prepare came back
  // through its free functions exactly once; nothing when the plug-in does
  // not let that be seen from outside (the sanitizer build's leak check
  // then catches what did not come back).
  virtual std::optional<bool> AllHandedBack() const { return std::nullopt; }
};

std::unique_ptr<PluginSubject> MakeScriptableSubject();
std::unique_ptr<PluginSubject> MakeReferenceSubject();
// Runs a realm of its own with a real KDC (testing/kdc), where kUser has a
// ticket and kServer is a service of this host.
std::unique_ptr<PluginSubject> MakeKerberosSubject();

}  // namespace quon_testing

#endif  // QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_
