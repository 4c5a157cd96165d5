// Runs the installed conformance cases (QUONSecurityLite::plugin_conformance)
// against the plug-in of the directory given, without logins: what a
// provider's own test does with them. Exit status 0 when every case that ran
// passed.
#include <iostream>
#include <string>

#include "plugins/conformance/conformance_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: provider_conformance <plug-in directory>\n";
    return 2;
  }
  int failed = 0;
  for (const tesmo_conformance::Outcome& outcome :
       tesmo_conformance::Run(argv[1], {})) {
    if (outcome.verdict != tesmo_conformance::Verdict::kFailed) continue;
    ++failed;
    std::cout << "failed " << outcome.name << ": " << outcome.reason << "\n";
  }
  std::cout << "provider_conformance: " << failed << " cases failed\n";
  return failed == 0 ? 0 : 1;
}
