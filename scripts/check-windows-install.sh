#!/usr/bin/env bash
# Installs the windows build into a temporary prefix, packs it as CPack's
# ZIP, cross-builds testing/install_consumer against the installed CMake
# package and runs it under Wine (in the build's own prefix) with the
# installed DLLs only.
#
#   scripts/check-windows-install.sh <windows-build-dir>
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 <windows-build-dir>" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/check-windows-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-windows-install: $*" >&2
  exit 1
}

echo "--- install into a temporary prefix"
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
for file in bin/libQUONSecurityLitew-1-3.dll bin/tamlibw-2-1.dll \
  bin/libstdc++-6.dll lib/libQUONSecurityLitew-1-3.dll.a \
  lib/cmake/QUONSecurityLite/QUONSecurityLiteConfig.cmake \
  include/QUONSecurityLite/SSOSessionManager.h; do
  [ -f "$work/prefix/$file" ] || fail "the install tree lacks $file"
done

echo "--- pack the install tree (ZIP)"
(cd "$build_dir" && cpack --config CPackConfig.cmake -B "$work/packages") \
  >/dev/null || fail "cpack failed"
ls "$work"/packages/*.zip >/dev/null || fail "no ZIP was made"

echo "--- cross-build the consumer against the installed package"
cmake -S "$source_dir/testing/install_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DQUONSecurityLite_DIR="$work/prefix/lib/cmake/QUONSecurityLite" \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring the consumer failed"; }
cmake --build "$work/consumer" >/dev/null || fail "building the consumer failed"

echo "--- run the consumer under Wine with the installed DLLs"
prefix_dir=$(sed 's|/|\\|g' <<<"$work/prefix/bin")
if ! WINEPATH="Z:$prefix_dir" "$source_dir/scripts/wine-run.sh" \
  --prefix "$build_dir/wineprefix" "$work/consumer/quon_consumer.exe" \
  >"$work/consumer.out" 2>&1; then
  cat "$work/consumer.out" >&2
  fail "the consumer failed"
fi
# The Windows C runtime ends its text lines with CR LF.
tr -d '\r' <"$work/consumer.out" | grep -qx "consumer: all checks passed" ||
  { cat "$work/consumer.out" >&2; fail "the consumer did not pass"; }
echo "check-windows-install: installed, packed, consumer built and passed"
