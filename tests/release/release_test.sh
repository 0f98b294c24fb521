#!/usr/bin/env bash
# release_test.sh BUILD_DIR: checks the Windows release that `cmake --workflow --preset
# win32-release` made in BUILD_DIR: a stripped Velmira.exe that keeps its version resource and
# manifest and names no build folder, and a zip of the agreed files. Then builds the release
# again from a copy of the sources in another folder, later, and fails unless the exe and the zip
# are the same byte for byte.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

exe=$build/Velmira.exe
mapfile -t zips < <(ls "$build"/velmira-*-win32.zip)
((${#zips[@]} == 1)) || fail "expected one velmira-*-win32.zip in $build"
zip=${zips[0]}

if i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then fail "Velmira.exe is not stripped"; fi
strings -el "$exe" | grep -qx VS_VERSION_INFO || fail "Velmira.exe lost its version resource"
grep -q asInvoker "$exe" || fail "Velmira.exe lost its manifest"
for folder in "$source" "$build"; do
  if grep -qF "$folder" "$exe"; then fail "Velmira.exe names the folder $folder"; fi
done

# The entries, in this order, with these modes; the texts with CRLF line ends only.
listing=$(unzip -Z1 "$zip")
[[ $listing == $'Velmira.exe\nLICENSE.txt\nREADME.txt' ]] || fail "the zip holds: $listing"
unzip -q "$zip" -d "$work/unpacked"
cmp -s "$exe" "$work/unpacked/Velmira.exe" || fail "the zip's Velmira.exe is not the build's"
for text in LICENSE.txt README.txt; do
  file=$work/unpacked/$text
  [[ $(grep -c $'\r$' "$file") == $(wc -l <"$file") && -s $file ]] ||
    fail "$text has line ends other than CRLF"
done
grep -q 'MIT License' "$work/unpacked/LICENSE.txt" || fail "LICENSE.txt is not the licence"
modes=$(unzip -Z "$zip" | awk '$1 ~ /^-/ {print $1}' | sort -u)
[[ $modes == -rw-r--r-- ]] || fail "modes in the zip: $modes"
echo "release: stripped exe ($(stat -c %s "$exe") bytes), version resource and manifest kept," \
  "zip of $(unzip -Z1 "$zip" | tr '\n' ' ')"

# The same release from another folder, at another time.
mkdir "$work/elsewhere"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$work/elsewhere" -xf -
sleep 2
(cd "$work/elsewhere" && cmake --workflow --preset win32-release >"$work/build.log" 2>&1) ||
  { tail -n 20 "$work/build.log"; fail "the second build"; }
second=$work/elsewhere/build/win32-release
cmp "$exe" "$second/Velmira.exe" || fail "two builds of Velmira.exe differ"
cmp "$zip" "$second/$(basename "$zip")" || fail "two builds of $(basename "$zip") differ"
echo "release: two builds in different folders are identical" \
  "(Velmira.exe $(sha256sum <"$exe" | cut -c1-16)..., zip $(sha256sum <"$zip" | cut -c1-16)...)"
