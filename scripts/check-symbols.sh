#!/usr/bin/env bash
# Checks that libQUONSecurityLitew-1-3.so exports its interface and nothing
# else: every defined dynamic symbol belongs to one of the exported classes of
# QuonlibsecurityLite103 (members, nested classes, vtables and type
# information) and carries the version node of src/quonsecurity.map, and each
# of those classes is there.
#
#   scripts/check-symbols.sh <path to libQUONSecurityLitew-1-3.so>
#
# Anything else fails: an internal class of ours (InternalException,
# SSOSessionManagerImpl, ParameterCache, SmartParasSeq, ...), a definition of
# the core library's TamLib201, and the standard library's entities that the
# compiler emits with default visibility (weak template instantiations, inline
# variables). Exported, a std:: entity would interpose on the caller's own
# copy; src/quonsecurity.map keeps them local.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <path to libQUONSecurityLitew-1-3.so>" >&2
  exit 2
fi
library=$1
ns=QuonlibsecurityLite103
map="$(dirname "$0")/../src/quonsecurity.map"

# The exported classes: those whose members the version script exports
# ("QuonlibsecurityLite103::<class>::*;"). AnsiParameter and WCharParameter
# are aggregates whose members are all inline: they may have symbols, but
# need none of their own.
mapfile -t classes < <(sed -n "s/^ *$ns::\([A-Za-z0-9_]*\)::\*;.*/\1/p" "$map")
if [ ${#classes[@]} -eq 0 ]; then
  echo "check-symbols: $map names no exported class" >&2
  exit 2
fi
aggregates=(AnsiParameter WCharParameter)
# The instantiations of InterfaceArray that the interface names.
elements=(SmartAnsiString SmartWCharString AnsiParameter WCharParameter)
# What callers cannot do without: the way in, the vtables and type
# information of the polymorphic classes, and the type information of the
# thrown types, without which a caller cannot catch them.
required=(
  "$ns::SSOSessionManager::instance()"
  "$ns::CSSOException::m_xn_OutOfMemXn"
)
for class in SSOSessionManager SessionManagerException CSSOWrapper; do
  required+=("vtable for $ns::$class")
done
for class in SSOSessionManager SessionManagerException CSSOWrapper \
  CSSOException; do
  required+=("typeinfo for $ns::$class" "typeinfo name for $ns::$class")
done
# Made by the linker, not by our code.
linker_symbols=(_init _fini _edata _end __bss_start)

# "class" when the name is in the scope of an exported class or of one of the
# named InterfaceArray instantiations (the scope's name itself included).
scope_of() {
  local name=$1 class element
  for class in "${classes[@]}"; do
    if [[ $name == "$ns::$class" || $name == "$ns::$class::"* ]]; then
      echo "$class"
      return
    fi
  done
  for element in "${elements[@]}"; do
    local array="$ns::InterfaceArray<$ns::$element>"
    if [[ $name == "$array" || $name == "$array::"* ]]; then
      echo "InterfaceArray<$element>"
      return
    fi
  done
}

# The exported scope a demangled symbol belongs to, or nothing.
owner_of() {
  local symbol=$1 prefix
  for prefix in "non-virtual thunk to " "virtual thunk to " \
    "typeinfo name for " "typeinfo for " "vtable for "; do
    symbol=${symbol#"$prefix"}
  done
  scope_of "$symbol"
}

is_linker_symbol() {
  local name
  for name in "${linker_symbols[@]}"; do
    [ "$1" != "$name" ] || return 0
  done
  return 1
}

# Every symbol carries the version node that the map names; the node itself
# appears as an absolute symbol of its own name.
map=$(dirname "$0")/../src/quonsecurity.map
node=$(sed -n 's/^\([A-Za-z0-9_.]*\) {$/\1/p' "$map")
[ -n "$node" ] || { echo "check-symbols: $map names no version node" >&2; exit 1; }
symbols=$(nm -D --defined-only -P "$library" | cut -d' ' -f1 | grep -vxF "$node" || true)
[ -n "$symbols" ] || { echo "check-symbols: $library defines no dynamic symbol" >&2; exit 1; }
unversioned=$(grep -vF "@@$node" <<<"$symbols" || true)
if [ -n "$unversioned" ]; then
  echo "check-symbols: symbols without the version $node:" >&2
  c++filt <<<"$unversioned" | sed 's/^/  /' >&2
  exit 1
fi
mangled=$(sed 's/@.*//' <<<"$symbols")
mapfile -t names < <(c++filt <<<"$mangled")

declare -A found_scope=()
declare -A present=()
strays=()
for name in "${names[@]}"; do
  present[$name]=1
  owner=$(owner_of "$name")
  if [ -n "$owner" ]; then
    found_scope[$owner]=1
  elif ! is_linker_symbol "$name"; then
    strays+=("$name")
  fi
done

status=0
if [ ${#strays[@]} -gt 0 ]; then
  echo "check-symbols: exported but not part of the interface:" >&2
  printf '  %s\n' "${strays[@]}" | sort -u >&2
  status=1
fi
for class in "${classes[@]}"; do
  [[ " ${aggregates[*]} " == *" $class "* ]] && continue
  if [ -z "${found_scope[$class]:-}" ]; then
    echo "check-symbols: no symbol of $ns::$class" >&2
    status=1
  fi
done
for element in "${elements[@]}"; do
  if [ -z "${found_scope[InterfaceArray<$element>]:-}" ]; then
    echo "check-symbols: no symbol of $ns::InterfaceArray<$ns::$element>" >&2
    status=1
  fi
done
for name in "${required[@]}"; do
  if [ -z "${present[$name]:-}" ]; then
    echo "check-symbols: missing $name" >&2
    status=1
  fi
done

if [ $status -eq 0 ]; then
  echo "check-symbols: $library exports ${#names[@]} symbols, all of the" \
    "interface: $(printf '%s\n' "${!found_scope[@]}" | sort | tr '\n' ' ')"
fi
exit $status
