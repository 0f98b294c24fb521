#!/usr/bin/env bash
# release_test.sh BUILD_DIR: checks the Windows release that `cmake --workflow --preset
# win<bits>-release` made in BUILD_DIR: a stripped Velmira.exe that keeps its version resource
# and manifest, names no build folder and carries the source date as its PE time stamp, and a
# zip of the agreed files in one versioned folder, with their checksums. Then builds the release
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
mapfile -t zips < <(ls "$build"/velmira-*-win*.zip)
((${#zips[@]} == 1)) || fail "expected one velmira-*-win*.zip in $build"
zip=${zips[0]}
name=$(basename "$zip" .zip)
case $name in
*-win32) objdump=i686-w64-mingw32-objdump ;;
*) objdump=x86_64-w64-mingw32-objdump ;;
esac

if $objdump -h "$exe" | grep -q '\.debug'; then fail "Velmira.exe is not stripped"; fi
strings -el "$exe" | grep -qx VS_VERSION_INFO || fail "Velmira.exe lost its version resource"
grep -q asInvoker "$exe" || fail "Velmira.exe lost its manifest"
for folder in "$source" "$build"; do
  if grep -qF "$folder" "$exe"; then fail "Velmira.exe names the folder $folder"; fi
done

# The PE header's time stamp (4 bytes, 8 bytes into the header that e_lfanew points at) is the
# source date: SOURCE_DATE_EPOCH, else the date of the newest debian/changelog entry.
header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$exe" | tr -d ' ')
expected=${SOURCE_DATE_EPOCH:-$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/debian/changelog" |
  head -n 1)" +%s)}
[[ $stamp == "$expected" ]] || fail "the PE time stamp is $stamp, not the source date $expected"

# One folder named as the zip, its entries in this order, with these modes; the texts with CRLF
# line ends only; SHA256SUMS right about the others.
listing=$(unzip -Z1 "$zip")
expected="$name/"$'\n'"$name/Velmira.exe"$'\n'"$name/LICENSE.txt"$'\n'"$name/README.txt"
expected+=$'\n'"$name/SHA256SUMS"
[[ $listing == "$expected" ]] || fail "the zip holds: $listing"
unzip -q "$zip" -d "$work/unpacked"
cmp -s "$exe" "$work/unpacked/$name/Velmira.exe" || fail "the zip's Velmira.exe is not the build's"
(cd "$work/unpacked/$name" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "SHA256SUMS does not match the files"
[[ $(cut -c67- "$work/unpacked/$name/SHA256SUMS") == $'Velmira.exe\nLICENSE.txt\nREADME.txt' ]] ||
  fail "SHA256SUMS names other files: $(cat "$work/unpacked/$name/SHA256SUMS")"
for text in LICENSE.txt README.txt; do
  file=$work/unpacked/$name/$text
  [[ $(grep -c $'\r$' "$file") == $(wc -l <"$file") && -s $file ]] ||
    fail "$text has line ends other than CRLF"
done
grep -q 'MIT License' "$work/unpacked/$name/LICENSE.txt" || fail "LICENSE.txt is not the licence"
modes=$(unzip -Z "$zip" | awk '$1 ~ /^[-d]/ {print $1}' | sort -u | tr '\n' ' ')
[[ $modes == "-rw-r--r-- drwxr-xr-x " ]] || fail "modes in the zip: $modes"
echo "release: stripped exe ($(stat -c %s "$exe") bytes), version resource and manifest kept," \
  "PE time stamp $(date -u -d "@$stamp" +%F), zip of $(unzip -Z1 "$zip" | tr '\n' ' ')"

# The same release from another folder, at another time.
mkdir "$work/elsewhere"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$work/elsewhere" -xf -
sleep 2
preset=$(basename "$build")
(cd "$work/elsewhere" && cmake --workflow --preset "$preset" >"$work/build.log" 2>&1) ||
  { tail -n 20 "$work/build.log"; fail "the second build"; }
second=$work/elsewhere/build/$preset
cmp "$exe" "$second/Velmira.exe" || fail "two builds of Velmira.exe differ"
cmp "$zip" "$second/$(basename "$zip")" || fail "two builds of $(basename "$zip") differ"
echo "release: two builds in different folders are identical" \
  "(Velmira.exe $(sha256sum <"$exe" | cut -c1-16)..., zip $(sha256sum <"$zip" | cut -c1-16)...)"
