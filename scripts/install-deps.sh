#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, or, when not
# run as root, names exactly the ones that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev nlohmann-json3-dev libcli11-dev libasio-dev openssl
  protobuf-compiler libprotobuf-dev gcovr
  krb5-kdc krb5-admin-server krb5-user libkrb5-dev
  curl python3-gssapi
  abigail-tools help2man man-db dpkg-dev lintian
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
