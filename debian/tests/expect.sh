# Sourced by the tests: expect LABEL STDOUT STDERR STATUS COMMAND... runs the installed program
# and compares its standard output and error byte for byte, and its exit status.
work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
failed=0

expect() {
  local label=$1 stdout=$2 stderr=$3 status=$4 actual=0 out err
  shift 4
  "$@" >"$work/stdout" 2>"$work/stderr" || actual=$?
  IFS= read -r -d '' out <"$work/stdout" || true
  IFS= read -r -d '' err <"$work/stderr" || true
  if [[ $out != "$stdout" || $err != "$stderr" || $actual != "$status" ]]; then
    printf 'FAIL %s\n  stdout %q, expected %q\n  stderr %q, expected %q\n  status %s, expected %s\n' \
      "$label" "$out" "$stdout" "$err" "$stderr" "$actual" "$status"
    failed=1
  else
    echo "ok $label"
  fi
}
