#!/usr/bin/env bash
# Writes the ABI of a shared library as abidw (abigail-tools) reads it from
# its debug information, in the one form that the baselines in abi/ are kept
# in: what the library exports and the types reachable from it, no source
# locations, type ids by hash, and the paths of its translation units
# relative to the tree they were compiled from. So the dump of a build does
# not depend on where it was checked out, and an edit that moves lines
# changes nothing.
#
#   scripts/abi-dump.sh <library> <output.abi> [<source root>]
#
# The source root defaults to this repository.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <library> <output.abi> [<source root>]" >&2
  exit 2
fi
library=$1
output=$2
root=$(realpath "${3:-$(dirname "$0")/..}")

raw=$(mktemp "${TMPDIR:-/tmp}/abi-dump.XXXXXX")
trap 'rm -f "$raw"' EXIT
abidw --no-corpus-path --no-comp-dir-path --no-show-locs \
  --type-id-style hash --exported-interfaces-only \
  --out-file "$raw" "$library"
# The root as a literal in a sed pattern.
pattern=$(printf '%s/' "$root" | sed 's/[][\.*^$|]/\\&/g')
sed "s|path='$pattern|path='|" "$raw" >"$output"
