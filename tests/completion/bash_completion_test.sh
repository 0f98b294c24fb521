#!/usr/bin/env bash
# bash_completion_test.sh COMPLETION_FILE: sources the bash completion and checks what it offers
# for a command line typed up to the cursor, as bash hands it to the completion function.
set -euo pipefail
# shellcheck source=completions/velmira.bash
source "$1"
complete -p velmira | grep -q -- '-F _velmira' || { echo "FAIL: velmira has no completion" >&2; exit 1; }

failures=0
# complete LINE EXPECTED: LINE is what was typed; EXPECTED the replies, one space between.
complete_line() {
  local line=$1 expected=$2 got
  COMP_LINE=$line
  COMP_POINT=${#line}
  # Bash's own words: '=' stands alone, as COMP_WORDBREAKS makes it.
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _velmira velmira "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: %q offers [%s], expected [%s]\n' "$line" "$got" "$expected" >&2
    failures=$((failures + 1))
  fi
}

complete_line 'velmira /s' '/set=00 /set=01 /set=10 /set=11 /skip'
complete_line 'velmira /set=' '00 01 10 11'
complete_line 'velmira /set=1' '10 11'
complete_line 'velmira /g' '/get'
complete_line 'velmira /' '/get /set=00 /set=01 /set=10 /set=11 /skip /\?'
complete_line 'velmira ' '/get /set=00 /set=01 /set=10 /set=11 /skip /\? --help --version'
complete_line 'velmira --v' '--version'
complete_line 'velmira /skip /s' '/set=00 /set=01 /set=10 /set=11 /skip'
complete_line 'velmira /x' ''

((failures == 0)) || exit 1
echo "bash completion: ok"
