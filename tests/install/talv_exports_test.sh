#!/usr/bin/env bash
# talv_exports_test.sh static|shared TALV.dll...: each library exports its entry points and
# nothing else, and has the C++ run time as the programs of the build have it: linked in
# (static), or from libstdc++.so.6 (shared, as a distribution's packages build it).
set -euo pipefail
here=$(dirname "$0")
source "$here/check_program.sh"
runtime=$1
shift
for library in "$@"; do
  exports=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort | tr '\n' ' ')
  [[ $exports == "TALVEvaluate TALVResultConvention " ]] ||
    fail "$library exports more than its entry points: $exports"
  needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  if [[ $runtime == shared ]]; then
    [[ $needed == *"libstdc++.so.6 "* ]] || fail "$library does not take the shared C++ run time: $needed"
  elif [[ $needed == *libstdc++* || $needed == *libgcc_s* ]]; then
    fail "$library needs the shared C++ run time, which this build links in: $needed"
  fi
  echo "$(basename "$(dirname "$library")")/$(basename "$library"): exports $exports; needs $needed"
done
