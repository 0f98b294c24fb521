#!/usr/bin/env bash
# signing_test.sh: builds the 64-bit release signed, as a releaser does, in a build folder of its
# own, with a throw-away code-signing certificate made here (openssl: a CA and a certificate for
# code signing that it issued, in PKCS#12 with a password in a file), and checks that
# Velmira.exe, TALV.dll and VelmiraCompanion.exe, in the zip and in the MSI package, and the MSI
# package itself verify against that CA (osslsigncode verify), and that SHA256SUMS sums the
# signed files.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in openssl osslsigncode msiextract; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: openssl, osslsigncode, msitools)"
done

keys=$work/keys
mkdir "$keys"
"$source/tests/release/make_test_certificate.sh" "$keys"

build=$work/build
(cd "$source" && VELMIRA_SIGNING_CERT=$keys/signer.p12 VELMIRA_SIGNING_PASSWORD_FILE=$keys/password \
  cmake --preset win64-release -B "$build" >"$work/build.log" 2>&1 &&
  cmake --build "$build" --target velmira_zip velmira_msi >>"$work/build.log" 2>&1) ||
  { tail -n 20 "$work/build.log"; fail "the signed build"; }
grep -q "Release: signed with $keys/signer.p12" "$work/build.log" || fail "the build did not sign"

mapfile -t zips < <(ls "$build"/velmira-*-win64.zip)
((${#zips[@]} == 1)) || fail "expected one velmira-*-win64.zip in $build"
name=$(basename "${zips[0]}" .zip)
msi=$build/$name.msi
unzip -q "${zips[0]}" -d "$work/zip"
msiextract -C "$work/msi" "$msi" >/dev/null || fail "msiextract cannot read $name.msi"
(cd "$work/zip/$name" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "SHA256SUMS does not match the signed files"

checked=()
for file in "$work/zip/$name/"{Velmira.exe,TALV.dll,VelmiraCompanion.exe} \
  "$work/msi/Velmira/"{Velmira.exe,TALV.dll,VelmiraCompanion.exe} "$msi"; do
  [[ -f $file ]] || fail "no $file"
  output=$(osslsigncode verify -CAfile "$keys/ca.pem" -in "$file" 2>&1) ||
    { echo "$output" >&2; fail "${file#"$work/"} does not verify"; }
  grep -q '^Signature verification: ok' <<<"$output" || { echo "$output" >&2; fail "${file#"$work/"}"; }
  grep -q 'Velmira developers (test)' <<<"$output" || fail "${file#"$work/"} is signed by another"
  checked+=("${file#"$work/"}")
done
# A file changed after signing no longer verifies: the check is a real one.
cp "$work/zip/$name/TALV.dll" "$work/changed.dll"
printf 'x' | dd of="$work/changed.dll" bs=1 seek=1024 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/changed.dll" >/dev/null 2>&1; then
  fail "a changed TALV.dll still verifies"
fi
echo "signing: ${#checked[@]} files verify against the test CA (SHA-256): ${checked[*]##*/}" \
  "(zip and MSI)"
