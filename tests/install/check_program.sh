# Sourced by the install and package tests.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# check_program PROGRAM WORK_DIR: the installed program reads a fake rfkill device through the
# library installed beside it, and says so honestly when there is no device.
check_program() {
  local program=$1 work=$2 out
  # One rfkill record per radio: idx (4 bytes), type, op, soft, hard.
  printf '\0\0\0\0\1\0\0\0\1\0\0\0\2\0\1\0' >"$work/rfkill" # WLAN on, Bluetooth soft-blocked
  out=$(TALV_RFKILL_DEVICE="$work/rfkill" LD_LIBRARY_PATH= "$program" /get)
  [[ $out == $'Wireless feature is On.\nBluetooth feature is Off.' ]] || fail "$program /get: $out"
  out=$(TALV_RFKILL_DEVICE="$work/absent" LD_LIBRARY_PATH= "$program" /get)
  [[ $out == $'Cannot find Wireless device.\nCannot find Bluetooth device.' ]] ||
    fail "$program without a device: $out"
}
