#!/usr/bin/env bash
# Builds the Debian packages of a build with CPack and checks them the way a
# distribution would: lintian, the names and contents Debian policy asks of
# shared-library packages, and the unpacked packages as an installed tree
# (scripts/check-install.sh on it: layout, consumer through the CMake package
# and pkg-config). Then ssotool, its man page and its completion from that
# tree. Nothing is installed on the machine: the packages are unpacked with
# dpkg-deb -x into a temporary root.
#
#   scripts/check-packages.sh <build-dir>   the release build (prefix /usr)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
  echo "usage: $0 <configured and built build directory>" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" | head -n 1
}
version=$(cache_value CMAKE_PROJECT_VERSION)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
install_prefix=$(cache_value CMAKE_INSTALL_PREFIX)
[ "$install_prefix" = /usr ] ||
  fail "packages are made from a build for /usr, not $install_prefix"

work=$(mktemp -d "${TMPDIR:-/tmp}/quon-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "--- cpack $build_dir"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
mapfile -t debs < <(find "$work/out" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -gt 0 ] || fail "cpack made no package"
printf '%s\n' "${debs[@]##*/}"

echo "--- lintian"
# Left on purpose, and why:
#   initial-upload-closes-no-bugs: the first changelog entry of a package
#     new to Debian closes its ITP bug; these packages are not uploaded to
#     Debian, so there is none to close.
#   maintscript-calls-ldconfig: CPack's DEB generator writes a postinst and
#     postrm that call ldconfig for every package with a library under
#     /usr/lib, and has no switch to leave them out; they repeat what the
#     ldconfig trigger does and are harmless.
lintian --fail-on error,warning --tag-display-limit 0 \
  --suppress-tags initial-upload-closes-no-bugs,maintscript-calls-ldconfig \
  "${debs[@]}" || fail "lintian reports the problems above"

echo "--- package names and contents"
package_of() { dpkg-deb -f "$1" Package; }
contents_of() { dpkg-deb -c "$1" | awk '{ $1 = $1; print }'; }
deb_named() {
  local deb
  for deb in "${debs[@]}"; do
    [ "$(package_of "$deb")" = "$1" ] && { echo "$deb"; return; }
  done
  fail "no package $1"
}
# A shared library's runtime package is named after its SONAME, holds the
# library and its SONAME link only, activates the ldconfig trigger and
# declares the library in its shlibs; the unversioned link is in -dev.
check_runtime_package() {
  local library=$1 dev=$2
  local soname package deb
  soname=$(readelf -d "$build_dir/lib/$library.so" |
    sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  package=$(tr '[:upper:]' '[:lower:]' <<<"${soname%%.so.*}")
  [[ $package =~ [0-9]$ ]] && package+=-
  package+=${soname##*.so.}
  deb=$(deb_named "$package")
  contents=$(contents_of "$deb")
  grep -qF " ./usr/$libdir/$soname -> " <<<"$contents" ||
    fail "$package lacks the link $soname"
  ! grep -qF " ./usr/$libdir/$library.so -> " <<<"$contents" ||
    fail "$package holds the unversioned link $library.so"
  grep -qF " ./usr/$libdir/$library.so -> " <<<"$(contents_of "$(deb_named "$dev")")" ||
    fail "$dev lacks the unversioned link $library.so"
  mkdir -p "$work/control/$package"
  dpkg-deb -e "$deb" "$work/control/$package"
  grep -qx "activate-noawait ldconfig" "$work/control/$package/triggers" ||
    fail "$package does not activate the ldconfig trigger"
  grep -q "^${soname%%.so.*} ${soname##*.so.} $package " \
    "$work/control/$package/shlibs" || fail "$package has no shlibs entry"
  echo "ok: $package holds $soname"
}
check_runtime_package libQUONSecurityLitew-1-3 libquonsecuritylite-dev
check_runtime_package libtamlibw-2-1 libtamlib-dev
# Every file root's, and nothing that group or others may write: the
# library loads a provider only from such a tree.
for deb in "${debs[@]}"; do
  bad=$(contents_of "$deb" |
    awk '$1 !~ /^l/ && ($2 != "root/root" || $1 ~ /^.....w/ || $1 ~ /^........w/)')
  [ -z "$bad" ] || fail "$(package_of "$deb") holds files that are not root's or are writable: $bad"
done

echo "--- unpack into a temporary root"
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
[ "$(dpkg-deb -f "$(deb_named quonsecuritylite-tools)" Version)" = "$version-1" ] ||
  fail "the packages do not carry version $version-1"

"$source_dir/scripts/check-install.sh" "$build_dir" "$root/usr"

echo "--- ssotool from the unpacked tree"
ssotool=$root/usr/bin/ssotool
out=$(env -u LD_LIBRARY_PATH "$ssotool" --version)
echo "$out"
[[ $(head -n 1 <<<"$out") == "ssotool (QUONSecurityLite) $version" ]] || fail "ssotool --version does not print $version"
# Each installed provider of the build's list (providers.txt) passes
# ssotool check before any registry names it
# (no configuration of the machine is read: no registry, no krb5.conf).
mapfile -t providers < <(cut -d' ' -f1 "$build_dir/providers.txt")
[ ${#providers[@]} -gt 0 ] || fail "$build_dir/providers.txt lists no provider"
for provider in "${providers[@]}"; do
  env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work/no-registry" \
    KRB5_CONFIG="$work/no-krb5.conf" KRB5CCNAME="FILE:$work/no-ccache" \
    "$ssotool" check --plugin-dir "$root/usr/$libdir/quonsecurity/providers/$provider" \
    >"$work/check.out" 2>&1 ||
    { cat "$work/check.out" >&2; fail "ssotool check refuses the installed $provider provider"; }
  echo "ok: ssotool check passes the installed $provider provider"
done
MANPATH=$root/usr/share/man man -P cat ssotool >"$work/man.txt" 2>"$work/man.err" ||
  { cat "$work/man.err" >&2; fail "man ssotool does not work from the tree"; }
grep -q "ssotool" "$work/man.txt" && grep -q -- "--version" "$work/man.txt" ||
  fail "man ssotool does not show the tool's manual"
echo "ok: man ssotool shows $(wc -l <"$work/man.txt") lines"
# The completion script, sourced as bash-completion would, completes the
# commands.
completion=$(bash -c 'source "$1" && COMP_WORDS=(ssotool par) COMP_CWORD=1 &&
  $(complete -p ssotool | sed "s/.*-F \([^ ]*\).*/\1/") ssotool par ssotool &&
  echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/ssotool")
[ "$completion" = params ] ||
  fail "the installed completion completes 'ssotool par' to '$completion'"
echo "ok: the installed completion completes 'ssotool par' to params"

echo "=== package check passed: ${#debs[@]} packages of $build_dir"
