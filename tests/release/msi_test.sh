#!/usr/bin/env bash
# msi_test.sh BUILD_DIR: deploys the MSI package that `cmake --workflow --preset win64-release`
# made in BUILD_DIR as an admin's tools do, silently, with Wine's msiexec in a Wine prefix made
# anew for the test, and checks each step:
# - an earlier version (0.9.0, built here from the same files) installs;
# - the package installs over it (exit status 0): the earlier product is gone, the files are in
#   C:\Program Files\Velmira, as in the zip, with an Apps & features entry and the companion's
#   HKLM Run value, and the installed Velmira.exe runs;
# - the earlier version is then refused;
# - the uninstall leaves no file, folder, Run value or entry;
# - AUTOSTART=0 installs everything but the Run value, and a plain upgrade from 0.9.0 installed
#   with AUTOSTART=0 keeps it out, while AUTOSTART=1 on the upgrade's command line puts it in;
# - the package signed (a throw-away certificate) upgrades the unsigned one of the same version;
# - the File table has the programs' versions;
# - on Windows 7 (the prefix's version) the package is refused and installs nothing.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
factor=${VELMIRA_TEST_TIME_FACTOR:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmira-msi.XXXXXX")
# Wine's server keeps its socket in a folder under TMPDIR: in the test's folder, it goes with it.
mkdir "$work/tmp"
export VELMIRA_WINEPREFIX=$work/prefix WINEPREFIX=$work/prefix TMPDIR=$work/tmp
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mapfile -t packages < <(ls "$build"/velmira-*-win64.msi)
((${#packages[@]} == 1)) || fail "expected one velmira-*-win64.msi in $build"
msi=${packages[0]}
name=$(basename "$msi" .msi)
version=${name#velmira-}
version=${version%-win64}
files=$build/release/files/$name
for tool in wixl msibuild msiinfo faketime openssl osslsigncode; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (Debian: wixl, msitools, faketime, openssl, osslsigncode)"
done

# Every Wine run has a limit: ten minutes on an idle machine, scaled to this one.
wine() { timeout $((600 * factor)) "$source/scripts/wine-run" "$@"; }
msiexec() { wine 'C:\windows\system32\msiexec.exe' "$@"; }
# A path of this machine as Wine's programs see it, on drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
# The data of the value NAME under the 64-bit view of KEY, or nothing where there is none.
registry() {
  wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
installed=$work/prefix/drive_c/Program\ Files/Velmira

started=$SECONDS
made=$("$source/scripts/wine-run" --make-prefix 2>&1) || fail "no Wine prefix: $made"
# A new prefix says Windows 7, which the package refuses: the machines it is for run 10 or 11.
wine winecfg -v win10 || fail "cannot make the prefix Windows 10"

# The package of the same files, VERSION, another OUTPUT, and ARGUMENTS for ReleaseMsi.cmake.
package() {
  local version=$1 output=$2
  shift 2
  cmake -D WIXL="$(command -v wixl)" -D MSIBUILD="$(command -v msibuild)" \
    -D MSIINFO="$(command -v msiinfo)" -D FAKETIME="$(command -v faketime)" \
    -D SOURCE="$source/msi/velmira.wxs" -D FILES="$files" -D ICON="$build/icons/velmira.ico" \
    -D VERSION="$version" -D EPOCH=0 -D MSI="$output" "$@" -P "$source/cmake/ReleaseMsi.cmake"
}

# What Windows Installer compares before it replaces a file: its version and language.
for file in Velmira.exe TALV.dll VelmiraCompanion.exe; do
  row=$(msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' -v file="$file" '$1 == file { print $5 "/" $6 }')
  [[ $row == "$version.0/1033" ]] || fail "the File table gives $file version/language '$row'"
done

# The earlier version: the same files, a lower version, its own product code.
package 0.9.0 "$work/velmira-0.9.0-win64.msi" || fail "cannot build the earlier version's package"
earlier=$(property "$work/velmira-0.9.0-win64.msi" ProductCode)
product=$(property "$msi" ProductCode)
[[ $earlier =~ ^\{[0-9A-F-]{36}\}$ && $product =~ ^\{[0-9A-F-]{36}\}$ && $earlier != "$product" ]] ||
  fail "product codes: $earlier for 0.9.0, $product for $version"
[[ $(property "$msi" UpgradeCode) == "$(property "$work/velmira-0.9.0-win64.msi" UpgradeCode)" ]] ||
  fail "the two versions have different upgrade codes"

msiexec /i "$(windows_path "$work/velmira-0.9.0-win64.msi")" /qn ||
  fail "msiexec /i of version 0.9.0: exit status $?"
[[ $(registry "$uninstall_key\\$earlier" DisplayVersion) == 0.9.0 ]] ||
  fail "version 0.9.0 has no Apps & features entry"

# The package itself, over the earlier version.
msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i $name.msi: exit status $?"
[[ -z $(registry "$uninstall_key\\$earlier" DisplayVersion) ]] ||
  fail "the upgrade left version 0.9.0 installed"
for file in Velmira.exe TALV.dll VelmiraCompanion.exe README.txt LICENSE.txt; do
  cmp -s "$files/$file" "$installed/$file" || fail "C:\\Program Files\\Velmira\\$file is not the zip's"
done
[[ $(ls "$installed" | tr '\n' ' ') == "LICENSE.txt README.txt TALV.dll Velmira.exe VelmiraCompanion.exe " ]] ||
  fail "C:\\Program Files\\Velmira holds: $(ls "$installed")"
for entry in "DisplayName=Velmira" "DisplayVersion=$version" "Publisher=Velmira developers"; do
  [[ $(registry "$uninstall_key\\$product" "${entry%%=*}") == "${entry#*=}" ]] ||
    fail "the Apps & features entry's ${entry%%=*} is '$(registry "$uninstall_key\\$product" "${entry%%=*}")'"
done
run_value='"C:\Program Files\Velmira\VelmiraCompanion.exe"'
[[ $(registry "$run_key" VelmiraCompanion) == "$run_value" ]] ||
  fail "the Run value is '$(registry "$run_key" VelmiraCompanion)', not $run_value"
[[ $(wine 'C:\Program Files\Velmira\Velmira.exe' --version 2>&1) == "Velmira.exe $version"$'\r' ]] ||
  fail "the installed Velmira.exe --version says: $(wine 'C:\Program Files\Velmira\Velmira.exe' --version 2>&1)"

# No way back to the earlier version.
if msiexec /i "$(windows_path "$work/velmira-0.9.0-win64.msi")" /qn; then
  fail "version 0.9.0 installed over $version"
fi
[[ -z $(registry "$uninstall_key\\$earlier" DisplayVersion) ]] || fail "version 0.9.0 is installed again"

msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x $name.msi: exit status $?"
[[ ! -e $installed ]] || fail "the uninstall left C:\\Program Files\\Velmira: $(ls -A "$installed")"
[[ -z $(registry "$run_key" VelmiraCompanion) ]] || fail "the uninstall left the Run value"
[[ -z $(registry "$uninstall_key\\$product" DisplayName) ]] || fail "the uninstall left the entry"

msiexec /i "$(windows_path "$msi")" AUTOSTART=0 /qn ||
  fail "msiexec /i $name.msi AUTOSTART=0: exit status $?"
[[ -f $installed/VelmiraCompanion.exe ]] || fail "AUTOSTART=0 left out the companion itself"
[[ -z $(registry "$run_key" VelmiraCompanion) ]] || fail "AUTOSTART=0 wrote the Run value"
msiexec /x "$product" /qn || fail "msiexec /x $product: exit status $?"
[[ ! -e $installed ]] || fail "the uninstall by product code left C:\\Program Files\\Velmira"

# The admin's choice outlives an upgrade made as Intune and GPO make it, with no properties; the
# upgrade's own command line still decides.
msiexec /i "$(windows_path "$work/velmira-0.9.0-win64.msi")" AUTOSTART=0 /qn ||
  fail "msiexec /i of version 0.9.0 AUTOSTART=0: exit status $?"
msiexec /i "$(windows_path "$msi")" /qn || fail "the plain upgrade from 0.9.0: exit status $?"
[[ -f $installed/VelmiraCompanion.exe ]] || fail "the plain upgrade left out the companion"
[[ -z $(registry "$run_key" VelmiraCompanion) ]] ||
  fail "a plain upgrade from 0.9.0 installed with AUTOSTART=0 wrote the Run value"
msiexec /x "$product" /qn || fail "msiexec /x $product: exit status $?"
msiexec /i "$(windows_path "$work/velmira-0.9.0-win64.msi")" AUTOSTART=0 /qn ||
  fail "msiexec /i of version 0.9.0 AUTOSTART=0: exit status $?"
msiexec /i "$(windows_path "$msi")" AUTOSTART=1 /qn ||
  fail "the upgrade from 0.9.0 with AUTOSTART=1: exit status $?"
[[ $(registry "$run_key" VelmiraCompanion) == "$run_value" ]] ||
  fail "AUTOSTART=1 on the upgrade's command line did not write the Run value"
msiexec /x "$product" /qn || fail "msiexec /x $product: exit status $?"

# The same version signed: another product, which replaces the unsigned one.
mkdir "$work/keys"
"$source/tests/release/make_test_certificate.sh" "$work/keys"
signed_msi=$work/signed/$name.msi
mkdir "$work/signed"
package "$version" "$signed_msi" -D OSSLSIGNCODE="$(command -v osslsigncode)" \
  -D SIGN_CERT="$work/keys/signer.p12" -D SIGN_PASSWORD_FILE="$work/keys/password" ||
  fail "cannot build the signed package"
signed=$(property "$signed_msi" ProductCode)
[[ $signed != "$product" ]] || fail "the signed package has the unsigned one's product code"
msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i $name.msi: exit status $?"
msiexec /i "$(windows_path "$signed_msi")" /qn || fail "the signed package over the unsigned one: exit status $?"
[[ -z $(registry "$uninstall_key\\$product" DisplayName) ]] ||
  fail "the signed package left the unsigned one installed"
[[ $(registry "$uninstall_key\\$signed" DisplayVersion) == "$version" ]] ||
  fail "the signed package has no Apps & features entry"
[[ -f $installed/Velmira.exe && -f $installed/VelmiraCompanion.exe ]] ||
  fail "after the signed package over the unsigned one: $(ls "$installed")"
msiexec /x "$signed" /qn || fail "msiexec /x $signed: exit status $?"
[[ ! -e $installed ]] || fail "the signed package's uninstall left C:\\Program Files\\Velmira"

# Windows 7 and 8.1 lack the radio API: the package says so and installs nothing.
wine winecfg -v win7 || fail "cannot make the prefix Windows 7"
if msiexec /i "$(windows_path "$msi")" /qn; then
  fail "the package installed on Windows 7"
fi
[[ ! -e $installed && -z $(registry "$uninstall_key\\$product" DisplayName) ]] ||
  fail "the refused package left something behind on Windows 7"

echo "msi: $name.msi ($(stat -c %s "$msi") bytes, product code $product) installs over 0.9.0," \
  "runs, refuses 0.9.0 afterwards, uninstalls cleanly, leaves out the Run value with" \
  "AUTOSTART=0 and keeps it out through a plain upgrade, gives way to its signed package, and" \
  "refuses Windows 7, under Wine's msiexec in a new prefix ($((SECONDS - started)) s)"
