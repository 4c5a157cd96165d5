#!/usr/bin/env bash
# Checks that libtamlibw-2-1.so exports TamLib201 and nothing else: every
# defined dynamic symbol is an entity of the namespace TamLib201 (a member,
# a function or variable of the namespace, a vtable, type information, a
# thunk or a guard variable of one) and carries the version node of
# tamlib/src/tamlib.map, and none is STB_GNU_UNIQUE.
#
#   scripts/check-tamlib-symbols.sh <path to libtamlibw-2-1.so>
#
# The rule is read from the mangled names, where the namespace is the first
# name of a nested name: a standard-library template instance over a
# TamLib201 type (std::map<TamLib201::SWCharString, ...>) starts with std and
# fails, however its demangled name reads.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <path to libtamlibw-2-1.so>" >&2
  exit 2
fi
library=$1
map=$(dirname "$0")/../tamlib/src/tamlib.map
node=$(sed -n 's/^\([A-Za-z0-9_.]*\) {$/\1/p' "$map")
[ -n "$node" ] || { echo "check-tamlib-symbols: $map names no version node" >&2; exit 1; }

# _Z, then optionally a special name (vtable, typeinfo, typeinfo name, guard
# variable, a thunk's offsets) or a local entity's Z, then a nested name
# (with its qualifiers) whose first component is 9TamLib201.
ours='^_Z(T[VIS]|GV|Th[n0-9]+_|Tv[n0-9]+_[n0-9]+_)?Z?N[rVKRO]*9TamLib201'

status=0
count=0
strays=()
while read -r name type _; do
  [ "$name" != "$node" ] || continue
  count=$((count + 1))
  symbol=${name%%@*}
  if [[ $name != *"@@$node" ]]; then
    echo "check-tamlib-symbols: without the version $node: $(c++filt "$symbol")" >&2
    status=1
  fi
  if [ "$type" = u ]; then
    echo "check-tamlib-symbols: STB_GNU_UNIQUE: $(c++filt "$symbol")" >&2
    status=1
  fi
  [[ $symbol =~ $ours ]] || strays+=("$symbol")
done < <(nm -D --defined-only -P "$library")

if [ "$count" -eq 0 ]; then
  echo "check-tamlib-symbols: $library defines no dynamic symbol" >&2
  exit 1
fi
if [ ${#strays[@]} -gt 0 ]; then
  echo "check-tamlib-symbols: exported but not of TamLib201:" >&2
  printf '%s\n' "${strays[@]}" | c++filt | sort -u | sed 's/^/  /' >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check-tamlib-symbols: $library exports $count symbols, all of TamLib201, version $node"
fi
exit $status
