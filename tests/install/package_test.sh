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
