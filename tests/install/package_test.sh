#!/usr/bin/env bash
# package_test.sh [--prepare] [CACHE_DIR]: builds the Debian packages as a sponsor does, from the
# upstream tarball (scripts/make-orig-tarball) and debian/, with sbuild in a clean bookworm root
# that holds build-essential and the declared Build-Depends and nothing else, without a network
# (sbuild --chroot-mode=unshare, whose dpkg-buildpackage runs the unit and end-to-end tests).
# Then it fails on any lintian error or warning (pedantic ones included) and on any warning about
# the man pages, unpacks the packages and runs the program and the shell completions from there,
# and runs the packages' autopkgtest in a throw-away root unpacked from a minimal bookworm
# (autopkgtest-virt-unshare), which installs them and their test dependencies there. Nothing is installed on this machine.
#
# Both root file systems are made with mmdebstrap from this machine's apt sources and kept as
# tarballs in CACHE_DIR (build/package unless told): the build's is made anew only when the
# source paragraph of debian/control changes. With --prepare it only makes what is missing of
# them: the test command does that first, in the background, so that the downloads overlap the
# other steps. Needs root, with subordinate ids (/etc/subuid, /etc/subgid) for the namespaces of
# sbuild and autopkgtest.
set -euo pipefail
prepare=false
[[ ${1-} == --prepare ]] && prepare=true && shift
source=$(cd "$(dirname "$0")/../.." && pwd)
cache=$(mkdir -p "${1:-$source/build/package}" && cd "${1:-$source/build/package}" && pwd)
source "$source/tests/install/check_program.sh"
[[ $(id -u) -eq 0 ]] || fail "needs root"
for ids in /etc/subuid /etc/subgid; do
  grep -q '^root:' "$ids" || fail "root has no subordinate ids in $ids (usermod --add-subuids)"
done
release=bookworm

# The apt sources of this machine that name the release.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] && grep -Eq "(^|[[:space:]])$release([[:space:]]|\$)" "$file" && sources+=("$file")
done
((${#sources[@]} > 0)) || fail "no apt source of this machine names $release"

# mmdebstrap TARBALL ARGUMENTS...: a root file system of the release, made only when it is not
# there yet (atomically, so an interrupted run leaves none behind); says how long it took.
make_tarball() {
  local tarball=$1 started=$SECONDS
  shift
  [[ -f $tarball ]] && return
  echo "making $(basename "$tarball") with mmdebstrap (once; later runs reuse it)"
  # dpkg without fsync: the tarball is written whole at the end anyway.
  if ! mmdebstrap --quiet --format=tar --skip=output/mknod --dpkgopt=force-unsafe-io "$@" \
    "$release" "$tarball.part" "${sources[@]}" >"$cache/mmdebstrap.log" 2>&1; then
    tail -n 30 "$cache/mmdebstrap.log"
    rm -f "$tarball.part"
    fail "mmdebstrap $(basename "$tarball")"
  fi
  mv "$tarball.part" "$tarball"
  echo "made in $((SECONDS - started)) s: $(du -m "$tarball" | cut -f1) MB"
}

# The build's root: build-essential and the Build-Depends, test ones included, as apt resolves
# them from debian/control, and fakeroot, which sbuild adds. Named by what it holds, so a changed
# control file gets a new one.
key=$({ echo fakeroot; sed '/^$/q' "$source/debian/control"; cat "${sources[@]}"; } |
  sha256sum | cut -c1-12)
build_tarball=$cache/$release-build-$key.tar
if [[ ! -f $build_tarball ]]; then
  rm -f "$cache/$release"-build-*.tar
  make_tarball "$build_tarball" --variant=buildd --include=fakeroot \
    --customize-hook='mkdir -p "$1/tmp/velmira/debian"' \
    --customize-hook="copy-in $source/debian/control $source/debian/changelog /tmp/velmira/debian" \
    --customize-hook='chroot "$1" apt-get build-dep -y -q /tmp/velmira' \
    --customize-hook='rm -rf "$1/tmp/velmira"'
fi
# The autopkgtest's root: the release's minimal system with apt, and its package lists, so that
# a test's dependencies can be installed in it.
test_tarball=$cache/$release-test.tar
make_tarball "$test_tarball" --variant=minbase --skip=cleanup/apt/lists
$prepare && exit 0

work=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The source package as a sponsor builds it: the upstream tarball that scripts/make-orig-tarball
# makes of the tracked files (with the work tree's changes to them, where there are any), and
# debian/ of the same files. git stash create commits those changes without touching the tree.
command -v git >/dev/null && git -C "$source" rev-parse --git-dir >/dev/null 2>&1 ||
  fail "$source is no git checkout: the upstream tarball is made with git archive"
commit=$(git -C "$source" stash create) || fail "git stash create"
commit=${commit:-HEAD}
mkdir -p "$work/build"
orig=$("$source/scripts/make-orig-tarball" --output "$work/build" "$commit") ||
  fail "scripts/make-orig-tarball"
# The same commit gives the same bytes again, whatever the umask.
mkdir -p "$work/again"
again=$( (umask 0077 && "$source/scripts/make-orig-tarball" --output "$work/again" "$commit")) ||
  fail "scripts/make-orig-tarball, again"
cmp -s "$orig" "$again" || fail "scripts/make-orig-tarball gave other bytes the second time"
upstream=$(basename "$orig" .orig.tar.gz)
upstream=${upstream#velmira_}
tree=$work/build/velmira-$upstream
tar -C "$work/build" -xzf "$orig"
git -C "$source" archive "$commit" debian | tar -C "$tree" -xf -
(cd "$work/build" && dpkg-source -b "velmira-$upstream" >/dev/null) || fail "dpkg-source -b"
[[ $(dpkg-source --print-format "$tree") == "3.0 (quilt)" ]] || fail "the source format is not 3.0 (quilt)"

# The build: sbuild in the build's root, unpacked into namespaces of its own, offline; its build
# dependencies are there already, so apt neither updates nor downloads.
started=$SECONDS
if ! (cd "$work" && sbuild --chroot-mode=unshare --chroot="$build_tarball" --dist="$release" \
  --no-apt-update --no-apt-upgrade --no-apt-distupgrade --build-dep-resolver=apt --no-source \
  --no-run-lintian --no-run-piuparts --no-run-autopkgtest --nolog \
  --jobs="$(nproc)" build/velmira_*.dsc) >"$work/build.log" 2>&1; then
  tail -n 120 "$work/build.log"
  fail "sbuild in the $release root"
fi
echo "built by sbuild in the clean $release root in $((SECONDS - started)) s"
deb=$(ls "$work"/velmira_*.deb)
companion=$(ls "$work"/velmira-companion_*.deb)

grep -q 'tests passed' "$work/build.log" || fail "the tests did not run at package build time"
grep -E '^[0-9]+% tests passed' "$work/build.log"
grep -q 'Desktop notifications: on' "$work/build.log" || fail "built without desktop notifications"
for package in "$deb" "$companion"; do
  lintian --fail-on error,warning,pedantic --display-info --pedantic "$package" ||
    fail "lintian: $(basename "$package")"
done
echo "lintian --pedantic: nothing to say"

# The source package of a used tree: build output of the presets and of dpkg-buildpackage
# (a file of each planted in a copy of the sources) is no upstream change, so dpkg-source
# neither refuses the tree nor makes a patch of it, and none of it is shipped.
used=$work/source/velmira-$upstream
mkdir -p "$used/build/release" "$used/obj-x86_64-linux-gnu"
cp -a "$tree/." "$used/"
cp "$orig" "$work/source/"
touch "$used/build/release/velmira" "$used/obj-x86_64-linux-gnu/build.ninja"
(cd "$work/source" && dpkg-source -b "velmira-$upstream" >/dev/null) || fail "dpkg-source -b"
[[ ! -e $used/debian/patches ]] || fail "dpkg-source made a patch of the used tree"
shipped=$(tar -tf "$work"/source/velmira_*.debian.tar.xz | grep -E '(^|/)(build|obj-[^/]*)/' || true)
[[ -z $shipped ]] || fail "the source package ships build output: $shipped"
lintian --fail-on error,warning,pedantic --display-info --pedantic "$work"/source/velmira_*.dsc ||
  fail "lintian: the source package"
echo "source package ($(dpkg-source --print-format "$used")) of a used tree: no build output," \
  "lintian --pedantic has nothing to say"
for page in "$source"/docs/*.1; do
  [[ -z $(mandoc -T lint "$page" 2>&1) ]] || fail "mandoc -T lint: $(mandoc -T lint "$page" 2>&1)"
  [[ -z $(groff -ww -man -z "$page" 2>&1) ]] || fail "groff warns of $(basename "$page")"
done
echo "man pages: mandoc -T lint and groff -ww are quiet"

echo "velmira Depends: $(dpkg-deb -f "$deb" Depends)"
# The desktop's daemons, whose switches the rfkill library follows where they run.
suggests=$(dpkg-deb -f "$deb" Suggests)
echo "velmira Suggests: $suggests"
[[ $suggests == *network-manager* && $suggests == *bluez* ]] ||
  fail "velmira does not suggest network-manager and bluez"
description=$(dpkg-deb -f "$deb" Description)
[[ $description == *NetworkManager* && $description == *BlueZ* ]] ||
  fail "velmira's description does not name NetworkManager and BlueZ"
dpkg-deb -x "$deb" "$work/unpacked"
for file in share/man/man1/velmira.1.gz lib/velmira/sim/TALV.dll \
  share/bash-completion/completions/velmira share/zsh/vendor-completions/_velmira; do
  [[ -f $work/unpacked/usr/$file ]] || fail "the package lacks /usr/$file"
done
check_program "$work/unpacked/usr/bin/velmira" "$work"
bash "$source/tests/install/talv_exports_test.sh" shared "$work/unpacked/usr/lib/velmira/TALV.dll" \
  "$work/unpacked/usr/lib/velmira/sim/TALV.dll"
bash "$source/tests/completion/bash_completion_test.sh" \
  "$work/unpacked/usr/share/bash-completion/completions/velmira"
zsh "$source/tests/completion/zsh_completion_test.zsh" \
  "$work/unpacked/usr/share/zsh/vendor-completions"
echo "package $(basename "$deb"): ok"

# The companion: its own package, started with the desktop session.
depends=$(dpkg-deb -f "$companion" Depends)
echo "velmira-companion Depends: $depends"
[[ $depends == *"velmira (= "* ]] || fail "velmira-companion does not depend on velmira"
dpkg-deb -x "$companion" "$work/unpacked"
for file in usr/bin/velmira-companion usr/share/man/man1/velmira-companion.1.gz; do
  [[ -f $work/unpacked/$file ]] || fail "velmira-companion lacks $file"
done
autostart=$work/unpacked/etc/xdg/autostart/velmira-companion.desktop
desktop-file-validate "$autostart" || fail "desktop-file-validate: velmira-companion.desktop"
grep -qx 'Exec=velmira-companion --notify' "$autostart" || fail "the autostart entry runs something else"
grep -qx 'TryExec=velmira-companion' "$autostart" || fail "the autostart entry lacks TryExec"
# The application that the notifications' desktop-entry hint names, as GLib (GNOME) finds it.
application=$work/unpacked/usr/share/applications/velmira-companion.desktop
desktop-file-validate "$application" || fail "desktop-file-validate: $application"
# GLib takes the entry only where TryExec finds the program in PATH.
found=$(PATH=$work/unpacked/usr/bin:$PATH XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$work/unpacked/usr/share /usr/bin/python3 -c '
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.DesktopAppInfo.new("velmira-companion.desktop")
print(info.get_name() if info else "")') || fail "python3-gi (Gio) cannot look up the desktop entry"
[[ -n $found ]] || fail "GLib finds no application for the desktop-entry hint velmira-companion"
echo "package $(basename "$companion"): ok"

# The autopkgtest, in a root unpacked from the minimal bookworm and thrown away after: it installs
# the packages and their test dependencies there, its apt lists brought up to date first.
started=$SECONDS
if ! autopkgtest --output-dir "$work/autopkgtest" --setup-commands='apt-get update -q' \
  "$deb" "$companion" "$work"/build/velmira_*.dsc -- unshare --tarball "$test_tarball" \
  >"$work/autopkgtest.log" 2>&1; then
  tail -n 40 "$work/autopkgtest.log"
  fail "autopkgtest"
fi
cat "$work/autopkgtest/summary"
echo "autopkgtest in a throw-away $release root: passed in $((SECONDS - started)) s"
[[ -c /dev/null ]] || fail "this machine's /dev/null is no longer a device"
