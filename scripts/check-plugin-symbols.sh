#!/usr/bin/env bash
# Checks that every SSO provider plug-in of a build exports the 21 entry
# points of TesmoPlugin.h and nothing else: no symbol of the kit, of the
# provider's own code or of the C++ runtime's inline and template entities
# (quon_add_plugin links each plug-in with a version script that keeps them
# local; on Windows a module-definition file names its exports). The
# plug-ins are the providers of <build>/providers.txt; a Windows build's are
# read from their export tables.
#
#   scripts/check-plugin-symbols.sh <build-dir>
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/providers.txt" ]; then
  echo "usage: $0 <configured and built build directory>" >&2
  exit 2
fi
build_dir=$1
header="$(dirname "$0")/../include/QUONSecurityLite/TesmoPlugin.h"

# The entry points as TESMO_ENTRY_POINTS lists them.
expected=$(sed -n 's/^  X(\(SSO[A-Za-z]*\),.*/\1/p' "$header" | sort)
[ "$(wc -l <<<"$expected")" -eq 21 ] ||
  { echo "check-plugin-symbols: $header lists no 21 entry points" >&2; exit 2; }
# Made by the linker, not by the plug-in's code.
linker_symbols='^(_init|_fini|_edata|_end|__bss_start)$'

status=0
while read -r name dir _; do
  plugin=$dir/Tesmo.dll
  if [ "$(head -c 2 "$plugin")" = MZ ]; then
    exported=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$plugin" | awk '
      /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
      inside && /^$/ { inside = 0; done = 1 }
      inside && !done { print $NF }' | sort)
  else
    exported=$(nm -D --defined-only "$plugin" | awk '{ print $NF }' |
      sed 's/@.*//' | grep -Ev "$linker_symbols" | sort)
  fi
  extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
  missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
  if [ -n "$extra" ] || [ -n "$missing" ]; then
    status=1
    [ -z "$extra" ] || echo "check-plugin-symbols: the $name provider exports more than the entry points:" \
      "$(c++filt <<<"$extra" | tr '\n' ' ')" >&2
    [ -z "$missing" ] || echo "check-plugin-symbols: the $name provider lacks" \
      "$(tr '\n' ' ' <<<"$missing")" >&2
  else
    echo "check-plugin-symbols: the $name provider exports the 21 entry points only"
  fi
done <"$build_dir/providers.txt"
exit $status
