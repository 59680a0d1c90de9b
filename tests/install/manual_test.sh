#!/bin/bash
# The manual page and the bash completion say what --help says: every option
# each command's --help lists is in the page and is offered by the completion
# for that command; the page renders without a warning; the completion, run
# as bash runs it, offers commands, options, an option's words, control
# names and files by extension.
#   manual_test.sh VANTORELLE MAN_PAGE COMPLETION WORK_DIR
set -uo pipefail
prog=$(realpath "$1") page=$(realpath "$2") completion=$(realpath "$3") work=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The options a --help text lists: the first word of each option line.
help_options() {
  "$prog" "$@" | awk '/^Options:/{on=1; next} /^[^ ]/{on=0} on && /^  -/{print $1}' | tr ',' '\n'
}

# The words the completion offers, bash-completion's way: COMP_WORDS up to the cursor.
complete_line() {  # complete_line WORD... (the last one is the word being completed)
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    compopt() { :; }  # only inside a real completion
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    case $1 in vantorelle-preview) _vantorelle_preview ;; *) _vantorelle ;; esac
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@"
}

for command in "" render info preview; do
  options=$(help_options $command --help)
  [ -n "$options" ] || fail "'vantorelle $command --help' lists no options"
  for o in $options; do
    grep -qF -- "\\fB${o//-/\\-}\\fR" "$page" || fail "the manual page has no $o (vantorelle $command)"
  done
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    offered=$(complete_line vantorelle $command -)
    for o in $options; do
      grep -qx -- "$o" <<<"$offered" || fail "the completion of 'vantorelle $command -' does not offer $o"
    done
  fi
done

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings -l: $warnings"
grep -q "^RENDER" <(MANWIDTH=80 man -l "$page" 2>/dev/null) || fail "the page has no RENDER section"

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "the completion's behaviour is not checked: bash-completion is not installed" >&2
else
  rm -rf "$work" && mkdir -p "$work/shot" && cd "$work" || exit 1
  touch plate.exr notes.txt clip.mov shot/a.png
  # words typed | what the completion offers (one line, sorted)
  while IFS='|' read -r typed expected; do
    # shellcheck disable=SC2086
    if [[ $typed == *" " ]]; then words=($typed ""); else words=($typed); fi
    got=$(complete_line "${words[@]}" | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$expected" ] || fail "completing '$typed': got '$got', expected '$expected'"
  done <<'CASES'
vantorelle re|render
vantorelle help |info preview render
vantorelle render --qual|--quality
vantorelle render --quality |draft high
vantorelle render --depth |16 8 float
vantorelle render --key amount|amount1@ amount2@
vantorelle render --key amount1@3=|
vantorelle render plate.exr -o |clip.mov plate.exr shot
vantorelle render --frames |
vantorelle info |clip.mov plate.exr shot
vantorelle preview --p|--port
vantorelle-preview --mo|--module
CASES
fi

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "manual page and completion agree with --help"
