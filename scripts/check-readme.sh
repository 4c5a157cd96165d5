#!/usr/bin/env bash
# Runs the examples of README.md and compares what they print with what the
# README shows, so that the README cannot drift from the tools.
#
#   scripts/check-readme.sh <build-dir> [<README>]
#
# An example is a code block with lines that start with "$ ": each such line
# is a command, and the lines after it, up to the next command or the end of
# the block, are what it prints (standard output and standard error, as a
# terminal shows them). The commands of all examples run in order, each
# block in one shell, in one temporary directory, with the build's bin/ on
# PATH and build/default there naming the build directory, so that
# "build/default/plugins/reference" names its reference provider. The
# registry is a file that does not exist unless a command names another, so
# nothing of the machine's configuration is read.
#
# An HTML comment on the line before a block says how else to take it:
#   <!-- example: output varies -->   run, but not compared (times, ports,
#                                     temporary paths)
#   <!-- example: not run -->         shown only (servers, real realms)
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1/bin" ]; then
  echo "usage: $0 <build-dir> [<README>]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
readme=$(realpath "${2:-$(dirname "$0")/../README.md}")

work=$(mktemp -d "${TMPDIR:-/tmp}/check-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
examples=$work/.examples
mkdir -p "$examples" "$work/run/build" "$work/run/tmp"
ln -s "$build_dir" "$work/run/build/default"

# Each example becomes a directory: its mode, its first line in the README,
# and per command cmd.<n> and out.<n>.
awk -v dir="$examples" '
  function file(name) { return dir "/" block "/" name }
  /^```/ {
    if (!inside) {
      inside = 1; block++; commands = 0; mode = next_mode; next_mode = "run"
      start = NR
    } else {
      inside = 0
    }
    next
  }
  !inside && /^<!-- example: output varies -->$/ { next_mode = "varies"; next }
  !inside && /^<!-- example: not run -->$/ { next_mode = "skip"; next }
  !inside { next_mode = "run"; next }
  /^\$ / {
    if (commands == 0) {
      system("mkdir -p \"" dir "/" block "\"")
      print mode > file("mode"); close(file("mode"))
      print start > file("line"); close(file("line"))
    }
    commands++
    print substr($0, 3) > file("cmd." commands); close(file("cmd." commands))
    printf "" > file("out." commands); close(file("out." commands))
    next
  }
  commands > 0 { print >> file("out." commands); close(file("out." commands)) }
' "$readme"

end_mark="@@ end of an example command @@"
failures=0
ran=0
compared=0
for block in $(ls "$examples" | sort -n); do
  dir=$examples/$block
  mode=$(cat "$dir/mode")
  line=$(cat "$dir/line")
  [ "$mode" != skip ] || continue
  count=$(ls "$dir" | grep -c '^cmd\.')
  # One shell per example, so that "echo $?" sees the command before it.
  script=$dir/script.sh
  echo 'status=0' >"$script"
  for ((i = 1; i <= count; i++)); do
    printf '(exit $status); %s\nstatus=$?\necho "%s $status"\n' \
      "$(cat "$dir/cmd.$i")" "$end_mark" >>"$script"
  done
  # Whatever an example started in the background goes with it.
  echo 'kill $(jobs -p) 2>/dev/null; wait' >>"$script"
  (cd "$work/run" && env -u TAMLIB_TRACE PATH="$build_dir/bin:$PATH" LC_ALL=C \
    TAMLIB_REGISTRY="$work/run/no-registry.ini" TMPDIR="$work/run/tmp" \
    bash "$script" </dev/null >"$dir/got" 2>&1) || true
  # Split what the example printed at the end marks.
  awk -v dir="$dir" -v mark="$end_mark" '
    BEGIN { n = 1; printf "" > (dir "/got." n) }
    index($0, mark) == 1 {
      print substr($0, length(mark) + 2) > (dir "/status." n); n++
      printf "" > (dir "/got." n); next
    }
    { print >> (dir "/got." n) }
  ' "$dir/got"
  for ((i = 1; i <= count; i++)); do
    ran=$((ran + 1))
    where="README.md, the example at line $line: \$ $(cat "$dir/cmd.$i")"
    status=$(cat "$dir/status.$i" 2>/dev/null || echo "none")
    case $status in
      126 | 127 | none)
        echo "FAIL: $where: could not run (status $status)" >&2
        cat "$dir/got.$i" >&2
        failures=$((failures + 1))
        continue
        ;;
    esac
    [ "$mode" = run ] || continue
    compared=$((compared + 1))
    if ! diff -u --label README "$dir/out.$i" --label printed "$dir/got.$i" \
      >"$dir/diff.$i"; then
      echo "FAIL: $where: prints something else" >&2
      cat "$dir/diff.$i" >&2
      failures=$((failures + 1))
    fi
  done
done

if [ $failures -ne 0 ]; then
  echo "check-readme: $failures of $ran example commands failed" >&2
  exit 1
fi
echo "check-readme: $ran example commands ran, the $compared with fixed output print what the README shows"
