#!/usr/bin/env bash
# Compares the ABI of a built library with its committed baseline and fails
# on any change but added interfaces: a removed or changed function or
# variable, a changed type (a member added, removed or moved, a virtual
# function inserted), a new SONAME. Programs built against the baseline
# would break or misbehave with such a library, so the change needs a new
# SONAME or namespace, or a deliberate new baseline in the same commit
# (scripts/update-abi-baseline.sh).
#
#   scripts/check-abi.sh <library> <baseline.abi> [<source root>]
#
# Both sides go through scripts/abi-dump.sh, so that they are read alike.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
  echo "usage: $0 <library> <baseline.abi> [<source root>]" >&2
  exit 2
fi
library=$1
baseline=$2
here=$(dirname "$0")

current=$(mktemp "${TMPDIR:-/tmp}/check-abi.XXXXXX")
trap 'rm -f "$current"' EXIT
"$here/abi-dump.sh" "$library" "$current" "${3:-$here/..}"

status=0
report=$(abidiff --no-added-syms "$baseline" "$current") || status=$?
if [ $status -ne 0 ]; then
  printf '%s\n' "$report" >&2
  if [ $((status & 3)) -ne 0 ]; then
    echo "check-abi: abidiff could not compare $library with $baseline" >&2
  else
    echo "check-abi: the ABI of $library differs from $baseline; if that is" \
      "meant, give the library a new SONAME or namespace, or record the" \
      "new ABI with scripts/update-abi-baseline.sh in the same commit" >&2
  fi
  exit 1
fi
# Additions keep every program working; the baseline can record them later.
added=0
abidiff "$baseline" "$current" >/dev/null || added=$?
if [ $added -ne 0 ]; then
  echo "check-abi: $library adds interfaces to $baseline (compatible;" \
    "scripts/update-abi-baseline.sh records them)"
else
  echo "check-abi: $library has the ABI of $baseline"
fi
