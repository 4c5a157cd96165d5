/*
 * Builds the arrays that exec and spawn take: ToolEnvironment copies the variables into strings,
 * and Pointers borrows those strings' storage.
 */
#include "tools/ssotool/cli/tool_environment.h"

#include <cstring>

extern char** environ;

namespace quon_testing {

std::vector<std::string> ToolEnvironment(
    const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The 13 characters include the '=', so a variable whose name merely starts with TAMLIB_TRACE
    // is kept.
    if (std::strncmp(*entry, "TAMLIB_TRACE=", 13) != 0)
      env.emplace_back(*entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace quon_testing
