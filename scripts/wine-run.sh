#!/usr/bin/env bash
# Runs a Windows program of the windows build under 64-bit Wine, in a Wine
# prefix of the build's own (never ~/.wine). It is the build's
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test through it.
#
#   wine-run.sh --prefix DIR PROGRAM.exe [ARGS...]  runs PROGRAM
#   wine-run.sh --prefix DIR --start-server         starts one wineserver
#   wine-run.sh --prefix DIR --stop-server          stops it
#
# The prefix is created on first use (about 7 s), under a lock so that tests
# started at once do not create it twice. Without a running wineserver each
# program pays about 2.5 s to start one; with a persistent server it starts in
# about 0.1 s. So every run starts a server that stays for a while after its
# last program ends (QUON_WINESERVER_LINGER seconds, 30 unless set); a test
# run starts one with --start-server and stops it with --stop-server.
set -euo pipefail

if [[ ${1:-} != --prefix || $# -lt 3 ]]; then
  echo "usage: wine-run.sh --prefix DIR (PROGRAM.exe [ARGS...] |" \
    "--start-server | --stop-server)" >&2
  exit 2
fi
prefix=$2
shift 2

wine=${QUON_WINE:-/usr/lib/wine/wine64}
wineserver=${QUON_WINESERVER:-/usr/lib/wine/wineserver64}
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
if [[ ! -x $wine ]]; then
  echo "wine-run.sh: no 64-bit Wine at $wine (scripts/install-deps.sh" \
    "installs it)" >&2
  exit 2
fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No installer dialogs for the browser and .NET engines nobody here needs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

# A server detached from the caller's output and process group: ctest waits
# for the pipes of what a test leaves running, and must not wait for this.
start_server() {
  setsid "$wineserver" -p"$1" </dev/null >/dev/null 2>&1 &
}

ensure_prefix() {
  # The server writes the registry files out only now and then, so a marker
  # of our own says that wineboot has finished.
  [[ -f $prefix/.initialised ]] && return 0
  (
    flock 9
    if [[ ! -f $prefix/.initialised ]]; then
      start_server "${QUON_WINESERVER_LINGER:-30}"
      "$wine" wineboot.exe --init </dev/null >/dev/null 2>&1
      touch "$prefix/.initialised"
    fi
  ) 9>"$prefix.lock"
}

# Wine starts its services (services.exe and the rest) with the first
# program of a server, and they inherit that program's output: a test
# runner then waits for them as it waits for the test's output to end. So
# they are started here first, with no output of the caller's, whenever no
# server of this prefix is running (its socket lies in a directory named for
# the prefix's device and inode, under /tmp/.wine-<uid> or, as Debian
# builds Wine, /tmp/wine-*).
ensure_services() {
  local id socket
  id=server-$(printf '%x' "$(stat -c %d "$prefix")")-$(printf '%x' "$(stat -c %i "$prefix")")
  for socket in /tmp/.wine-"$(id -u)"/"$id"/socket /tmp/wine-*/"$id"/socket; do
    [[ -S $socket ]] && return 0
  done
  start_server "$1"
  "$wine" wineboot.exe </dev/null >/dev/null 2>&1 || true
}

case $1 in
  --start-server)
    ensure_prefix
    "$wineserver" -k 2>/dev/null || true
    start_server ""
    "$wine" wineboot.exe </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
  --stop-server)
    "$wineserver" -k 2>/dev/null || true
    exit 0
    ;;
esac

ensure_prefix
ensure_services "${QUON_WINESERVER_LINGER:-30}"
exec "$wine" "$@"
