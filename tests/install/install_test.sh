#!/usr/bin/env bash
# install_test.sh BUILD_DIR [notifications|no-notifications]: installs the build into a
# temporary prefix, under a temporary DESTDIR, and runs the installed program against fake rfkill
# devices. The companion's autostart entry is installed only by a build with notifications.
set -euo pipefail
build=$1 notifications=${2:-notifications}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/check_program.sh"

# DESTDIR keeps every file in the work folder, those with an absolute destination too: a build
# configured for a system (/etc, as debhelper configures it) must not write into this machine's.
root=$work/root prefix=$work/prefix
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/velmira lib/velmira/TALV.dll lib/velmira/sim/TALV.dll share/man/man1/velmira.1 \
  share/bash-completion/completions/velmira bin/velmira-companion \
  share/man/man1/velmira-companion.1; do
  [[ -f $root$prefix/$file ]] || fail "not installed: $file"
done
# zsh's folder for a distribution's packages (prefix /usr), or for the others.
[[ -f $root$prefix/share/zsh/vendor-completions/_velmira ||
  -f $root$prefix/share/zsh/site-functions/_velmira ]] || fail "not installed: share/zsh/*/_velmira"
autostart=xdg/autostart/velmira-companion.desktop application=share/applications/velmira-companion.desktop
if [[ $notifications == notifications ]]; then
  [[ -f $root$prefix/etc/$autostart || -f $root/etc/$autostart ]] ||
    fail "not installed: etc/$autostart"
  [[ -f $root$prefix/$application ]] || fail "not installed: $application"
  # GNOME's Settings list the application under Notifications before its first notification.
  grep -qx 'X-GNOME-UsesNotifications=true' "$root$prefix/$application" ||
    fail "$application lacks X-GNOME-UsesNotifications=true"
elif [[ -e $root$prefix/etc/$autostart || -e $root/etc/$autostart || -e $root$prefix/$application ]]; then
  fail "installed without notifications: the desktop entry that starts velmira-companion --notify"
fi
check_program "$root$prefix/bin/velmira" "$work"
echo "installed layout: ok"
