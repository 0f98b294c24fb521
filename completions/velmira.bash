# bash completion for velmira                                  -*- shell-script -*-

_velmira() {
  # The word being completed as typed: bash breaks words at '=', which /set= holds.
  local line=${COMP_LINE:0:COMP_POINT}
  local word=${line##*[[:space:]]}
  # Readline replaces only what follows the last word-break character ('=' among them).
  local replaced=${word##*["$COMP_WORDBREAKS"]}
  local option quoted
  COMPREPLY=()
  for option in /get /set=00 /set=01 /set=10 /set=11 /skip '/?' --help --version; do
    [[ $option == "$word"* ]] || continue
    option=${option:${#word} - ${#replaced}}
    # '?' is quoted, so that the shell does not take /? for a pattern of file names.
    printf -v quoted %q "$option"
    COMPREPLY+=("$quoted")
  done
}
complete -F _velmira velmira
