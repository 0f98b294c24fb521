#!/usr/bin/env bash
# check_imports.sh OBJDUMP PROGRAM.exe LIST: every function that PROGRAM imports must be in LIST
# (the imports known to exist on Windows XP SP3); names each one that is not.
set -euo pipefail
objdump=$1 program=$2 list=$3

mapfile -t imports < <("$objdump" -p "$program" |
  awk '/DLL Name:/ { dll = tolower($3) } /^\t[0-9a-f]+\t/ { print dll, $3 }' | sort -u)
((${#imports[@]} > 0)) || { echo "no imports read from $program" >&2; exit 1; }

unknown=$(comm -23 <(printf '%s\n' "${imports[@]}") <(grep -v '^#' "$list" | sort -u))
if [[ -n $unknown ]]; then
  echo "$program imports functions not known to exist on Windows XP SP3:" >&2
  echo "$unknown" >&2
  exit 1
fi
echo "$(basename "$program"): ${#imports[@]} imports, all on Windows XP SP3"
