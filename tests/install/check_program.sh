# Sourced by the install and package tests.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# check_program PROGRAM WORK_DIR: the installed program reads a fake rfkill device through the
# library installed beside it, and says so honestly when there is no device. A stand-in for the
# device is taken only by a run without privileges: as root, the program runs as user nobody,
# from a copy of its installed layout in a folder that nobody can reach, and a run as root is
# checked to refuse the stand-in.
check_program() {
  local program=$1 work=$2 out stage="" run=()
  if [[ $(id -u) -eq 0 ]]; then
    local refusal="TALV.dll (rfkill): TALV_RFKILL_DEVICE is set: a run as root or with privileges"
    refusal+=" uses /dev/rfkill alone; unset the variable"
    out=$(TALV_RFKILL_DEVICE="$work/absent" LD_LIBRARY_PATH= "$program" /get 2>&1) &&
      fail "$program as root took a stand-in: $out"
    [[ $out == "$refusal"$'\n'"velmira: TALV.dll refused the request" ]] ||
      fail "$program as root with a stand-in: $out"
    stage=$(mktemp -d)
    chmod 0755 "$stage"
    mkdir -p "$stage/bin" "$stage/lib/velmira"
    cp "$program" "$stage/bin/velmira"
    cp "$(dirname "$program")/../lib/velmira/TALV.dll" "$stage/lib/velmira/TALV.dll"
    program=$stage/bin/velmira work=$stage
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  # One rfkill record per radio: idx (4 bytes), type, op, soft, hard.
  printf '\0\0\0\0\1\0\0\0\1\0\0\0\2\0\1\0' >"$work/rfkill" # WLAN on, Bluetooth soft-blocked
  chmod 0644 "$work/rfkill"
  out=$(TALV_RFKILL_DEVICE="$work/rfkill" LD_LIBRARY_PATH= "${run[@]}" "$program" /get)
  [[ $out == $'Wireless feature is On.\nBluetooth feature is Off.' ]] || fail "$program /get: $out"
  out=$(TALV_RFKILL_DEVICE="$work/absent" LD_LIBRARY_PATH= "${run[@]}" "$program" /get)
  [[ $out == $'Cannot find Wireless device.\nCannot find Bluetooth device.' ]] ||
    fail "$program without a device: $out"
  [[ -z $stage ]] || rm -rf "$stage"
}
