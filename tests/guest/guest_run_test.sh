#!/usr/bin/env bash
# guest_run_test.sh: scripts/guest-run itself. A command that fills the guest's memory with its
# writes gets the reason from guest-run, whatever the command made of it, and its exit status
# comes back unchanged.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "guest_run_test: $*" >&2
  exit 1
}

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
scripts/guest-run --memory 256 --timeout 120 -- \
  bash -c 'dd if=/dev/zero of=/filler bs=1M count=512 2>/dev/null; exit 7' 2>"$errors" || status=$?
((status == 7)) || { cat "$errors" >&2; fail "exit status $status, not the command's 7"; }
grep -q "^guest-run: no space left in the guest's / " "$errors" ||
  { cat "$errors" >&2; fail "a full overlay was not reported as no space"; }
echo "guest-run: a full overlay is reported as no space; the exit status is the command's"
