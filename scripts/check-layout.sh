#!/usr/bin/env bash
# Checks the rules of the source tree's layout:
#   - no two sources share a file name;
#   - names follow their folder's case: the public headers and the sources of
#     src/<component>/ are named after their class (CamelCase), except the
#     wrapper's chief source sso_wrapper and a component's
#     <component>_test_util.h; every other source is snake_case;
#   - no library source under src/ includes a header of testing/ (only the
#     tests beside it and their <component>_test_util.h may);
#   - a plug-in's own code includes, of the tree, only the plug-in interface
#     TesmoPlugin.h, the kit (plugins/kit) and its own folder, and the kit
#     only the plug-in interface and itself.
#
#   scripts/check-layout.sh        prints each breach; exits 1 if there is one
set -euo pipefail
cd "$(dirname "$0")/.."

# Tracked files and new ones not ignored, so that a breach shows before it
# is committed; outside a git checkout, every file but the build trees.
list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -path ./build -prune -o -path './build-*' -prune -o -type f \
      -print | sed 's|^\./||'
  fi
}
mapfile -t files < <(list_files | grep -E '\.(c|cpp|h|proto|py)$' | sort -u)

status=0
breach() {
  echo "check-layout: $*" >&2
  status=1
}

# Unique file names.
while read -r name; do
  breach "more than one source is named $name:" \
    "$(printf '%s\n' "${files[@]}" | grep -E "(^|/)$name\$" | tr '\n' ' ')"
done < <(printf '%s\n' "${files[@]}" | xargs -n1 basename | sort | uniq -d)

# The case rule of each folder.
is_test_name() { [[ $1 =~ _test$ || $1 =~ _test_util$ ]]; }
for file in "${files[@]}"; do
  name=$(basename "$file")
  stem=${name%.*}
  case "$file" in
    include/QUONSecurityLite/*)
      [[ $stem =~ ^[A-Z][A-Za-z0-9]*$ ]] ||
        breach "$file: a public header is named after what it defines (CamelCase)"
      ;;
    src/*/*)
      component=$(cut -d/ -f2 <<<"$file")
      [[ $stem =~ ^[A-Z][A-Za-z0-9]*(_[a-z]+)*$ ||
        $stem =~ ^sso_wrapper(_[a-z]+)*$ ||
        $stem == "${component}_test_util" ]] ||
        breach "$file: a source of src/ is named after its class (CamelCase)"
      ;;
    *)
      [[ $stem =~ ^[a-z0-9_]+$ ]] || breach "$file: not snake_case"
      ;;
  esac
done

# What a file includes of the tree, one path a line.
includes_of() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

for file in "${files[@]}"; do
  [[ $file =~ \.(c|cpp|h)$ ]] || continue
  stem=$(basename "${file%.*}")
  case "$file" in
    src/*)
      is_test_name "$stem" && continue
      while read -r header; do
        [[ $header == testing/* ]] &&
          breach "$file: library code includes test support $header"
      done < <(includes_of "$file")
      ;;
    plugins/*)
      # The tests and fuzzers of a plug-in may use test support as well.
      is_test_name "$stem" && continue
      [[ $stem =~ _fuzzer$ ]] && continue
      own=$(cut -d/ -f1-2 <<<"$file")
      while read -r header; do
        case "$header" in
          QUONSecurityLite/TesmoPlugin.h | plugins/kit/* | "$own"/*) ;;
          *) breach "$file: a plug-in includes $header" ;;
        esac
      done < <(includes_of "$file")
      ;;
  esac
done

[ $status -ne 0 ] || echo "check-layout: the sources follow the layout rules"
exit $status
