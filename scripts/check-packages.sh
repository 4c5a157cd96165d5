#!/usr/bin/env bash
# Builds the Debian packages the Debian way (debian/, dpkg-buildpackage -b)
# from a copy of the source tree as a fresh clone holds it, and checks them
# the way a distribution would: debian/control's provider stanzas against
# the build's one list of providers, lintian, the names, contents and control
# fields Debian policy asks of shared-library packages, a -dbgsym package
# with the debug information of every binary, hardened binaries, and the
# unpacked packages as an installed tree (scripts/check-install.sh on it:
# layout, consumer through the CMake package and pkg-config). Then ssotool,
# the man pages and the completion from that tree. Nothing is installed on
# the machine: the packages are unpacked with dpkg-deb -x into a temporary
# root.
#
#   scripts/check-packages.sh [<out-dir>]   default build/packages
#
# dpkg-buildpackage writes its results into the parent of the tree it
# builds, so the tree is copied to <out-dir>/src and the packages land in
# <out-dir>, never beside the checkout. DEB_BUILD_OPTIONS is passed on
# (default parallel=<cores>); QUON_WERROR=ON makes warnings errors.
set -euo pipefail

if [ $# -gt 1 ]; then
  echo "usage: $0 [<out-dir>]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out_dir=${1:-$source_dir/build/packages}

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# The files a fresh clone holds (and new ones not ignored, so that a change
# shows before it is committed); outside a git checkout, all but the builds.
list_source_files() {
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard
  else
    (cd "$source_dir" && find . -path ./build -prune -o -path './build-*' -prune \
      -o -type f -print0)
  fi
}

# <out-dir> is emptied first, so it must be one that this script made.
if [ -e "$out_dir" ] && [ ! -e "$out_dir/.quon-packages" ]; then
  fail "$out_dir exists and was not made by this script"
fi
rm -rf "$out_dir"
mkdir -p "$out_dir/src"
touch "$out_dir/.quon-packages"
out_dir=$(cd "$out_dir" && pwd)
tree=$out_dir/src
echo "--- copy the source tree to $tree"
list_source_files | (cd "$source_dir" && while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done) | tar -C "$source_dir" --null -T - -cf - | tar -C "$tree" -xf -

work=$(mktemp -d "${TMPDIR:-/tmp}/quon-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(QUONSecurityLite VERSION \([0-9.]*\) .*/\1/p' \
  "$source_dir/CMakeLists.txt")
deb_version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
[ "${deb_version%-*}" = "$version" ] ||
  fail "debian/changelog is at $deb_version, the project at $version"

echo "--- dpkg-buildpackage -b -us -uc (Debian version $deb_version)"
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
(cd "$tree" && dpkg-buildpackage -b -us -uc) >"$out_dir/build.log" 2>&1 ||
  { tail -n 60 "$out_dir/build.log" >&2; fail "dpkg-buildpackage failed (log: $out_dir/build.log)"; }
changes=$out_dir/quonsecuritylite_${deb_version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
[ -f "$changes" ] || fail "dpkg-buildpackage made no $changes"
mapfile -t all_debs < <(find "$out_dir" -maxdepth 1 -name '*.deb' | sort)
debs=() dbgsyms=()
for deb in "${all_debs[@]}"; do
  case "$deb" in
    *-dbgsym_*) dbgsyms+=("$deb") ;;
    *) debs+=("$deb") ;;
  esac
done
[ ${#debs[@]} -gt 0 ] || fail "dpkg-buildpackage made no package"
printf '%s\n' "${all_debs[@]##*/}"
# The build tree, for the libraries' SONAMEs and check-install.sh's settings.
build_dir=$tree/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -f "$build_dir/providers.txt" ] || fail "$build_dir has no providers.txt"
mapfile -t providers < <(cut -d' ' -f1 "$build_dir/providers.txt")
[ ${#providers[@]} -gt 0 ] || fail "$build_dir/providers.txt lists no provider"

echo "--- the provider packages of debian/control and the build's list"
# (debian/rules checks it too, before it builds)
"$source_dir/scripts/check-debian-control.sh" "$build_dir" "$tree/debian/control" ||
  fail "debian/control does not hold the build's providers"

echo "--- lintian"
# Left on purpose, and why:
#   initial-upload-closes-no-bugs: the first changelog entry of a package
#     new to Debian closes its ITP bug; these packages are not uploaded to
#     Debian, so there is none to close.
lintian --fail-on error,warning --tag-display-limit 0 \
  --suppress-tags initial-upload-closes-no-bugs \
  "$changes" || fail "lintian reports the problems above"

echo "--- package names, contents and control fields"
package_of() { dpkg-deb -f "$1" Package; }
contents_of() { dpkg-deb -c "$1" | awk '{ $1 = $1; print }'; }
deb_named() {
  local deb
  for deb in "${all_debs[@]}"; do
    [ "$(package_of "$deb")" = "$1" ] && { echo "$deb"; return; }
  done
  fail "no package $1"
}
# A shared library's runtime package is named after its SONAME, holds the
# library and its SONAME link only, is Multi-Arch: same, activates the
# ldconfig trigger and declares the library in its shlibs and symbols; the
# unversioned link is in -dev.
check_runtime_package() {
  local library=$1 dev=$2
  local soname package deb contents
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
  for p in "$package" "$dev"; do
    [ "$(dpkg-deb -f "$(deb_named "$p")" Multi-Arch)" = same ] ||
      fail "$p is not Multi-Arch: same"
  done
  mkdir -p "$work/control/$package"
  dpkg-deb -e "$deb" "$work/control/$package"
  grep -qx "activate-noawait ldconfig" "$work/control/$package/triggers" ||
    fail "$package does not activate the ldconfig trigger"
  grep -q "^${soname%%.so.*} ${soname##*.so.} $package " \
    "$work/control/$package/shlibs" || fail "$package has no shlibs entry"
  grep -q "^$soname $package #MINVER#" "$work/control/$package/symbols" ||
    fail "$package has no symbols file"
  echo "ok: $package holds $soname"
}
check_runtime_package libQUONSecurityLitew-1-3 libquonsecuritylite-dev
check_runtime_package libtamlibw-2-1 libtamlib-dev
for deb in "${all_debs[@]}"; do
  # Every file root's, and nothing that group or others may write: the
  # library loads a provider only from such a tree.
  bad=$(contents_of "$deb" |
    awk '$1 !~ /^l/ && ($2 != "root/root" || $1 ~ /^.....w/ || $1 ~ /^........w/)')
  [ -z "$bad" ] || fail "$(package_of "$deb") holds files that are not root's or are writable: $bad"
  [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] ||
    fail "$(package_of "$deb") does not carry version $deb_version"
done
[ -n "$(dpkg-deb -f "$(deb_named quonsecuritylite-tools)" Homepage)" ] ||
  fail "the packages name no Homepage"

echo "--- unpack into a temporary root"
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
for deb in "${dbgsyms[@]}"; do dpkg-deb -x "$deb" "$work/dbgsym"; done

echo "--- stripped, hardened binaries with their debug information in -dbgsym"
elf_count=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  elf_count=$((elf_count + 1))
  name=${file#"$root"}
  ! readelf -S "$file" | grep -q '\.debug_info' || fail "$name is not stripped"
  build_id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
  [ -n "$build_id" ] || fail "$name has no build ID"
  debug=$work/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  # (a debug file keeps the program headers but not what they point to)
  [ -f "$debug" ] && readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' ||
    fail "no -dbgsym package holds the debug information of $name"
  readelf -d "$file" | grep -q 'BIND_NOW' || fail "$name is not linked with -z now"
  readelf -l "$file" | grep -q 'GNU_RELRO' || fail "$name is not linked with -z relro"
done < <(find "$root" -type f -print0)
[ "$elf_count" -gt 0 ] || fail "the packages hold no binary"
echo "ok: $elf_count binaries, stripped, with relro and bind-now, debug information in ${#dbgsyms[@]} -dbgsym packages"

"$source_dir/scripts/check-install.sh" "$build_dir" "$root/usr"

echo "--- ssotool from the unpacked tree"
ssotool=$root/usr/bin/ssotool
out=$(env -u LD_LIBRARY_PATH "$ssotool" --version)
echo "$out"
[[ $(head -n 1 <<<"$out") == "ssotool (QUONSecurityLite) $version" ]] || fail "ssotool --version does not print $version"
# Each installed provider of the build's list (providers.txt) passes
# ssotool check before any registry names it
# (no configuration of the machine is read: no registry, no krb5.conf).
for provider in "${providers[@]}"; do
  provider_dir=$root/usr/$libdir/quonsecurity/providers/$provider
  env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work/no-registry" \
    KRB5_CONFIG="$work/no-krb5.conf" KRB5CCNAME="FILE:$work/no-ccache" \
    "$ssotool" check --plugin-dir "$provider_dir" >"$work/check.out" 2>&1 ||
    { cat "$work/check.out" >&2; fail "ssotool check refuses the installed $provider provider"; }
  echo "ok: ssotool check passes the installed $provider provider"
done
# With no registry, check names the samples the installed providers come
# with.
env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work/no-registry" "$ssotool" check \
  >"$work/check.out" 2>&1 || true
for provider in "${providers[@]}"; do
  grep -qF "$root/usr/share/quonsecurity/providers/$provider/registry.ini.sample" \
    "$work/check.out" ||
    { cat "$work/check.out" >&2; fail "ssotool check does not name the installed sample registry of $provider"; }
done
echo "ok: with no registry, ssotool check names the installed sample registries"
# Each man page opens from the tree and shows its own name: the tool's, the
# library's and each provider's.
for page in 1:ssotool 3:quonsecurity "${providers[@]/#/7:quonsecurity-}"; do
  section=${page%%:*} name=${page#*:}
  MANPATH=$root/usr/share/man man -P cat "$section" "$name" >"$work/man.txt" 2>"$work/man.err" ||
    { cat "$work/man.err" >&2; fail "man $section $name does not work from the tree"; }
  grep -q "$name" "$work/man.txt" || fail "man $section $name does not show its page"
  echo "ok: man $section $name shows $(wc -l <"$work/man.txt") lines"
done
"$source_dir/scripts/check-examples.sh" "$root/usr" \
  "$root/usr/share/doc/libquonsecuritylite-dev/examples"
[ -f "$root/usr/share/doc/quonsecuritylite-doc/html/index.html" ] ||
  fail "quonsecuritylite-doc holds no API reference"
echo "ok: the API reference is in quonsecuritylite-doc"

# The completion script, sourced as bash-completion would, completes the
# commands.
completion=$(bash -c 'source "$1" && COMP_WORDS=(ssotool par) COMP_CWORD=1 &&
  $(complete -p ssotool | sed "s/.*-F \([^ ]*\).*/\1/") ssotool par ssotool &&
  echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/ssotool")
[ "$completion" = params ] ||
  fail "the installed completion completes 'ssotool par' to '$completion'"
echo "ok: the installed completion completes 'ssotool par' to params"
zsh_completion=$root/usr/share/zsh/vendor-completions/_ssotool
[ -f "$zsh_completion" ] || fail "the packages hold no zsh completion"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "the installed zsh completion does not parse"
fi
echo "ok: the zsh completion is installed"

echo "=== package check passed: ${#debs[@]} packages and ${#dbgsyms[@]} -dbgsym packages in $out_dir"
