#!/usr/bin/env bash
# unprivileged.sh PYTHON SCRIPT [ARGUMENT...]: runs the Python test SCRIPT as it stands for a user;
# for root, as a user of the test's own, velmira-test (4246), through as_account.sh. Not
# nobody: files of the overflow id, 65534, are nobody's own, and a run as that id trusts no
# TALV.dll of its own. A run as root takes no stand-in for /dev/rfkill, and the user may not
# reach the build or the source tree: the test's folder and the files that VELMIRA_EXE,
# VELMIRA_COMPANION_EXE and VELMIRA_RFKILL_LIB name are copied into a folder of the user's first.
set -euo pipefail
python=$1 script=$2
shift 2
((EUID == 0)) || exec "$python" "$script" "$@"

user=4246
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
cp -r "$(dirname "$script")" "$copies/tests"
for name in VELMIRA_EXE VELMIRA_COMPANION_EXE VELMIRA_RFKILL_LIB; do
  [[ -n ${!name-} ]] || continue
  mkdir "$copies/$name"
  cp "${!name}" "$copies/$name/"
  export "$name=$copies/$name/$(basename "${!name}")"
done
chown -R "$user:$user" "$copies"
{ cat /etc/passwd; echo "velmira-test:x:$user:$user::$copies:/bin/sh"; } >"$copies/passwd"
{ cat /etc/group; echo "velmira-test:x:$user:"; } >"$copies/group"
status=0
HOME=$copies bash "$(dirname "$0")/as_account.sh" "$copies/passwd" "$copies/group" "$user" \
  "$python" "$copies/tests/$(basename "$script")" "$@" || status=$?
exit "$status"
