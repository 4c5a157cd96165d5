#!/usr/bin/env bash
# scripts/check-debian-control.sh against the tree's debian/control and
# against copies of it that each break one thing.
#
#   debian_control_test.sh <source-dir> <configured build-dir>
set -euo pipefail
source_dir=$1 build_dir=$2
check=$source_dir/scripts/check-debian-control.sh
control=$source_dir/debian/control
work=$(mktemp -d "${TMPDIR:-/tmp}/debian-control-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

"$check" "$build_dir" "$control" >/dev/null ||
  { echo "FAIL: the tree's debian/control is refused"; failures=$((failures + 1)); }

# The first provider of the build's list, whose stanza the cases change.
provider=$(head -n 1 "$build_dir/provider_packages.txt" | cut -d: -f1)
[ -n "$provider" ] || { echo "FAIL: the build lists no provider package"; exit 1; }

# <name> <what the message must name> <awk program over the control file's
# paragraphs; `ours` is true in the provider's stanza>
cases=(
  "stanza missing|$provider|!ours"
  "summary changed|$provider|ours { sub(/Description: [^\n]*/, \"Description: another summary\") } 1"
  "description changed|$provider|ours { sub(/\n [^\n]*\$/, \"\n another last line\") } 1"
  "another provider's stanza|quonsecuritylite-provider-unlisted|1; ours { s = \$0; gsub(/$provider/, \"quonsecuritylite-provider-unlisted\", s); print s }"
  "field changed|$provider|ours { sub(/Section: net/, \"Section: libs\") } 1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name named program <<<"$entry"
  awk -v RS= -v ORS='\n\n' -v package="$provider" \
    "{ ours = (\$0 ~ (\"Package: \" package \"\n\")) } $program" \
    "$control" >"$work/control"
  status=0
  "$check" "$build_dir" "$work/control" >/dev/null 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $name: exit status $status, not 1"
    failures=$((failures + 1))
  elif ! grep -q "only in .*$named" "$work/err"; then
    echo "FAIL: $name: the message does not name $named:"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok: $name is refused"
  fi
done
[ "$failures" -eq 0 ]
