#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks it the way a caller
# meets it: the installed layout, that the tree holds no path of the build and
# still works after it has been moved, and that the consumer program
# (testing/install_consumer) builds and runs against it once through the
# CMake package and once through pkg-config, and that a provider builds out
# of the tree with the installed plug-in kit (testing/install_consumer/
# provider) and passes the installed ssotool conform.
#
#   scripts/check-install.sh <build-dir>
#   scripts/check-install.sh <build-dir> <prefix>   check <prefix>, a tree
#       that holds the build already (the packages unpacked), instead
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 <configured and built build directory> [<installed prefix>]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)

fail() {
  echo "check-install: $*" >&2
  exit 1
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" | head -n 1
}

cxx=$(cache_value CMAKE_CXX_COMPILER)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
bindir=$(cache_value CMAKE_INSTALL_BINDIR)
# GNUInstallDirs leaves these two empty in the cache unless they were set.
datadir=$(cache_value CMAKE_INSTALL_DATADIR)
datadir=${datadir:-$(cache_value CMAKE_INSTALL_DATAROOTDIR)}
mandir=$(cache_value CMAKE_INSTALL_MANDIR)
mandir=${mandir:-$datadir/man}
install_prefix=$(cache_value CMAKE_INSTALL_PREFIX)
sanitize=$(cache_value QUON_SANITIZE)
# A sanitizer build's library needs the sanitizer runtime in the program.
san_flags=()
[ -z "$sanitize" ] || san_flags=("-fsanitize=$sanitize")

# The providers come from the build's list (quon_install_provider), the
# one that needs no configuration marked.
[ -f "$build_dir/providers.txt" ] || fail "$build_dir has no providers.txt"
mapfile -t providers < <(cut -d' ' -f1 "$build_dir/providers.txt")
[ ${#providers[@]} -gt 0 ] || fail "$build_dir/providers.txt lists no provider"
unconfigured=$(awk '$3 == "unconfigured" { print $1; exit }' "$build_dir/providers.txt")
[ -n "$unconfigured" ] || fail "no provider of $build_dir/providers.txt needs no configuration"

work=$(mktemp -d "${TMPDIR:-/tmp}/quon-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ $# -eq 2 ]; then
  prefix=$(cd "$2" && pwd)
  echo "--- check $prefix, installed from $build_dir"
else
  echo "--- install $build_dir"
  cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  # The tree must not depend on where it was installed: move it before use.
  mv "$work/staged" "$work/prefix"
  prefix=$work/prefix
fi

echo "--- layout"
expect_file() {
  [ -f "$prefix/$1" ] || fail "missing $1"
}
expect_link() {
  [ -L "$prefix/$1" ] || fail "$1 is not a symbolic link"
  [ "$(readlink "$prefix/$1")" = "$2" ] || fail "$1 does not point to $2"
}
expect_library() {
  local name=$1 soversion=$2 version=$3
  expect_file "$libdir/$name.so.$version"
  expect_link "$libdir/$name.so.$soversion" "$name.so.$version"
  expect_link "$libdir/$name.so" "$name.so.$soversion"
  local dynamic
  dynamic=$(readelf -d "$prefix/$libdir/$name.so.$version")
  [[ $dynamic == *"Library soname: [$name.so.$soversion]"* ]] ||
    fail "$name.so.$version does not carry the SONAME $name.so.$soversion"
}
for header in "$source_dir"/include/QUONSecurityLite/*.h; do
  expect_file "$includedir/QUONSecurityLite/$(basename "$header")"
done
for header in "$source_dir"/tamlib/include/tamlib/*.h; do
  expect_file "$includedir/tamlib/$(basename "$header")"
done
# The build tree holds each library under its full version.
built_version() {
  local file
  file=$(basename "$(realpath "$build_dir/lib/$1.so")")
  echo "${file#"$1.so."}"
}
expect_library libQUONSecurityLitew-1-3 1 "$(cache_value CMAKE_PROJECT_VERSION)"
expect_library libtamlibw-2-1 2 "$(built_version libtamlibw-2-1)"
for file in QUONSecurityLiteConfig.cmake QUONSecurityLiteConfigVersion.cmake \
  QUONSecurityLiteTargets.cmake TamLib201Targets.cmake; do
  expect_file "$libdir/cmake/QUONSecurityLite/$file"
done
expect_file "$libdir/pkgconfig/quonsecurity.pc"
expect_file "$libdir/pkgconfig/tamlib.pc"
if [ -e "$build_dir/bin/ssotool" ]; then
  expect_file "$bindir/ssotool"
  expect_file "$datadir/bash-completion/completions/ssotool"
  ! command -v help2man >/dev/null || expect_file "$mandir/man1/ssotool.1.gz"
fi
# Each provider of the build's list with a sample registry that names it
# where it was meant to be installed, and no live registry anywhere.
for provider in "${providers[@]}"; do
  expect_file "$libdir/quonsecurity/providers/$provider/Tesmo.dll"
  expect_file "$datadir/quonsecurity/providers/$provider/registry.ini.sample"
  grep -qx "Path=$install_prefix/$libdir/quonsecurity/providers/$provider" \
    "$prefix/$datadir/quonsecurity/providers/$provider/registry.ini.sample" ||
    fail "the sample registry of $provider does not name its directory"
done
[ ! -e "$prefix/etc" ] || fail "the tree installs files under etc/"
# Nothing that group or others may change: the library loads a provider only
# from such a tree.
writable=$(find "$prefix" ! -type l -perm /022)
[ -z "$writable" ] || fail "group or others may write: $writable"
# Nothing of the build's internals is installed.
archives=$(find "$prefix" -name '*.a')
[ -z "$archives" ] || fail "static archives installed: $archives"

echo "--- relocatable"
# Text files: no source, build or staging path. Binaries: run paths relative
# to themselves only (their debug information may name the sources).
if grep -rIlF -e "$source_dir" -e "$build_dir" -e "$work/staged" "$prefix"; then
  fail "the files above hold an absolute path of the build"
fi
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  run_paths=$(readelf -d "$file" |
    sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' ' ')
  for entry in $run_paths; do
    # shellcheck disable=SC2016  # $ORIGIN is the loader's, not the shell's
    case "$entry" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$file has the run path $entry" ;;
    esac
  done
done < <(find "$prefix" -type f -print0)
if [ -e "$prefix/$bindir/ssotool" ]; then
  resolved=$(env -u LD_LIBRARY_PATH ldd "$prefix/$bindir/ssotool" |
    sed -n 's/^[[:space:]]*libQUONSecurityLitew-1-3\.so\.1 => \(.*\) (.*/\1/p')
  if [ -z "$resolved" ] ||
    [ "$(dirname "$(realpath "$resolved")")" != "$(realpath "$prefix/$libdir")" ]; then
    fail "the installed ssotool does not find the installed library"
  fi
  env -u LD_LIBRARY_PATH "$prefix/$bindir/ssotool" --help >/dev/null ||
    fail "the installed ssotool does not run"
fi

run_consumer() {
  local how=$1
  shift
  echo "--- run the consumer built with $how"
  if ! "$@" >"$work/$how.out" 2>&1; then
    cat "$work/$how.out" >&2
    fail "the consumer built with $how failed"
  fi
  cat "$work/$how.out"
  grep -qx "consumer: all checks passed" "$work/$how.out" ||
    fail "the consumer built with $how did not pass"
}

echo "--- build the consumer with the CMake package"
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$source_dir/testing/install_consumer" -B "$work/cmake-build" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${san_flags[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS="${san_flags[*]}" >"$work/cmake-configure.log" ||
  { cat "$work/cmake-configure.log" >&2; fail "configuring the consumer failed"; }
cmake --build "$work/cmake-build" || fail "building the consumer failed"
# CMake gives the program a run path to the installed library.
run_consumer cmake env -u LD_LIBRARY_PATH "$work/cmake-build/quon_consumer"

echo "--- the README's example program"
# It must be the README's program, word for word.
readme_program=$(awk '/^A program that uses the library:/ { found = 1 }
  found && /^```cpp$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$source_dir/README.md")
[ "$readme_program" = "$(cat "$source_dir/testing/install_consumer/readme_example.cpp")" ] ||
  fail "testing/install_consumer/readme_example.cpp is not the README's example program"
# A registry path that names a directory reads as no registry: the program
# reports the library's failure and exits 1, it does not abort.
status=0
env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work" \
  "$work/cmake-build/quon_readme_example" >"$work/readme.out" 2>&1 || status=$?
cat "$work/readme.out"
[ "$status" -eq 1 ] && grep -qx "no SSO provider: 42500" "$work/readme.out" ||
  fail "the README's example program did not report 42500 with exit status 1 (status $status)"
# With a registry that names an installed provider that needs no
# configuration (its sample, pointed at where the tree is now), it succeeds
# and prints nothing.
sed "s|^Path=$install_prefix/|Path=$prefix/|" \
  "$prefix/$datadir/quonsecurity/providers/$unconfigured/registry.ini.sample" \
  >"$work/registry.ini"
env -u LD_LIBRARY_PATH TAMLIB_REGISTRY="$work/registry.ini" \
  "$work/cmake-build/quon_readme_example" >"$work/readme.out" 2>&1 ||
  { cat "$work/readme.out" >&2; fail "the README's example program failed with the $unconfigured provider"; }
[ ! -s "$work/readme.out" ] ||
  { cat "$work/readme.out" >&2; fail "the README's example program printed something with the $unconfigured provider"; }
echo "ok: with a registry naming the installed $unconfigured provider it succeeds"

echo "--- build the consumer with pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg-config --exists --print-errors quonsecurity ||
  fail "pkg-config does not find quonsecurity"
[ "$(pkg-config --modversion quonsecurity)" = "$(cache_value CMAKE_PROJECT_VERSION)" ] ||
  fail "quonsecurity.pc carries the wrong version"
# The core stand-in comes through its own tamlib.pc, which quonsecurity.pc
# requires.
pkg-config --print-requires quonsecurity | grep -q '^tamlib ' ||
  fail "quonsecurity.pc does not require tamlib"
# The files name the configured prefix in plain paths; a tree that lies
# elsewhere is reached by defining the prefix.
for pc in quonsecurity tamlib; do
  [ "$(pkg-config --variable=includedir "$pc")" = "$install_prefix/$includedir" ] &&
    [ "$(pkg-config --variable=libdir "$pc")" = "$install_prefix/$libdir" ] ||
    fail "$pc.pc does not name $install_prefix/$includedir and $install_prefix/$libdir"
done
pkg-config --variable=cxx_standard quonsecurity | grep -qx 'c++20' ||
  fail "quonsecurity.pc does not say that the headers need C++20"
read -r -a pc_flags <<<"$(pkg-config --define-variable=prefix="$prefix" --cflags --libs quonsecurity)"
mkdir -p "$work/pc-build"
compile=("$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${san_flags[@]}"
  "$source_dir/testing/install_consumer/consumer.cpp" "${pc_flags[@]}"
  -o "$work/pc-build/quon_consumer")
echo "${compile[*]}"
"${compile[@]}" || fail "building the consumer with pkg-config failed"
run_consumer pkg-config env LD_LIBRARY_PATH="$prefix/$libdir" \
  "$work/pc-build/quon_consumer"

echo "--- build a provider out of the tree with the installed plug-in kit"
cmake -S "$source_dir/testing/install_consumer/provider" -B "$work/provider-build" \
  "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${san_flags[*]}" \
  -DCMAKE_MODULE_LINKER_FLAGS="${san_flags[*]}" >"$work/provider-configure.log" ||
  { cat "$work/provider-configure.log" >&2; fail "configuring the provider failed"; }
cmake --build "$work/provider-build" || fail "building the provider failed"
exported=$(nm -D --defined-only "$work/provider-build/Tesmo.dll" | awk '{ print $NF }' |
  grep -Evx '_init|_fini|_edata|_end|__bss_start' || true)
[ "$(grep -c '^SSO' <<<"$exported")" -eq 21 ] && [ "$(wc -l <<<"$exported")" -eq 21 ] ||
  fail "the provider built with the kit does not export exactly the 21 entry points"
"$work/provider-build/provider_conformance" "$work/provider-build" ||
  fail "the installed conformance cases refuse the provider built with the kit"
if [ -e "$prefix/$bindir/ssotool" ]; then
  echo "--- ssotool conform on it, with whole logins"
  key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  for side in client server; do
    printf '[Provider]\nName=tiny-%s\n[Secrets]\nKey=%s\n' "$side" "$key" \
      >"$work/$side.ini"
    chmod 600 "$work/$side.ini"
  done
  env -u LD_LIBRARY_PATH "$prefix/$bindir/ssotool" conform \
    --plugin-dir "$work/provider-build" --client-config "$work/client.ini" \
    --server-config "$work/server.ini" --user tiny-user >"$work/conform.out" ||
    { cat "$work/conform.out" >&2; fail "ssotool conform refuses the provider built with the kit"; }
  cat "$work/conform.out"
fi

echo "=== install check passed: $build_dir"
