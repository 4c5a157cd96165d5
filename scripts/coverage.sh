#!/usr/bin/env bash
# Line and branch coverage of the library's own sources, src/ and tamlib/src/
# without the tests: configures, builds and runs every test of the coverage
# preset (GCC, --coverage) and prints the table per file and the totals.
#
#   scripts/coverage.sh                  build/coverage
#   COVERAGE_BUILD=build/other           another build directory
#   COVERAGE_HTML=1                      also writes <build>/coverage/index.html
#   COVERAGE_THROW_BRANCHES=1            count the branches GCC adds for
#                                        exceptions thrown by calls, too
#
# GCC gives every call that may throw a branch of its own; by default those
# are left out (gcovr --exclude-throw-branches), together with branches the
# compiler marks unreachable, so that the branch figure counts the decisions
# the code makes. Not part of scripts/test.sh: run it on its own.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${COVERAGE_BUILD:-build/coverage}
jobs=$(nproc)

if ! command -v gcovr >/dev/null; then
  echo "coverage: gcovr is missing; scripts/install-deps.sh --test installs it" >&2
  exit 2
fi

echo "=== coverage: configure and build $build"
cmake --preset coverage -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

# Counters left by an earlier run would add to this one's.
find "$build" -name '*.gcda' -delete
echo "=== coverage: run the tests"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

# CMake's own compiler checks leave counters of a source that is gone.
options=(--root . --object-directory "$build" -j "$jobs"
         --exclude-directories '.*/CompilerId[A-Z]*$'
         --filter 'src/' --filter 'tamlib/src/'
         --exclude '.*_test\.cpp$' --exclude '.*_test_util\.h$'
         --exclude-unreachable-branches)
if [ "${COVERAGE_THROW_BRANCHES:-0}" != 1 ]; then
  options+=(--exclude-throw-branches)
fi

echo "=== coverage: lines per file"
gcovr "${options[@]}"
echo "=== coverage: branches per file"
gcovr "${options[@]}" --branches
if [ "${COVERAGE_HTML:-0}" = 1 ]; then
  mkdir -p "$build/coverage"
  gcovr "${options[@]}" --html-details "$build/coverage/index.html" >/dev/null
  echo "=== coverage: $build/coverage/index.html"
fi
echo "=== coverage: totals (src/ and tamlib/src/, tests excluded)"
# gcovr replaces its output file, so it must never be a device such as
# /dev/null: the report goes to a file of the build tree.
gcovr "${options[@]}" --print-summary --output "$build/coverage-summary.txt"
