#!/usr/bin/env bash
# release_test.sh BUILD_DIR: checks the Windows release that `cmake --workflow --preset
# win32-release` (or win64-release) made in BUILD_DIR, a folder named after its preset: a stripped
# Velmira.exe that keeps its version resource and manifest, names no build folder and carries the
# source date as its PE time stamp (in the 64-bit release, a stripped VelmiraCompanion.exe and
# TALV.dll beside it that name none either, the companion with its own version resource and
# manifest), and a zip of the agreed files in one versioned folder, with their
# checksums (in the 64-bit release also the MSI package of the zip's files, with the product
# code that README.txt names). Then builds the release again from a copy of the sources in
# another folder, later, and fails unless the binaries, the zip and the MSI package are the same
# byte for byte.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

preset=$(basename "$build")
case $preset in
win32-release) bits=32 objdump=i686-w64-mingw32-objdump binaries=(Velmira.exe) ;;
win64-release)
  bits=64 objdump=x86_64-w64-mingw32-objdump
  binaries=(Velmira.exe VelmiraCompanion.exe TALV.dll)
  ;;
*) fail "$build is no win32-release or win64-release build folder" ;;
esac
mapfile -t zips < <(ls "$build"/velmira-*-win$bits.zip)
((${#zips[@]} == 1)) || fail "expected one velmira-*-win$bits.zip in $build"
zip=${zips[0]}
name=$(basename "$zip" .zip)

for binary in "${binaries[@]}"; do
  if "$objdump" -h "$build/$binary" | grep -q '\.debug'; then fail "$binary is not stripped"; fi
  for folder in "$source" "$build"; do
    if grep -qF "$folder" "$build/$binary"; then fail "$binary names the folder $folder"; fi
  done
done
for program in "${binaries[@]}"; do
  [[ $program == *.exe ]] || continue
  strings -el "$build/$program" | grep -qx VS_VERSION_INFO || fail "$program lost its version resource"
  strings -el "$build/$program" | grep -qx "$program" || fail "$program's version resource names another file"
  grep -q asInvoker "$build/$program" || fail "$program lost its manifest"
done

# The PE header's time stamp (4 bytes, 8 bytes into the header that e_lfanew points at) is the
# source date: SOURCE_DATE_EPOCH, else the date of the newest debian/changelog entry.
expected=${SOURCE_DATE_EPOCH:-$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/debian/changelog" |
  head -n 1)" +%s)}
for binary in "${binaries[@]}"; do
  header=$(od -An -tu4 -j60 -N4 "$build/$binary" | tr -d ' ')
  stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$build/$binary" | tr -d ' ')
  [[ $stamp == "$expected" ]] ||
    fail "the PE time stamp of $binary is $stamp, not the source date $expected"
done

# One folder named as the zip, its entries in this order, with these modes; the texts with CRLF
# line ends only; SHA256SUMS right about the others.
files=("${binaries[@]}" LICENSE.txt README.txt)
listing=$(unzip -Z1 "$zip")
expected=$(printf '%s\n' "$name/" "${files[@]/#/$name/}" "$name/SHA256SUMS")
[[ $listing == "$expected" ]] || fail "the zip holds: $listing"
unzip -q "$zip" -d "$work/unpacked"
for binary in "${binaries[@]}"; do
  cmp -s "$build/$binary" "$work/unpacked/$name/$binary" ||
    fail "the zip's $binary is not the build's"
done
(cd "$work/unpacked/$name" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "SHA256SUMS does not match the files"
[[ $(cut -c67- "$work/unpacked/$name/SHA256SUMS") == "$(printf '%s\n' "${files[@]}")" ]] ||
  fail "SHA256SUMS names other files: $(cat "$work/unpacked/$name/SHA256SUMS")"
for text in LICENSE.txt README.txt; do
  file=$work/unpacked/$name/$text
  [[ $(grep -c $'\r$' "$file") == $(wc -l <"$file") && -s $file ]] ||
    fail "$text has line ends other than CRLF"
done
grep -q 'MIT License' "$work/unpacked/$name/LICENSE.txt" || fail "LICENSE.txt is not the licence"
modes=$(unzip -Z "$zip" | awk '$1 ~ /^[-d]/ {print $1}' | sort -u | tr '\n' ' ')
[[ $modes == "-rw-r--r-- drwxr-xr-x " ]] || fail "modes in the zip: $modes"
packages=()
if ((bits == 64)); then
  msi=$build/$name.msi
  packages=("$msi")
  [[ -f $msi ]] || fail "no $name.msi in $build"
  msiextract -C "$work/msi" "$msi" >/dev/null || fail "msiextract cannot read $name.msi"
  installed=$work/msi/Velmira
  [[ $(ls "$installed") == "$(printf '%s\n' "${files[@]}" | sort)" ]] ||
    fail "the MSI package holds: $(ls "$installed")"
  for file in "${files[@]}"; do
    cmp -s "$work/unpacked/$name/$file" "$installed/$file" || fail "the MSI's $file is not the zip's"
  done
  product=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
  grep -qF "msiexec /x $product /qn" "$work/unpacked/$name/README.txt" ||
    fail "README.txt does not name the product code $product"
fi
# The downloads' checksums beside them.
[[ $(cut -c67- "$build/SHA256SUMS") == "$(printf '%s\n' "$name.zip" "${packages[@]##*/}")" ]] ||
  fail "SHA256SUMS beside the downloads names: $(cat "$build/SHA256SUMS")"
(cd "$build" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS beside the downloads"
echo "release: stripped ${binaries[*]} ($(stat -c %s "${binaries[@]/#/$build/}" | tr '\n' ' ')bytes)," \
  "version resource and manifest kept, PE time stamp $(date -u -d "@$stamp" +%F)," \
  "zip of $(unzip -Z1 "$zip" | tr '\n' ' ')${packages:+and $name.msi of the same files}"

# The same release from another folder, at another time.
mkdir "$work/elsewhere"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$work/elsewhere" -xf -
sleep 2
(cd "$work/elsewhere" && cmake --workflow --preset "$preset" >"$work/build.log" 2>&1) ||
  { tail -n 20 "$work/build.log"; fail "the second build"; }
second=$work/elsewhere/build/$preset
for binary in "${binaries[@]}"; do
  cmp "$build/$binary" "$second/$binary" || fail "two builds of $binary differ"
done
for package in "$zip" "${packages[@]}" "$build/SHA256SUMS"; do
  cmp "$package" "$second/$(basename "$package")" || fail "two builds of $(basename "$package") differ"
done
echo "release: two builds in different folders are identical" \
  "($(for binary in "${binaries[@]}"; do printf '%s %s..., ' "$binary" "$(sha256sum <"$build/$binary" | cut -c1-16)"; done)zip $(sha256sum <"$zip" | cut -c1-16)...${packages:+, msi $(sha256sum <"$msi" | cut -c1-16)...})"
