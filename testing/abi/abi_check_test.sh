#!/usr/bin/env bash
# The ABI check on a throwaway library: a baseline of its first version, then
# a compatible change that passes and incompatible changes that fail, and the
# same source built in another directory dumps alike. Run by CTest.
#
#   abi_check_test.sh <C++ compiler> <repository root>
#
# Exits 77 (a skip for CTest) without abigail-tools.
set -euo pipefail
cxx=$1
root=$2
if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
  echo "SKIP: abidw and abidiff (Debian package abigail-tools) are needed"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/abi-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Builds the widget with `macro` defined in a directory of its own, as a
# build of that version would be, and prints the library's path.
build() {
  local name=$1 macro=$2 dir=$work/$1
  mkdir -p "$dir"
  cp "$root/testing/abi/widget.h" "$root/testing/abi/widget.cpp" "$dir/"
  (cd "$dir" && "$cxx" -std=c++20 -g -O2 -fPIC -shared -fvisibility=hidden \
    -D"$macro" -Wl,-soname,libwidget.so.1 widget.cpp -o libwidget.so)
  echo "$dir/libwidget.so"
}

failures=0
first=$(build first WIDGET_FIRST)
"$root/scripts/abi-dump.sh" "$first" "$work/baseline.abi" "$work/first"

again=$(build again WIDGET_FIRST)
"$root/scripts/abi-dump.sh" "$again" "$work/again.abi" "$work/again"
if ! cmp -s "$work/baseline.abi" "$work/again.abi"; then
  echo "FAIL: one source built in two directories dumps differently" >&2
  diff "$work/baseline.abi" "$work/again.abi" >&2 || true
  failures=$((failures + 1))
fi

while read -r name macro expected; do
  library=$(build "$name" "$macro")
  status=0
  "$root/scripts/check-abi.sh" "$library" "$work/baseline.abi" "$work/$name" \
    >"$work/$name.out" 2>&1 || status=$?
  case $status in
    0) outcome=pass ;;
    1) outcome=fail ;;
    *) outcome="end with status $status" ;;
  esac
  if [ "$outcome" != "$expected" ]; then
    echo "FAIL: $name: the check should $expected, it did $outcome:" >&2
    cat "$work/$name.out" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name: the check does $expected"
  fi
done <<'CASES'
unchanged WIDGET_FIRST pass
adds_a_function WIDGET_ADDS_A_FUNCTION pass
adds_a_member WIDGET_ADDS_A_MEMBER fail
inserts_a_virtual_function WIDGET_INSERTS_A_VIRTUAL_FUNCTION fail
CASES

[ "$failures" -eq 0 ] || exit 1
