#!/usr/bin/env bash
# Builds the example programs against an installed tree, through its CMake
# package, and runs each with a registry that names the tree's reference
# provider (its sample registry, pointed at where the tree lies).
#
#   scripts/check-examples.sh <prefix> [<examples-dir>]
#       default <examples-dir>: the installed copy under <prefix>
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <installed prefix> [<examples dir>]" >&2
  exit 2
fi
prefix=$(cd "$1" && pwd)
examples=${2:-$prefix/share/doc/libquonsecuritylite-dev/examples}

fail() {
  echo "check-examples: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quon-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "--- build the examples of $examples against $prefix"
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$examples" -B "$work/build" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "configuring the examples failed"; }
cmake --build "$work/build" >"$work/build.log" ||
  { cat "$work/build.log" >&2; fail "building the examples failed"; }

sample=$(find "$prefix/share/quonsecurity/providers/reference" -name registry.ini.sample)
[ -n "$sample" ] || fail "no sample registry of the reference provider under $prefix"
# The sample names the provider where the packages put it (/usr/...).
sed "s|^Path=.*/\(lib/.*/quonsecurity/providers/reference\)$|Path=$prefix/\1|" \
  "$sample" >"$work/registry.ini"
for example in session_road wrapper_login sso_buffers; do
  echo "--- $example"
  env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work/registry.ini" \
    "$work/build/$example" >"$work/$example.out" 2>&1 ||
    { cat "$work/$example.out" >&2; fail "$example failed"; }
  cat "$work/$example.out"
done
echo "=== the examples build and run against $prefix"
