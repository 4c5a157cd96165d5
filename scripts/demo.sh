#!/usr/bin/env bash
# See it work: builds ssotool and the reference SSO provider (the default
# preset, those two targets only) and runs `ssotool demo` against the freshly
# built provider, through a registry file of its own in a temporary
# directory that it removes again. Needs no root and writes nothing outside
# the build tree but that directory.
#
#   scripts/demo.sh                  the demo
#   scripts/demo.sh --trace          the demo with the library's traces on stderr
#   scripts/demo.sh --two-processes  a login across two processes: ssotool
#                                    serve on 127.0.0.1 and ssotool login to
#                                    it, each with a provider config of its
#                                    own holding a fresh key
#
# DEMO_BUILD_DIR names another build directory (default: build/default).
set -euo pipefail
cd "$(dirname "$0")/.."

# Wrong usage is refused before anything is installed or built.
case "$#:${1:-}" in
  0: | 1:--trace | 1:--two-processes) ;;
  *)
    echo "usage: $0 [--trace | --two-processes]" >&2
    exit 2
    ;;
esac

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
ssotool=$build_dir/bin/ssotool

if [ "${1:-}" = --two-processes ]; then
  # demo-user's key: 32 bytes from the kernel's random source, held by the
  # client. The server holds only the key derived from it for its own name
  # (HMAC-SHA-256, as plugins/reference/reference_provider.h says), which
  # checks logins to this server and is of no use anywhere else. Neither is
  # ever shown; the config files hold secrets, so they are private.
  command -v openssl >/dev/null || { echo "demo.sh: --two-processes needs openssl" >&2; exit 1; }
  key=$(openssl rand -hex 32)
  server_key=$(printf 'tesmo-reference-server-key-v2\000\013demo-server' |
    openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" -r | cut -d' ' -f1)
  umask 077
  printf '[Provider]\nDirectory=%s\nName=demo-server\n[Parameters]\nExchangeLifetime=60\nAttribute.demo-user.Role=demonstrator\n[Secrets]\nServerKey.demo-user=%s\n' \
    "$provider_dir" "$server_key" >"$work_dir/server.ini"
  printf '[Provider]\nDirectory=%s\nName=demo-client\n[Secrets]\nSecret.demo-user=%s\n' \
    "$provider_dir" "$key" >"$work_dir/client.ini"
  unset key server_key

  # The server's log goes to a file; its first line names the port.
  log=$work_dir/server.log
  "$ssotool" serve --listen 127.0.0.1:0 --provider-config "$work_dir/server.ini" \
    --server demo-server >"$log" &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work_dir"' EXIT
  for _ in $(seq 100); do
    grep -q '^listening on ' "$log" && break
    kill -0 "$server" 2>/dev/null || { echo "demo.sh: the server did not start" >&2; exit 1; }
    sleep 0.1
  done
  address=$(sed -n 's/^listening on //p' "$log")
  [ -n "$address" ] || { echo "demo.sh: the server did not say where it listens" >&2; exit 1; }

  echo "\$ ssotool serve --listen 127.0.0.1:0 --provider-config server.ini --server demo-server &"
  echo "\$ ssotool login --connect $address --provider-config client.ini --target demo-server --user demo-user"
  status=0
  "$ssotool" login --connect "$address" --provider-config "$work_dir/client.ini" \
    --target demo-server --user demo-user || status=$?
  kill -TERM "$server"
  wait "$server" || status=$?
  echo
  echo "The server's log:"
  cat "$log"
  exit "$status"
fi

registry=$work_dir/registry.ini
printf '[Korvane]\nPath=%s\n' "$provider_dir" >"$registry"
echo "Registry $registry: Path=$provider_dir"
echo

# Not exec: the trap must still remove the temporary directory.
TAMLIB_REGISTRY=$registry "$ssotool" demo "$@"
