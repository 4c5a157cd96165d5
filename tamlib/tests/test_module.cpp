// A minimal loadable module for the shared-library tests: one entry point
// that answers a known value.
extern "C" __attribute__((visibility("default"))) int TamlibTestModuleAnswer() {
  return 42;
}
