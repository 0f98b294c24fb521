#!/usr/bin/env bash
# unprivileged.sh [--session-bus CONFIG] PYTHON SCRIPT [ARGUMENT...]: runs the Python test SCRIPT
# as it stands for a user (with --session-bus, on a session bus of its own that dbus-run-session
# starts with CONFIG, a file beside SCRIPT); for root, as a user of the test's own, velmira-test
# (4246), through as_account.sh. Not nobody: files of the overflow id, 65534, are nobody's own,
# and a run as that id trusts no TALV.dll of its own. A run as root takes no stand-in for
# /dev/rfkill and no simulator state file from its environment, and the user may not reach the
# build or the source tree: the test's folder and the files that VELMIRA_EXE,
# VELMIRA_COMPANION_EXE, VELMIRA_RFKILL_LIB and VELMIRA_SIM_LIB name are copied into a folder of
# the user's first.
set -euo pipefail
config=''
if [[ $1 == --session-bus ]]; then
  config=$2
  shift 2
fi
python=$1 script=$2
shift 2
# Sets `command` to the test as it runs from FOLDER, which holds the script and CONFIG.
command_in() {
  command=("$python" "$1/$(basename "$script")")
  [[ -z $config ]] || command=(dbus-run-session "--config-file=$1/$config" -- "${command[@]}")
}
if ((EUID != 0)); then
  command_in "$(dirname "$script")"
  exec "${command[@]}" "$@"
fi

user=4246
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
cp -r "$(dirname "$script")" "$copies/tests"
for name in VELMIRA_EXE VELMIRA_COMPANION_EXE VELMIRA_RFKILL_LIB VELMIRA_SIM_LIB; do
  [[ -n ${!name-} ]] || continue
  mkdir "$copies/$name"
  cp "${!name}" "$copies/$name/"
  export "$name=$copies/$name/$(basename "${!name}")"
done
chown -R "$user:$user" "$copies"
{ cat /etc/passwd; echo "velmira-test:x:$user:$user::$copies:/bin/sh"; } >"$copies/passwd"
{ cat /etc/group; echo "velmira-test:x:$user:"; } >"$copies/group"
status=0
command_in "$copies/tests"
HOME=$copies bash "$(dirname "$0")/as_account.sh" "$copies/passwd" "$copies/group" "$user" \
  "${command[@]}" "$@" || status=$?
exit "$status"
