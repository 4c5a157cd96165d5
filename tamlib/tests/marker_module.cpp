// A second loadable module for the shared-library tests, standing for code
// that must never run: it answers another value than the test module, and
// its constructor creates the file that TAMLIB_TEST_MARKER names, so that a
// test sees whether it was ever loaded.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int TamlibTestModuleAnswer() {
  return 7;
}

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* marker = std::getenv("TAMLIB_TEST_MARKER");
  if (marker == nullptr || *marker == '\0') return;
  // Standard I/O, so that the module builds for Windows too.
  if (std::FILE* file = std::fopen(marker, "a")) std::fclose(file);
}

}  // namespace
