#!/usr/bin/env zsh
# zsh_completion_test.zsh FOLDER: loads the zsh completion _velmira from FOLDER into an
# interactive zsh on a pseudo-terminal, types `velmira /s` and two tabs, and checks what the
# completion lists. compinit keeps no dump file (-D): it would write one by renaming a new file
# over the name it is given.
emulate -L zsh
zmodload zsh/zpty || exit 1
folder=$1
[[ -f $folder/_velmira ]] || { print -u2 "FAIL: no _velmira in $folder"; exit 1 }

zpty shell zsh -f -i
# velmira is a function that does nothing, so that no radio is switched whatever is typed, and
# the line is typed without a line break: completed, never run.
zpty -w shell "velmira() { :; }; PS1='> '"
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -n -w shell "velmira /s"$'\t\t'
screen=''
# Five seconds on an idle machine, scaled as the test command measures (scripts/time-factor).
attempts=$((50 * ${VELMIRA_TEST_TIME_FACTOR:-1}))
for attempt in {1..$attempts}; do
  zpty -r -t shell chunk && screen+=$chunk
  [[ $screen == *'/skip'*'present'* ]] && break
  sleep 0.1
done
zpty -d shell
# The terminal's control sequences aside, every /s option with its description.
screen=${screen//$'\e'\[[0-9;?]#[A-Za-z]/}
failed=0
for expected in '/set=00' '/set=01' '/set=10' '/set=11' '/skip' \
  'switch wireless on only' 'treat both radios as present'; do
  [[ $screen == *$expected* ]] || { print -u2 "FAIL: velmira /s<TAB> does not offer $expected"; failed=1 }
done
[[ $screen != *'/get'* ]] || { print -u2 "FAIL: velmira /s<TAB> offers /get"; failed=1 }
((failed)) && { print -u2 -r -- "what the terminal showed: ${(q+)screen}"; exit 1 }
print "zsh completion: ok"
