// Writes a known set of traces and assertion reports through whatever sink
// TAMLIB_TRACE chooses, for the trace tests that run it as a child process.
// Exits 0 when a sink took them, 3 when there was none.
#include "tamlib/trace.h"

int main() {
  using namespace TamLib201;
  if (!ShouldTrace(0, u"writer") || !ShouldAssert(u"writer")) return 3;
  STrace(u"New Param: (%1, %2)", SWCharString(u"name"), u"caf\u00E9");
  STrace(u"ssIdBuffer=%1", u"X\nY\r\nZ");
  SAssert(u"writer.cpp", 12, "idLength > 0",
          "Platform binaries directory not valid.");
  SAssert(u"writer.cpp", 13, "false");
  SAssert(u"writer.cpp", 14, "m_FPTR_SSOInitPackage", u"wide message");
  return 0;
}
