// plugin_faults.h: the ways a plug-in entry point can misbehave, as one
// table for the fault matrices of the wrapper and the session manager.
//
// An entry point throws (a standard exception, a class of the plug-in's own,
// an int) or answers a result of every class: success, the login steps'
// continue and done, a failed exchange, the last success value, the first
// error, "not found", any other error and the largest value.
//
// Thread safety: constants only.
#ifndef QUON_TESTING_SUPPORT_PLUGIN_FAULTS_H_
#define QUON_TESTING_SUPPORT_PLUGIN_FAULTS_H_

#include <cstdint>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "testing/plugins/scriptable/tesmo_script.h"

namespace quon_testing {

// One fault of an entry point: it throws, or it answers a result.
struct PluginFault {
  const char* name;
  tesmo_script::Throw throws;
  uint32_t result;

  bool Throws() const { return throws != tesmo_script::Throw::kNothing; }
  bool IsErrorResult() const {
    return !Throws() && result >= TESMO_RESULT_FIRST_ERROR;
  }
};

inline constexpr PluginFault kPluginFaults[] = {
    {"throws a std::exception", tesmo_script::Throw::kStdException, 0},
    {"throws a class of the plug-in's own", tesmo_script::Throw::kPluginClass,
     0},
    {"throws an int", tesmo_script::Throw::kInt, 0},
    {"answers 0", tesmo_script::Throw::kNothing, 0},
    {"answers 1", tesmo_script::Throw::kNothing, 1},
    {"answers 2", tesmo_script::Throw::kNothing, 2},
    {"answers 3", tesmo_script::Throw::kNothing, 3},
    {"answers 99", tesmo_script::Throw::kNothing, 99},
    {"answers 100", tesmo_script::Throw::kNothing, 100},
    {"answers 103", tesmo_script::Throw::kNothing, 103},
    {"answers 150", tesmo_script::Throw::kNothing, 150},
    {"answers 0xFFFFFFFF", tesmo_script::Throw::kNothing, 0xFFFFFFFFu},
};

}  // namespace quon_testing

#endif  // QUON_TESTING_SUPPORT_PLUGIN_FAULTS_H_
