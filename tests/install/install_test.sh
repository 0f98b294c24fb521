#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the build into a temporary prefix and runs the installed
# program against fake rfkill devices.
set -euo pipefail
build=$1
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/check_program.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/velmira lib/velmira/TALV.dll lib/velmira/sim/TALV.dll share/man/man1/velmira.1 \
  share/bash-completion/completions/velmira share/zsh/vendor-completions/_velmira \
  bin/velmira-companion share/man/man1/velmira-companion.1 \
  etc/xdg/autostart/velmira-companion.desktop; do
  [[ -f $work/prefix/$file ]] || fail "not installed: $file"
done
check_program "$work/prefix/bin/velmira" "$work"
echo "installed layout: ok"
