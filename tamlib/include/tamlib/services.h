// services.h: start and stop of the core library's logger and resource
// manager.
//
// Here they have no effect beyond counting, so that tests can see that a
// caller started and stopped them as often as it should.
//
// Thread safety: safe to call from any thread.
#ifndef TAMLIB_SERVICES_H_
#define TAMLIB_SERVICES_H_

#include "tamlib/export.h"

namespace TamLib201 {

class TAMLIB_EXPORT SLogger {
 public:
  static int Initialize();
  static int Terminate();
  static long InitializeCount();
  static long TerminateCount();
};

class TAMLIB_EXPORT SResManager {
 public:
  static int Initialize();
  static int Terminate();
  static long InitializeCount();
  static long TerminateCount();
};

}  // namespace TamLib201

#endif  // TAMLIB_SERVICES_H_
