#!/usr/bin/env bash
# The bash completion script completes what ssotool takes: every command and
# every option that the tool's own --help lists, and the values that the
# options take; the zsh script offers the same through zsh's bash emulation
# (where zsh is installed). Run by CTest against the built tool and its
# scripts.
#
#   completion_test.sh <ssotool> <ssotool.bash> [<_ssotool>]
set -euo pipefail
tool=$1
zsh_script=${3:-}
# shellcheck source=/dev/null
source "$2"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The completions of the last word of "ssotool <words...>", one per line,
# sorted.
complete_line() {
  COMP_WORDS=(ssotool "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ssotool
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$(printf '%s\n' $want | sort)" ] ||
    fail "ssotool $*<TAB>: got [$(echo $got)], want [$(echo $want)]"
}

# The commands and long options that `ssotool <words> --help` lists.
listed_commands() {
  "$tool" "$@" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]\+\) .*/\1/p'
}
listed_options() {
  "$tool" "$@" --help | sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p'
}

check_command() {
  local words=("$@") option commands
  commands=$(listed_commands "${words[@]}")
  if [ -n "$commands" ]; then
    expect "$commands" "${words[@]}" ""
    for command in $commands; do check_command "${words[@]}" "$command"; done
    return
  fi
  for option in $(listed_options "${words[@]}"); do
    complete_line "${words[@]}" -- | grep -qx -- "$option" ||
      fail "ssotool ${words[*]} -<TAB> lacks $option"
  done
}

# Every command and option of the tool, level by level.
check_command

# Values, wherever the option or command stands.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir" && touch "$work/file"
cd "$work"
expect "raw hex base64" unpack --in-format ""
expect "hex" -v unpack --out-format h
expect "base64" token pack --token-file x --out-format b
expect "dir" check --plugin-dir ""
expect "dir file" unpack ""
expect "dir file" pack --kind 1 --message-file ""
expect "" error ""
expect "dir file" derive-key --secret-file ""
expect "check" -v ch
expect "pack" token pa
expect "--server-id" token pack --token-file file --ser

# zsh: the script parses, and its walk offers what bash's does (zsh itself
# then matches the candidates against the word, so the walk offers them all).
if [ -n "$zsh_script" ] && command -v zsh >/dev/null; then
  zsh -n "$zsh_script" || fail "the zsh completion does not parse"
  zsh_candidates() {
    # shellcheck disable=SC2016  # zsh's words, not this shell's
    zsh -fc 'autoload -Uz bashcompinit && bashcompinit
      source <(sed "/^autoload -Uz bashcompinit/d; /^_bash_complete /d" "$1")
      shift
      COMP_WORDS=(ssotool "$@")
      COMP_CWORD=$(( ${#COMP_WORDS} - 1 ))
      _ssotool_bash
      print -rl -- "${COMPREPLY[@]}"' _ "$zsh_script" "$@" | sort
  }
  zsh_expect() {
    local want=$1 got
    shift
    got=$(zsh_candidates "$@")
    [ "$got" = "$(printf '%s\n' $want | sort)" ] ||
      fail "zsh: ssotool $*<TAB>: got [$(echo $got)], want [$(echo $want)]"
  }
  zsh_expect "$(listed_commands)" pa
  zsh_expect "raw hex base64" unpack --in-format ""
  zsh_expect "pack unpack" token ""
  zsh_candidates derive-key - | grep -qx -- --secret-file ||
    fail "zsh: ssotool derive-key -<TAB> lacks --secret-file"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures completion checks failed" >&2
  exit 1
fi
echo "the completion covers every command and option of $tool"
