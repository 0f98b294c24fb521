#!/usr/bin/env bash
# unprivileged.sh PYTHON SCRIPT [ARGUMENT...]: runs the Python test SCRIPT as it stands for a user;
# for root, as a user of the test's own, velmira-test (4246), which the account files say exists
# in a mount namespace of the run's own (dbus-daemon serves no user that it cannot look up). Not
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
if ! unshare --mount true; then
  echo "unprivileged.sh: this machine makes no mount namespace, which running the test as a" \
    "user of its own needs as root; run it as a user other than root" >&2
  exit 1
fi
status=0
HOME=$copies unshare --mount --propagation private -- sh -c \
  'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"' sh \
  "$copies/passwd" "$copies/group" \
  setpriv --reuid="$user" --regid="$user" --clear-groups -- \
  "$python" "$copies/tests/$(basename "$script")" "$@" || status=$?
exit "$status"
