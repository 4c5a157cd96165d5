#!/usr/bin/env bash
# See it work: builds ssotool and the reference SSO provider (the default
# preset, those two targets only) and runs `ssotool demo` against the freshly
# built provider, through a registry file of its own in a temporary
# directory that it removes again. Needs no root and writes nothing outside
# the build tree but that directory.
#
#   scripts/demo.sh            the demo
#   scripts/demo.sh --trace    the demo with the library's traces on stderr
#
# DEMO_BUILD_DIR names another build directory (default: build/default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${DEMO_BUILD_DIR:-build/default}
work_dir=$(mktemp -d "${TMPDIR:-/tmp}/ssotool-demo.XXXXXX")
trap 'rm -rf "$work_dir"' EXIT

# The build's own output only matters when it fails.
log=$work_dir/build.log
echo "Building ssotool and the reference provider in $build_dir ..."
if ! { cmake --preset default -B "$build_dir" &&
       cmake --build "$build_dir" --target ssotool tesmo_reference; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo.sh: the build failed" >&2
  exit 1
fi

provider_dir=$(cd "$build_dir/plugins/reference" && pwd)
registry=$work_dir/registry.ini
printf '[Korvane]\nPath=%s\n' "$provider_dir" >"$registry"
echo "Registry $registry: Path=$provider_dir"
echo

# Not exec: the trap must still remove the temporary directory.
TAMLIB_REGISTRY=$registry "$build_dir/bin/ssotool" demo "$@"
