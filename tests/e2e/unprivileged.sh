#!/usr/bin/env bash
# unprivileged.sh PYTHON SCRIPT [ARGUMENT...]: runs the Python test SCRIPT as it stands for a user;
# for root, as user nobody. A run as root takes no stand-in for /dev/rfkill, and nobody may not
# reach the build or the source tree: the test's folder and the files that VELMIRA_EXE,
# VELMIRA_COMPANION_EXE and VELMIRA_RFKILL_LIB name are copied into a folder of nobody's first.
set -euo pipefail
python=$1 script=$2
shift 2
((EUID == 0)) || exec "$python" "$script" "$@"

copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
cp -r "$(dirname "$script")" "$copies/tests"
for name in VELMIRA_EXE VELMIRA_COMPANION_EXE VELMIRA_RFKILL_LIB; do
  [[ -n ${!name-} ]] || continue
  mkdir "$copies/$name"
  cp "${!name}" "$copies/$name/"
  export "$name=$copies/$name/$(basename "${!name}")"
done
chown -R 65534:65534 "$copies"
status=0
HOME=$copies setpriv --reuid=65534 --regid=65534 --clear-groups -- \
  "$python" "$copies/tests/$(basename "$script")" "$@" || status=$?
exit "$status"
