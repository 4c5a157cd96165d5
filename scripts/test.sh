#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in the default build, the address+undefined-behaviour
# sanitizer build and the thread-sanitizer build. Warnings are errors.
#
#   scripts/test.sh            every stage
#   scripts/test.sh default    only the named stages (layout default install
#                              symbols asan fuzz tsan bench)
#
# layout: the source tree's naming and include rules (scripts/check-layout.sh);
# install: installs the default build into a temporary prefix and builds and
# runs testing/install_consumer against it (CMake package and pkg-config);
# symbols: checks that the library exports its interface classes and nothing
# else.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export QUON_WERROR=ON
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] ||
  stages=(layout default install symbols asan fuzz tsan bench)

run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

# The install and symbols stages look at the default build; building it here
# costs nothing after the default stage and lets them run on their own.
build_default() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
}

for stage in "${stages[@]}"; do
  case "$stage" in
    layout)
      echo "=== layout: names and includes of the source tree"
      scripts/check-layout.sh
      ;;
    default | asan | tsan) run_preset "$stage" ;;
    fuzz) FUZZ_BUILD=build/asan scripts/fuzz.sh ;;
    bench)
      # Built only, so that the benchmarks cannot rot; timing them is
      # scripts/bench.sh's business.
      echo "=== bench: build the benchmark suite"
      cmake --preset bench >/dev/null && cmake --build --preset bench -j "$jobs"
      ;;
    install)
      echo "=== install: install the default build, build a consumer against it"
      build_default
      scripts/check-install.sh build/default
      ;;
    symbols)
      echo "=== symbols: the default build's library exports its interface only"
      build_default
      scripts/check-symbols.sh build/default/lib/libQUONSecurityLitew-1-3.so
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
