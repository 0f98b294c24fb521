#!/usr/bin/env bash
# check_library_imports.sh OBJDUMP LIBRARY.dll DLL...: LIBRARY may import from the DLLs named and
# from no other; names each other one it imports from.
set -euo pipefail
objdump=$1 library=$2
shift 2
mapfile -t imported < <("$objdump" -p "$library" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
((${#imported[@]} > 0)) || { echo "no imports read from $library" >&2; exit 1; }
unexpected=$(comm -23 <(printf '%s\n' "${imported[@]}") <(printf '%s\n' "$@" | sort -u))
if [[ -n $unexpected ]]; then
  echo "$(basename "$library") imports from DLLs it should load at run time or not use:" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "$(basename "$library") imports only from: ${imported[*]}"
