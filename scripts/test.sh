#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in the default build, the address+undefined-behaviour
# sanitizer build and the thread-sanitizer build. Warnings are errors.
#
#   scripts/test.sh            every stage
#   scripts/test.sh default    only the named stages (layout default install
#                              symbols package asan fuzz tsan bench windows)
#
# layout: the source tree's naming and include rules (scripts/check-layout.sh);
# install: installs the release build into a temporary prefix and builds and
# runs testing/install_consumer against it (CMake package and pkg-config);
# symbols: checks that both libraries export their interfaces and nothing
# else, that their ABI is the one recorded in abi/, that CSSOWrapper lays
# out its members in their fixed order, and that every provider plug-in
# exports its 21 entry points only; package: builds the Debian packages with
# dpkg-buildpackage from a copy of the tree (into build/packages), runs
# lintian, unpacks them into a temporary root and checks that tree as install
# does (never installs them);
# windows: cross-builds for 64-bit Windows with mingw-w64 and runs the tests
# under Wine, in the build's own Wine prefix, with one wineserver for the
# run that the stage stops at its end whatever the outcome; checks that its
# plug-ins export their 21 entry points only; then installs
# that build, packs it as a ZIP and runs testing/install_consumer,
# cross-built against it, under Wine (scripts/check-windows-install.sh).
#
# QUON_JOBS sets the parallel jobs of builds and tests (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
export QUON_WERROR=ON
jobs=${QUON_JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -gt 0 ] ||
  stages=(layout default install symbols package asan fuzz tsan bench windows)

run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

# The install and symbols stages look at the release build, the one that is
# installed and packaged; each builds it, which costs nothing the second
# time and lets a stage run on its own.
build_release() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
}

# Prints the first directory of the path to $1 (itself included) that
# users other than root and its owner may write to; fails if there is none.
dir_others_may_change() {
  local dir=$1
  while :; do
    if [ -n "$(find "$dir" -maxdepth 0 -perm /022)" ]; then
      echo "$dir"
      return 0
    fi
    [ "$dir" != / ] || return 1
    dir=$(dirname "$dir")
  done
}

for stage in "${stages[@]}"; do
  case "$stage" in
    layout)
      echo "=== layout: names and includes of the source tree"
      scripts/check-layout.sh
      ;;
    default | asan | tsan) run_preset "$stage" ;;
    # Ten seconds a target: the committed corpora are replayed in full
    # first, and the long runs are made apart (docs/RELIABILITY.md).
    fuzz) FUZZ_BUILD=build/asan FUZZ_SECONDS=${FUZZ_SECONDS:-10} scripts/fuzz.sh ;;
    bench)
      # Built only, so that the benchmarks cannot rot; timing them is
      # scripts/bench.sh's business, in its own optimised build. Here they
      # join the default build, which has built everything they link.
      echo "=== bench: build the benchmark suite in the default build"
      cmake --preset default -DQUON_BUILD_BENCHMARKS=ON >/dev/null
      cmake --build --preset default -j "$jobs"
      ;;
    install)
      echo "=== install: install the release build, build a consumer against it"
      build_release
      scripts/check-install.sh build/release
      ;;
    symbols)
      echo "=== symbols: the release build's libraries and plug-ins export their interfaces only, with the ABI of abi/"
      build_release
      scripts/check-symbols.sh build/release/lib/libQUONSecurityLitew-1-3.so
      scripts/check-tamlib-symbols.sh build/release/lib/libtamlibw-2-1.so
      scripts/check-plugin-symbols.sh build/release
      for library in libQUONSecurityLitew-1-3 libtamlibw-2-1; do
        scripts/check-abi.sh "build/release/lib/$library.so" "abi/$library.abi"
      done
      # The baseline too, so that a renewed one cannot record another order.
      scripts/check-member-order.sh build/release/lib/libQUONSecurityLitew-1-3.so
      scripts/check-member-order.sh abi/libQUONSecurityLitew-1-3.abi
      ;;
    package)
      echo "=== package: the Debian packages by dpkg-buildpackage, lintian, the unpacked tree"
      DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$jobs} \
        scripts/check-packages.sh build/packages
      ;;
    windows)
      echo "=== windows: cross-build with mingw-w64, test under Wine"
      cmake --preset windows >/dev/null
      cmake --build --preset windows -j "$jobs"
      if changeable=$(dir_others_may_change "$PWD"); then
        echo "=== windows: tests skipped: $changeable may be changed by other" \
          "users; Wine shows such a directory (a sticky one like /tmp" \
          "too) as one Everyone may change, and the plug-in trust rule" \
          "refuses every plug-in below it: run this stage in a tree below" \
          "directories that only root and you can change"
        continue
      fi
      wine_prefix=build/windows/wineprefix
      scripts/wine-run.sh --prefix "$wine_prefix" --start-server
      trap 'scripts/wine-run.sh --prefix "$wine_prefix" --stop-server' EXIT
      ctest --preset windows -j "$jobs"
      scripts/check-plugin-symbols.sh build/windows
      scripts/check-windows-install.sh build/windows
      scripts/wine-run.sh --prefix "$wine_prefix" --stop-server
      trap - EXIT
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
