#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in the default build, the address+undefined-behaviour
# sanitizer build and the thread-sanitizer build. Warnings are errors.
#
#   scripts/test.sh            every stage
#   scripts/test.sh default    only the named stages (default asan fuzz tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export QUON_WERROR=ON
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(default asan fuzz tsan)

run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

for stage in "${stages[@]}"; do
  case "$stage" in
    default | asan | tsan) run_preset "$stage" ;;
    fuzz) FUZZ_BUILD=build/asan scripts/fuzz.sh ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
