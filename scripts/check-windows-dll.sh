#!/usr/bin/env bash
# Checks the Windows form of the library: its import table names the entry
# routine's DisableThreadLibraryCalls and Winsock's ws2_32.dll (htonl,
# ntohl), and it exports the interface namespace and nothing else but the
# type information of the exported classes' bases, which a caller needs to
# catch the library's exceptions by those bases.
#
#   scripts/check-windows-dll.sh <libQUONSecurityLitew-1-3.dll>
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <libQUONSecurityLitew-1-3.dll>" >&2
  exit 2
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
headers=$("$objdump" -p "$1")
status=0
breach() {
  echo "check-windows-dll: $*" >&2
  status=1
}

imports_of() {
  awk -v dll="$1" '
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }
    /^$/ { inside = 0 }' <<<"$headers"
}
imports_of KERNEL32.dll | grep -qx DisableThreadLibraryCalls ||
  breach "$1 does not import DisableThreadLibraryCalls"
for function in htonl ntohl; do
  imports_of WS2_32.dll | grep -qx "$function" ||
    breach "$1 does not import $function from ws2_32.dll"
done

mapfile -t exports < <(awk '
  /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^$/ { exit }
  inside { print $NF }' <<<"$headers")
[ ${#exports[@]} -gt 0 ] || breach "$1 exports nothing"
interface=0
for name in "${exports[@]}"; do
  case "$name" in
    *QuonlibsecurityLite103*) interface=$((interface + 1)) ;;
    _ZTI* | _ZTS*) ;;  # a base's type information
    *) breach "$1 exports $name, outside the interface namespace" ;;
  esac
done
[ "$interface" -gt 0 ] || breach "$1 exports nothing of QuonlibsecurityLite103"
[ $status -eq 0 ] &&
  echo "check-windows-dll: $1 imports its entry routine's and Winsock's functions and exports $interface interface symbols"
exit $status
