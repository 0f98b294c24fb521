#!/usr/bin/env bash
# package_test.sh: builds the Debian package from a copy of the source tree with debhelper
# (dpkg-buildpackage -b, which runs the unit and end-to-end tests), fails on any lintian error or
# warning (pedantic ones included) and on any warning about the man page, unpacks the package into
# a temporary root and runs the program and the shell completion from there, then runs the
# package's autopkgtest on this machine (autopkgtest -- null), which installs the package; it is
# purged again afterwards. A velmira already installed here is not replaced: the test fails.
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

grep -q 'tests passed' "$work/build.log" || fail "the tests did not run at package build time"
grep -E '^[0-9]+% tests passed' "$work/build.log"
lintian --fail-on error,warning,pedantic --display-info --pedantic "$deb" ||
  fail "lintian: $(basename "$deb")"
echo "lintian --pedantic: nothing to say"
for page in "$source"/docs/*.1; do
  [[ -z $(mandoc -T lint "$page" 2>&1) ]] || fail "mandoc -T lint: $(mandoc -T lint "$page" 2>&1)"
  [[ -z $(groff -ww -man -z "$page" 2>&1) ]] || fail "groff warns of $(basename "$page")"
done
echo "man pages: mandoc -T lint and groff -ww are quiet"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$work/root"
for file in share/man/man1/velmira.1.gz lib/velmira/sim/TALV.dll \
  share/bash-completion/completions/velmira share/zsh/vendor-completions/_velmira; do
  [[ -f $work/root/usr/$file ]] || fail "the package lacks /usr/$file"
done
check_program "$work/root/usr/bin/velmira" "$work"
bash "$source/tests/completion/bash_completion_test.sh" \
  "$work/root/usr/share/bash-completion/completions/velmira"
zsh "$source/tests/completion/zsh_completion_test.zsh" "$work/root/usr/share/zsh/vendor-completions"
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

# autopkgtest installs the package here (in the QEMU guest, apt over 9p takes longer than all
# the rest of the tests). It is removed again, whatever the result.
if dpkg-query -W -f='${Status}' velmira 2>/dev/null | grep -q 'ok installed'; then
  fail "velmira is installed on this machine: autopkgtest would replace it (dpkg --purge velmira)"
fi
purge() {
  dpkg --purge velmira-companion velmira >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap purge EXIT
if ! autopkgtest --output-dir "$work/autopkgtest" "$deb" "$companion" "$work/src" -- null \
  >"$work/autopkgtest.log" 2>&1; then
  tail -n 40 "$work/autopkgtest.log"
  fail "autopkgtest"
fi
grep -E '^(simulator|rfkill) ' "$work/autopkgtest/summary"
echo "autopkgtest: passed"
