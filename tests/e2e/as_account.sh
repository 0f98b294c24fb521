#!/usr/bin/env bash
# as_account.sh PASSWD GROUP ID COMMAND...: runs COMMAND as user and group ID, with no other
# groups, in a mount namespace of its own whose /etc/passwd and /etc/group are the files PASSWD
# and GROUP, so that an account of a test's own exists for the programs that look it up
# (dbus-daemon serves no user that it cannot look up). Needs root.
#
# The namespace's mounts are made private, so that the account files reach no other namespace.
# Where the root is no mount point (a chroot, such as sbuild's build root), that cannot be done;
# the namespace then keeps the propagation it has, which is as safe only when none of its mounts
# is shared with another namespace: that is checked, and otherwise the run is refused.
set -euo pipefail
passwd=$1 group=$2 id=$3
shift 3

propagation=private
if ! unshare --mount --propagation private true 2>/dev/null; then
  if ! unshare --mount --propagation unchanged true; then
    echo "as_account.sh: this machine makes no mount namespace, which running a test as an" \
      "account of its own needs; run it as a user other than root" >&2
    exit 1
  fi
  if grep -q ' shared:' /proc/self/mountinfo; then
    echo "as_account.sh: the root is no mount point and other namespaces share its mounts, so" \
      "the test's account files would reach them; run it as a user other than root" >&2
    exit 1
  fi
  propagation=unchanged
fi
exec unshare --mount --propagation "$propagation" -- sh -c \
  'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"' sh \
  "$passwd" "$group" setpriv --reuid="$id" --regid="$id" --clear-groups -- "$@"
