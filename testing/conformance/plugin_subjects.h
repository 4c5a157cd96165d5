// plugin_subjects.h: the plug-ins that the conformance suite runs the cases
// of plugins/conformance against, and what each needs to run them: its
// folder and the options of a run (names, and the configuration of a
// client and a server for whole logins).
//
// The reference provider and the tiny provider (testing/plugins/tiny) need
// only a key shared by both sides. The Kerberos provider needs a realm of
// the subject's own with a real KDC, a ticket for the user and a service of
// this host for the server; without the Kerberos programs it is missing.
//
// Thread safety: none; the suite runs on one thread.
#ifndef QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_
#define QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_

#include <memory>
#include <optional>
#include <string>

#include "plugins/conformance/conformance_cases.h"

namespace quon_testing {

class PluginSubject {
 public:
  virtual ~PluginSubject() = default;

  // Why the subject cannot run here, or nothing.
  virtual std::optional<std::string> Missing() const { return std::nullopt; }
  // The folder that holds the plug-in's Tesmo.dll.
  virtual std::string Dir() const = 0;
  // Readies what the plug-in needs (a realm, say) for as long as the
  // subject lives, and the options of a run with whole logins.
  virtual tesmo_conformance::Options Prepare() = 0;
};

std::unique_ptr<PluginSubject> MakeReferenceSubject();
std::unique_ptr<PluginSubject> MakeKerberosSubject();
// The tiny provider, or with `fault` the copy built with that fault.
std::unique_ptr<PluginSubject> MakeTinySubject(const std::string& fault = "");

}  // namespace quon_testing

#endif  // QUON_TESTING_CONFORMANCE_PLUGIN_SUBJECTS_H_
