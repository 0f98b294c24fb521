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
  share/bash-completion/completions/velmira share/zsh/vendor-completions/_velmira \
  bin/velmira-companion share/man/man1/velmira-companion.1; do
  [[ -f $root$prefix/$file ]] || fail "not installed: $file"
done
autostart=xdg/autostart/velmira-companion.desktop
if [[ $notifications == notifications ]]; then
  [[ -f $root$prefix/etc/$autostart || -f $root/etc/$autostart ]] ||
    fail "not installed: etc/$autostart"
elif [[ -e $root$prefix/etc/$autostart || -e $root/etc/$autostart ]]; then
  fail "installed without notifications: etc/$autostart, which starts velmira-companion --notify"
fi
check_program "$root$prefix/bin/velmira" "$work"
echo "installed layout: ok"
