#!/usr/bin/env bash
# Checks that the provider packages of debian/control are exactly those of
# the build's one list of providers (quon_install_provider): a stanza for
# each provider and none for another, with the fields and the description
# (summary and text from SUMMARY and DESCRIPTION) that CMake gives them in
# <build>/provider_packages.control. debian/control must name its binary
# packages statically, so a provider added in CMake needs its stanza there
# too; this says which one and what it must read.
#
#   scripts/check-debian-control.sh <build-dir> [<control>]
#       <control> defaults to the source tree's debian/control
#
# Fields compare with their lines folded and runs of blanks made one space,
# so that a description may be wrapped differently.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <configured build directory> [<debian/control>]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
expected=$1/provider_packages.control
control=${2:-$source_dir/debian/control}

fail() {
  echo "check-debian-control: $*" >&2
  exit 1
}
[ -f "$expected" ] || fail "$1 has no provider_packages.control (not configured?)"
[ -f "$control" ] || fail "no $control"

# One line per field of every provider stanza: "<package> <field>: <value>",
# sorted; a stanza is a provider's when its package has the providers'
# prefix.
provider_fields() {
  awk '
    function flush() {
      if (field != "") fields[++n] = field ": " value
      field = ""
    }
    function stanza_end() {
      flush()
      if (package ~ /^quonsecuritylite-provider-/)
        for (i = 1; i <= n; i++) print package " " fields[i]
      package = ""; n = 0
    }
    /^#/ { next }
    /^[ \t]*$/ { stanza_end(); next }
    /^[ \t]/ {
      line = $0; sub(/^[ \t]+/, "", line)
      value = value " " line; next
    }
    {
      flush()
      field = $0; sub(/:.*/, "", field)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "Package") package = value
    }
    END { stanza_end() }
  ' "$1" | sed 's/[ \t][ \t]*/ /g; s/ $//' | sort
}

if ! difference=$(diff <(provider_fields "$expected") <(provider_fields "$control")); then
  echo "$difference" | sed 's/^</  only in CMake:/; s/^>/  only in debian\/control:/' |
    grep '^  only' >&2
  echo "check-debian-control: the provider packages of $control differ from the" \
    "providers of CMake (quon_install_provider) as above; it must hold exactly" \
    "these stanzas for them:" >&2
  echo >&2
  cat "$expected" >&2
  exit 1
fi
echo "ok: the provider packages of $control are those of the build's list ($(grep -c '^Package:' "$expected"))"
