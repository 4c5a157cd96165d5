// tool_environment.h: how the tests and the benchmarks hand a child ssotool
// its environment and arguments.
//
// The child gets this process's environment without TAMLIB_TRACE, so that a
// trace switched on for the test run does not change what the tool prints.
//
// Thread safety: ToolEnvironment reads the environment; call it while no
// thread changes it. Pointers changes nothing.
#ifndef SSOTOOL_TOOL_ENVIRONMENT_H_
#define SSOTOOL_TOOL_ENVIRONMENT_H_

#include <string>
#include <vector>

namespace quon_testing {

// This process's environment less TAMLIB_TRACE, then `extra`
// ("NAME=value").
std::vector<std::string> ToolEnvironment(
    const std::vector<std::string>& extra = {});

// Pointers to `texts` and a null one after them, for exec and spawn; valid
// while `texts` lives unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts);

}  // namespace quon_testing

#endif  // SSOTOOL_TOOL_ENVIRONMENT_H_
