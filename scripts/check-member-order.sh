#!/usr/bin/env bash
# Checks that CSSOWrapper, an exported class, lays out its data members in
# the order below, the one its users were built against: its state first,
# then one pointer per plug-in entry point. The plug-in interface lists the
# entry points in another order (the one in which they are resolved), so a
# declaration that walks that list would move the pointers without a
# compile error anywhere; the ABI baseline would then record the new order
# as readily as the old one.
#
#   scripts/check-member-order.sh <library or ABI dump>
#
# The library is read through scripts/abi-dump.sh (abidw); an ABI dump, such
# as a baseline in abi/, is read as it is. Every definition of the class in
# it is checked.
set -euo pipefail

readonly kClass=CSSOWrapper
readonly kMembers=(
  m_ssPackageName
  m_pSharedLib
  m_lock
  m_bInitialized
  m_FPTR_SSOInitPackage
  m_FPTR_SSOTermPackage
  m_FPTR_SSOInitProvider
  m_FPTR_SSOGetRequiredParameters
  m_FPTR_SSOStartLogin
  m_FPTR_SSOContinueLogin
  m_FPTR_SSOAcceptLogin
  m_FPTR_SSOImpersonate
  m_FPTR_SSORevert
  m_FPTR_SSOAssociateSecurityContext
  m_FPTR_SSOLookupSecurityContext
  m_FPTR_SSOAcquireCurrentSecurityContext
  m_FPTR_SSOReleaseSecurityContext
  m_FPTR_SSOReleaseAllSecurityContexts
  m_FPTR_SSOReleaseAllProviderSecContexts
  m_FPTR_SSOFreeBuffer
  m_FPTR_SSOFreeString
  m_FPTR_SSOFreeParameters
  m_FPTR_SSOGetError
  m_FPTR_SSOFreeError
  m_FPTR_SSOGetMessageContent
)

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <library or ABI dump>" >&2
  exit 2
fi
input=$1

dump=$input
if [[ $input != *.abi ]]; then
  dump=$(mktemp "${TMPDIR:-/tmp}/check-member-order.XXXXXX")
  trap 'rm -f "$dump"' EXIT
  "$(dirname "$0")/abi-dump.sh" "$input" "$dump"
fi

# Each definition of the class as one line: its non-static data members in
# layout order, separated by spaces. abidw writes one element a line; the
# members of nested types (depth above 1) are not the class's own.
definitions=$(awk -v class="$kClass" '
  function opens(line) {
    return line ~ /<(class|union)-decl / && line !~ /\/>[[:space:]]*$/
  }
  depth == 0 {
    if (opens($0) && index($0, "<class-decl name=\x27" class "\x27 ")) {
      depth = 1
      count = 0
    }
    next
  }
  opens($0) { depth++; next }
  /<\/(class|union)-decl>/ {
    if (--depth == 0) {
      # Insertion sort by offset: a class has a few dozen members.
      for (i = 2; i <= count; i++) {
        for (j = i; j > 1 && offset[j - 1] > offset[j]; j--) {
          t = offset[j]; offset[j] = offset[j - 1]; offset[j - 1] = t
          t = member[j]; member[j] = member[j - 1]; member[j - 1] = t
        }
      }
      line = ""
      for (i = 1; i <= count; i++) line = line (i > 1 ? " " : "") member[i]
      print line
    }
    next
  }
  depth == 1 && /<data-member / && match($0, /layout-offset-in-bits=\x27[0-9]+\x27/) {
    pending = substr($0, RSTART + 23, RLENGTH - 24) + 0
    next
  }
  depth == 1 && pending != "" && match($0, /<var-decl name=\x27[^\x27]+\x27/) {
    count++
    offset[count] = pending
    member[count] = substr($0, RSTART + 16, RLENGTH - 17)
    pending = ""
  }
' "$dump")

if [ -z "$definitions" ]; then
  echo "check-member-order: $input holds no definition of $kClass" >&2
  exit 1
fi
expected="${kMembers[*]}"
status=0
while read -r found; do
  [ "$found" = "$expected" ] && continue
  echo "check-member-order: $kClass in $input lays out its members out of" \
    "order (* marks a place that differs):" >&2
  paste -d' ' <(tr ' ' '\n' <<<"$expected") <(tr ' ' '\n' <<<"$found") |
    awk 'BEGIN { printf "     %-42s %s\n", "required", "found" }
         { printf "%s %2d %-42s %s\n", ($1 == $2 ? " " : "*"), NR, $1, $2 }' >&2
  status=1
  break
done <<<"$definitions"
if [ $status -eq 0 ]; then
  echo "check-member-order: $kClass in $input has its members in order" \
    "($(wc -l <<<"$definitions") definitions)"
fi
exit $status
