#!/usr/bin/env bash
# Replays each fuzz target's committed corpus, then fuzzes each target for a
# bounded time. Fails on any crash, leak, sanitizer report or broken check.
# The targets are every one the build lists in its fuzz_targets.txt.
#
#   scripts/fuzz.sh                    20 seconds per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh   a long run
#   FUZZ_RUNS=10000000 FUZZ_JOBS=5     a long run counted in executions: each
#                                      target runs FUZZ_RUNS in all, shared by
#                                      FUZZ_JOBS processes (default 1)
#   FUZZ_TARGETS="a b"                 only these targets
#   FUZZ_BUILD=build/other             the build holding the targets
#                                      (default build/asan, configured with
#                                      the asan preset when missing)
#   FUZZ_UPDATE_CORPUS=1               merge what the run found into the
#                                      committed corpus (fuzz/corpus/)
#
# Fuzzing works on a scratch copy of each corpus under the build directory,
# so the committed corpus grows only when asked. Crash inputs are kept in
# <build>/fuzz-work/<target>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build/asan}
seconds=${FUZZ_SECONDS:-20}
runs=${FUZZ_RUNS:-}
jobs=${FUZZ_JOBS:-1}

# halt_on_error and detect_leaks make every report fatal; libFuzzer then exits
# non-zero and leaves the input that caused it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" != build/asan ]; then
    echo "fuzz: $build is not a configured build" >&2
    exit 2
  fi
  cmake --preset asan >/dev/null
fi
# Every fuzz target of the build, as CMake listed them (quon_add_fuzzer);
# a build configured before the list existed is configured again.
[ -f "$build/fuzz_targets.txt" ] || cmake "$build" >/dev/null
mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt" 2>/dev/null || true)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: $build has no fuzz targets (configured with QUON_BUILD_FUZZERS=ON and clang?)" >&2
  exit 2
fi
if [ -n "${FUZZ_TARGETS:-}" ]; then
  for wanted in $FUZZ_TARGETS; do
    printf '%s\n' "${targets[@]}" | grep -qx "$wanted" ||
      { echo "fuzz: $build has no fuzz target $wanted" >&2; exit 2; }
  done
  read -ra targets <<<"$FUZZ_TARGETS"
fi
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# How long each target fuzzes: a time, or a count of executions shared by
# parallel processes (libFuzzer then writes one fuzz-N.log per process).
if [ -n "$runs" ]; then
  budget=(-runs=$((runs / jobs)) -jobs="$jobs" -workers="$jobs")
  budget_text="$runs executions in $jobs processes"
else
  budget=(-max_total_time="$seconds")
  budget_text="${seconds}s"
fi

work="$(cd "$build" && pwd)/fuzz-work"
for target in "${targets[@]}"; do
  binary="$(cd "$build" && pwd)/bin/$target"
  corpus="fuzz/corpus/$target"
  echo "=== fuzz: $target: replay $corpus"
  "$binary" "$corpus"/*

  echo "=== fuzz: $target: fuzz for $budget_text"
  scratch="$work/$target/corpus"
  artifacts="$work/$target/artifacts"
  rm -rf "$scratch" "$artifacts" "$work/$target"/fuzz-*.log
  mkdir -p "$scratch" "$artifacts"
  cp "$corpus"/* "$scratch"/
  started=$SECONDS
  if ! (cd "$work/$target" &&
        "$binary" "${budget[@]}" -timeout=10 -print_final_stats=1 \
          -artifact_prefix="$artifacts/" "$scratch" >log 2>&1) ||
     [ -n "$(ls -A "$artifacts")" ]; then
    tail -n 60 "$work/$target"/log >&2
    echo "fuzz: $target failed; input kept in $artifacts/, logs in $work/$target/" >&2
    exit 1
  fi
  # With parallel processes the driver's log repeats what each fuzz-N.log says.
  logs=("$work/$target"/log)
  [ -z "$runs" ] || logs=("$work/$target"/fuzz-*.log)
  executed=$(awk '/^stat::number_of_executed_units/ { n += $2 } END { print n + 0 }' \
    "${logs[@]}")
  echo "=== fuzz: $target: $executed executions in $((SECONDS - started)) s, nothing found"

  if [ "${FUZZ_UPDATE_CORPUS:-0}" = 1 ]; then
    echo "=== fuzz: $target: merge new inputs into $corpus"
    "$binary" -merge=1 "$corpus" "$scratch" >"$work/$target/merge.log" 2>&1
  fi
done
echo "=== fuzz: all targets passed: ${targets[*]}"
