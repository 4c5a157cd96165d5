// The road of one request through the session manager: load the provider,
// cache parameters, acquire a security context for the current user, check
// the session key a client would present, act as the context's user on this
// thread and stop again, release the context and unload the provider.
//
// Run it with TAMLIB_REGISTRY naming a registry whose Path is the reference
// provider's directory.

#include <cstdio>
#include <cstring>

#include "QUONSecurityLite/InterfaceTypes.h"
#include "QUONSecurityLite/SSOSessionManager.h"
#include "QUONSecurityLite/SessionManagerException.h"

namespace quon = QuonlibsecurityLite103;

namespace {

// "code 61219: libQUONSecurity: Internal error." for a failure.
void PrintFailure(const char* step, const quon::SessionManagerException& e) {
  quon::SmartAnsiString details;
  e.GetErrorDetails(details);
  std::printf("%s failed: code %d: %s\n", step,
              static_cast<int>(e.GetErrorCode()), details.c_str());
}

int Run(quon::SSOSessionManager& manager) {
  const char* step = "InitPackage";
  try {
    manager.InitPackage();
    std::printf("InitPackage: the provider is loaded\n");
  } catch (const quon::SessionManagerException& e) {
    PrintFailure(step, e);
    return 1;
  }
  int status = 0;
  try {
    // Parameters that later calls for the key "examples" use.
    step = "SetParameters";
    quon::AnsiParasArray params(1);
    params.SetAt(0, quon::AnsiParameter{"ExchangeLifetime", "60", 0});
    manager.SetParameters(quon::SmartAnsiString("examples"), params);

    step = "AcquireCurrentSecurityContext";
    quon::SmartAnsiString session_key;
    manager.AcquireCurrentSecurityContext(quon::SmartAnsiString("examples"),
                                          quon::AnsiParasArray(), session_key);
    // A session key is a credential: never print it.
    std::printf("AcquireCurrentSecurityContext: a session key of %zu bytes\n",
                std::strlen(session_key.c_str()));

    // What a server does with the key a client presents.
    step = "AcquireContext";
    quon::SmartAnsiString checked;
    manager.AcquireContext(session_key, checked);
    std::printf("AcquireContext: the provider knows the key\n");

    step = "Impersonate";
    manager.Impersonate(session_key);
    std::printf("Impersonate: this thread acts as the context's user\n");
    step = "Revert";
    manager.Revert(session_key);
    std::printf("Revert: this thread is itself again\n");

    step = "ReleaseSecurityContext";
    manager.ReleaseSecurityContext(session_key);
    std::printf("ReleaseSecurityContext: done\n");
  } catch (const quon::SessionManagerException& e) {
    PrintFailure(step, e);
    status = 1;
  }
  try {
    manager.TermPackage();
    std::printf("TermPackage: the provider is unloaded\n");
  } catch (const quon::SessionManagerException& e) {
    PrintFailure("TermPackage", e);
    status = 1;
  }
  return status;
}

}  // namespace

int main() { return Run(*quon::SSOSessionManager::instance()); }
