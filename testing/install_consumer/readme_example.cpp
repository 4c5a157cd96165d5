/*
 * Starts the session manager and shuts it down again, printing the error code and exiting with 1
 * when InitPackage throws.
 */
#include <cstdio>

#include "QUONSecurityLite/SSOSessionManager.h"

int main() {
  namespace quon = QuonlibsecurityLite103;
  quon::SSOSessionManager* manager = quon::SSOSessionManager::instance();
  try {
    manager->InitPackage();
  } catch (const quon::SessionManagerException& e) {
    std::printf("no SSO provider: %d\n", static_cast<int>(e.GetErrorCode()));
    return 1;
  }
  manager->TermPackage();
  return 0;
}
