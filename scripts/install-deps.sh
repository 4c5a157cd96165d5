#!/usr/bin/env bash
# Installs the Debian packages that are missing, or, when not run as root,
# names exactly the ones that are missing.
#
#   scripts/install-deps.sh          the build set: what building the library,
#                                    its tools, providers and test suites and
#                                    running the demos needs
#   scripts/install-deps.sh --kdc    the build set and the Kerberos programs
#                                    (a KDC for scripts/demo-kerberos.sh)
#   scripts/install-deps.sh --test   the build set and what the test stages
#                                    of scripts/test.sh need besides: clang and
#                                    its sanitizer runtimes, the Kerberos
#                                    programs, the benchmark libraries, the
#                                    ABI, package, documentation and coverage
#                                    tools, curl and python3-gssapi (the
#                                    HTTP Negotiate and Kerberos interop
#                                    tests' other side), mingw-w64 and Wine
#                                    (the windows stage)
#   scripts/install-deps.sh --list [--kdc|--test]   print the set only
#
# The KDC packages (krb5-kdc, krb5-admin-server, and krb5-config, which
# krb5-user pulls in) are installed so that they leave the machine as it
# was: no service is started (a policy-rc.d for the install) and none is left
# enabled, no realm is configured (debconf answers: no default realm, no
# servers, no kdc.conf), and /etc/krb5.conf, which krb5-config writes from
# its template when there is none, is removed again if the install made it.
# The tests start realms of their own in temporary directories.
set -euo pipefail

usage() {
  echo "usage: $0 [--kdc | --test] [--list]" >&2
  exit 2
}
want_kdc=0 want_test=0 list_only=0
for arg in "$@"; do
  case "$arg" in
    --kdc) want_kdc=1 ;;
    --test) want_test=1 want_kdc=1 ;;
    --list) list_only=1 ;;
    *) usage ;;
  esac
done

build_packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev
  libssl-dev nlohmann-json3-dev libcli11-dev libasio-dev libkrb5-dev
  openssl help2man
)
kdc_packages=(krb5-kdc krb5-admin-server krb5-user)
test_packages=(
  clang libclang-rt-14-dev
  libbenchmark-dev protobuf-compiler libprotobuf-dev
  abigail-tools dpkg-dev debhelper lintian man-db doxygen gcovr
  curl python3-gssapi
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine
)
packages=("${build_packages[@]}")
[ "$want_kdc" -eq 0 ] || packages+=("${kdc_packages[@]}")
[ "$want_test" -eq 0 ] || packages+=("${test_packages[@]}")
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo $0${*:+ $*}" >&2
  exit 1
fi

# The services of the KDC packages that this run installs (a KDC that was
# installed before is left as it is).
new_services=()
for service in krb5-kdc krb5-admin-server; do
  [[ " ${missing[*]} " == *" $service "* ]] && new_services+=("$service")
done

# No service starts during the install; a policy-rc.d that is there already
# is kept and left alone.
policy=/usr/sbin/policy-rc.d
own_policy=0
krb5_conf_existed=0
if [ -e /etc/krb5.conf ] || [ -L /etc/krb5.conf ]; then krb5_conf_existed=1; fi
cleanup() {
  [ "$own_policy" -eq 0 ] || rm -f "$policy"
}
trap cleanup EXIT
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs.\nexit 101\n' >"$policy"
  chmod 0755 "$policy"
  own_policy=1
fi

# The answers of the Kerberos packages' questions: no default realm, no
# servers, no kdc.conf or /etc/default/krb5-kdc written by debconf.
# debconf-set-selections only records them; a machine whose answers were
# given before keeps them.
debconf-set-selections <<'EOF'
krb5-config krb5-config/default_realm string
krb5-config krb5-config/add_servers_realm string
krb5-config krb5-config/add_servers boolean false
krb5-config krb5-config/kerberos_servers string
krb5-config krb5-config/admin_server string
krb5-config krb5-config/dns_for_default boolean false
krb5-kdc krb5-kdc/debconf boolean false
EOF

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"

# Left disabled: for systemd (works whether or not systemd runs) and for the
# init scripts' runlevel links.
for service in "${new_services[@]}"; do
  if command -v systemctl >/dev/null; then
    systemctl disable --quiet "$service.service" 2>/dev/null || true
  fi
  if [ -x "/etc/init.d/$service" ]; then
    update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
  echo "Installed $service and left it disabled and stopped"
done
# krb5-config copies its template, which names realms that are not the
# user's, when there is no /etc/krb5.conf; the tests do not read it.
if [ "$krb5_conf_existed" -eq 0 ] && [ -f /etc/krb5.conf ] &&
  ! dpkg -S /etc/krb5.conf >/dev/null 2>&1; then
  rm -f /etc/krb5.conf
  echo "Removed the /etc/krb5.conf that krb5-config wrote: the machine has no Kerberos configuration, as before"
fi
