#!/usr/bin/env bash
# Records the ABI of both libraries as the new baseline in abi/, from the
# release build (the one that is packaged, built here first). Run it only
# when the ABI is meant to change, and commit the baseline with the change:
# the symbols stage compares every build against it (scripts/check-abi.sh).
#
#   scripts/update-abi-baseline.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target quonsecurity tamlib
mkdir -p abi
for library in libQUONSecurityLitew-1-3 libtamlibw-2-1; do
  scripts/abi-dump.sh "build/release/lib/$library.so" "abi/$library.abi"
  echo "abi/$library.abi: the ABI of build/release/lib/$library.so"
done
