#!/usr/bin/env bash
# Single sign-on with Kerberos, on a fresh machine, in one command: builds
# the Kerberos provider, its demo and the test realm tool (the default
# preset, those targets only), starts a realm of its own with a real KDC in
# a temporary directory (a user alice with a ticket, a service
# svc/localhost with a keytab), runs kerberos_demo against it through a
# registry file of its own, and stops the KDC and removes everything again.
# Needs no root and writes nothing outside the build tree but temporary
# directories; the machine's Kerberos configuration is neither read nor
# changed.
#
#   scripts/demo-kerberos.sh                       the demo
#   scripts/demo-kerberos.sh --mechanism spnego    extra demo options
#   scripts/demo-kerberos.sh --two-processes       single sign-on across
#       processes: two ssotool servers for two services of the realm, and
#       ssotool login to each on alice's one ticket, without a password
#
# DEMO_BUILD_DIR names another build directory (default: build/default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --kdc

build_dir=${DEMO_BUILD_DIR:-build/default}
work_dir=$(mktemp -d "${TMPDIR:-/tmp}/kerberos-demo.XXXXXX")
realm_pid=
cleanup() {
  # Closing the realm tool's input stops its KDC and removes its directory.
  if [ -n "$realm_pid" ]; then
    exec {REALM[1]}>&- 2>/dev/null || true
    wait "$realm_pid" 2>/dev/null || true
  fi
  rm -rf "$work_dir"
}
trap cleanup EXIT

log=$work_dir/build.log
echo "Building the Kerberos provider, kerberos_demo and quon_test_realm in $build_dir ..."
if ! { cmake --preset default -B "$build_dir" &&
       cmake --build "$build_dir" --target tesmo_kerberos kerberos_demo \
         quon_test_realm ssotool; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo-kerberos.sh: the build failed" >&2
  exit 1
fi

coproc REALM { "$build_dir/bin/quon_test_realm" --user alice \
                 --service svc/localhost --service svc2/localhost \
                 --kinit alice; }
realm_pid=$REALM_PID
while read -r line <&"${REALM[0]}"; do
  export "${line?}"
  [ "$line" = QUON_REALM_READY=1 ] && break
done
if [ "${QUON_REALM_READY:-}" != 1 ]; then
  echo "demo-kerberos.sh: the test realm did not start" >&2
  exit 1
fi
echo "Realm $QUON_REALM: KDC on $QUON_KDC, alice's ticket in $KRB5CCNAME"

provider_dir=$(cd "$build_dir/plugins/kerberos" && pwd)

if [ "${1:-}" = --two-processes ]; then
  ssotool=$build_dir/bin/ssotool
  servers=()
  trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; cleanup' EXIT
  # A server for each service, with that service's keytab; the configs hold
  # no secret (the keytab is a file of its own).
  addresses=()
  for n in 1 2; do
    keytab_var=QUON_KEYTAB_$n
    service_var=QUON_SERVICE_$n
    service=${!service_var}
    printf '[Provider]\nDirectory=%s\nName=krb-server\n[Parameters]\nKeytab=%s\n' \
      "$provider_dir" "${!keytab_var}" >"$work_dir/server$n.ini"
    "$ssotool" serve --listen 127.0.0.1:0 --provider-config "$work_dir/server$n.ini" \
      --server "${service%%/*}@localhost" >"$work_dir/server$n.log" &
    servers+=($!)
    for _ in $(seq 100); do
      grep -q '^listening on ' "$work_dir/server$n.log" && break
      sleep 0.1
    done
    addresses+=("$(sed -n 's/^listening on //p' "$work_dir/server$n.log")")
    [ -n "${addresses[$((n - 1))]}" ] || { echo "demo-kerberos.sh: server $n did not start" >&2; exit 1; }
    echo "\$ ssotool serve --listen 127.0.0.1:0 --provider-config server$n.ini --server ${service%%/*}@localhost &   # $service, on ${addresses[$((n - 1))]}"
  done
  printf '[Provider]\nDirectory=%s\nName=krb-client\n' "$provider_dir" >"$work_dir/client.ini"
  echo
  status=0
  for n in 1 2; do
    service_var=QUON_SERVICE_$n
    service=${!service_var}
    echo "\$ ssotool login --connect ${addresses[$((n - 1))]} --provider-config client.ini --target ${service%%/*}@localhost"
    "$ssotool" login --connect "${addresses[$((n - 1))]}" \
      --provider-config "$work_dir/client.ini" --target "${service%%/*}@localhost" || status=$?
  done
  for n in 1 2; do
    kill -TERM "${servers[$((n - 1))]}"
    wait "${servers[$((n - 1))]}" || status=$?
    echo
    echo "Server $n's log:"
    cat "$work_dir/server$n.log"
  done
  servers=()
  exit "$status"
fi

registry=$work_dir/registry.ini
printf '[Korvane]\nPath=%s\n' "$provider_dir" >"$registry"
echo "Registry $registry: Path=$provider_dir"
echo

TAMLIB_REGISTRY=$registry "$build_dir/bin/kerberos_demo" \
  --target svc@localhost --keytab "$QUON_KEYTAB_1" "$@"
