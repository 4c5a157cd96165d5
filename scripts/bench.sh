#!/usr/bin/env bash
# Builds the benchmark suite optimised (the bench preset: GCC, Release), runs
# it once with every pair side by side, and prints the ratios against their
# goals with the machine's core count.
#
#   scripts/bench.sh                  the whole suite, three repetitions each
#   scripts/bench.sh --markdown       the table as Markdown, for docs/PERFORMANCE.md
#   scripts/bench.sh --filter REGEX   only the benchmarks REGEX names (the
#                                     rows of the others say they did not run)
#
# The raw figures stay in build/bench/bench.json. The Kerberos rows start a
# KDC of their own on a loopback address, which the run stops when it ends
# (and which dies with it if it is killed). Other engineers' builds or tests
# running at the same time skew the many-thread rows: run it on a quiet
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."

filter=()
report=()
while [ $# -gt 0 ]; do
  case "$1" in
    --filter)
      [ $# -ge 2 ] || { echo "bench.sh: --filter needs a regular expression" >&2; exit 2; }
      filter=("--benchmark_filter=$2")
      shift 2
      ;;
    *)
      report+=("$1")
      shift
      ;;
  esac
done

scripts/install-deps.sh --test
command -v python3 >/dev/null || { echo "bench.sh needs python3" >&2; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quon_bench >&2

out=build/bench/bench.json
build/bench/bin/quon_bench --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "${filter[@]}" \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 bench/report.py "$out" "${report[@]}"
