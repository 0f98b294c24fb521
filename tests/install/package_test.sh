#!/usr/bin/env bash
# package_test.sh: builds the Debian package from a copy of the source tree with debhelper
# (dpkg-buildpackage -b), fails on any lintian error or warning, then unpacks the package into a
# temporary root and runs the program from there.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$source/tests/install/check_program.sh"

mkdir "$work/src"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$work/src" -xf -
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" \
  dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log"
  fail "dpkg-buildpackage"
fi
deb=$(ls "$work"/velmira_*.deb)

lintian --fail-on error,warning --display-info "$deb" || fail "lintian: $(basename "$deb")"
echo "lintian: no error, no warning"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$work/root"
[[ -f $work/root/usr/share/man/man1/velmira.1.gz ]] || fail "the package lacks the man page"
check_program "$work/root/usr/bin/velmira" "$work"
echo "package $(basename "$deb"): ok"

# The companion: its own package, started with the desktop session.
companion=$(ls "$work"/velmira-companion_*.deb)
lintian --pedantic --fail-on error,warning,pedantic --display-info "$companion" ||
  fail "lintian: $(basename "$companion")"
echo "lintian --pedantic: $(basename "$companion") clean"
depends=$(dpkg-deb -f "$companion" Depends)
echo "Depends: $depends"
[[ $depends == *"velmira (= "* ]] || fail "velmira-companion does not depend on velmira"
dpkg-deb -x "$companion" "$work/root"
for file in usr/bin/velmira-companion usr/share/man/man1/velmira-companion.1.gz; do
  [[ -f $work/root/$file ]] || fail "velmira-companion lacks $file"
done
autostart=$work/root/etc/xdg/autostart/velmira-companion.desktop
desktop-file-validate "$autostart" || fail "desktop-file-validate: velmira-companion.desktop"
grep -qx 'Exec=velmira-companion --notify' "$autostart" || fail "the autostart entry runs something else"
echo "package $(basename "$companion"): ok"
