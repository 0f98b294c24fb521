#!/usr/bin/env bash
# rfkill_guest_test.sh BUILD_DIR: the shipped velmira and its rfkill TALV.dll against the kernel's
# own rfkill devices: two simulated WLAN phys and one virtual Bluetooth controller. It switches
# the radios of the machine it runs on, so it runs only as root in a guest made for it, which
# tests/guest/run BUILD_DIR starts. Then velmira-companion --notify watches the devices change.
# Last, a firmware kill switch that is off blocks Bluetooth.
set -euo pipefail

die() {
  echo "rfkill_guest_test: $*" >&2
  exit 1
}

(($# == 1)) || die "usage: rfkill_guest_test.sh BUILD_DIR"
build=$1
unset LD_LIBRARY_PATH TALV_RFKILL_DEVICE
# The limits of the waits below are for an idle machine; the guest's processor may be emulated.
factor=$("$(dirname "$0")/../../scripts/time-factor")
limit=$((10 * factor))
echo "time factor in the guest: $factor"

# What the cases rely on, checked before anything is switched.
((EUID == 0)) || die "needs root, in a guest started by scripts/guest-run"
[[ -c /dev/rfkill ]] || die "no /dev/rfkill: the rfkill module is not loaded"
[[ -e /sys/bus/acpi/devices/TOS6205:00 ]] ||
  die "no ACPI device TOS6205: boot the guest with the kill switch table (tests/guest/run)"
command -v setpriv >/dev/null || die "setpriv (util-linux) is missing"
command -v dbus-daemon >/dev/null || die "dbus-daemon is missing"
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || die "python3-dbusmock is missing"
wlan=() bluetooth=()
while read -r entry; do
  case $(<"$entry/type") in
  wlan)
    # Only simulated phys: this test never switches a real radio.
    [[ $(readlink -f "$entry/device") == */mac80211_hwsim/* ]] ||
      die "$entry is a WLAN device that mac80211_hwsim did not make"
    wlan+=("$entry")
    ;;
  bluetooth)
    [[ $(readlink -f "$entry/device") == /sys/devices/virtual/bluetooth/* ]] ||
      die "$entry is a Bluetooth device that is not virtual"
    bluetooth+=("$entry")
    ;;
  *) die "$entry: unexpected rfkill device of type $(<"$entry/type")" ;;
  esac
done < <(printf '%s\n' /sys/class/rfkill/rfkill* | sort -V)
((${#wlan[@]} == 2 && ${#bluetooth[@]} == 1)) ||
  die "expected two WLAN phys and one Bluetooth controller, found ${#wlan[@]} and ${#bluetooth[@]}"
for file in velmira TALV.dll companion/velmira-companion; do
  [[ -f $build/$file ]] || die "$build/$file is missing: build the dev preset first"
done

# The program and its library in a folder of their own, readable by every user.
scratch=$(mktemp -d)
companion_pid='' notify_pids=()
cleanup() {
  if [[ -n $companion_pid ]]; then kill "$companion_pid" 2>/dev/null || true; fi
  if ((${#notify_pids[@]})); then kill "${notify_pids[@]}" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
bin=$scratch/bin
mkdir -m 0755 "$bin"
chmod 0755 "$scratch"
cp "$build/velmira" "$build/TALV.dll" "$build/companion/velmira-companion" "$bin/"
chmod 0755 "$bin"/*
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

passed=0 failed=0
check() { # check WHAT EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

# expect LABEL STDOUT STDERR STATUS COMMAND...: the command's output byte for byte, and its status.
expect() {
  local label=$1 stdout=$2 stderr=$3 status=$4 actual=0 out err
  shift 4
  "$@" >"$scratch/stdout" 2>"$scratch/stderr" || actual=$?
  # Whole files, every line break kept.
  IFS= read -r -d '' out <"$scratch/stdout" || true
  IFS= read -r -d '' err <"$scratch/stderr" || true
  check "$label: standard output" "$stdout" "$out"
  check "$label: standard error" "$stderr" "$err"
  check "$label: exit status" "$status" "$actual"
}

# The soft block of every device, in index order: "wlan=01 bluetooth=0" (1: blocked).
softs() {
  local entry soft text="wlan="
  for entry in "${wlan[@]}"; do read -r soft <"$entry/soft" && text+=$soft; done
  text+=" bluetooth="
  for entry in "${bluetooth[@]}"; do read -r soft <"$entry/soft" && text+=$soft; done
  echo "$text"
}

report() { # report W B: the /get lines for the enable bits W and B
  local w=Off b=Off
  [[ $1 == 1 ]] && w=On
  [[ $2 == 1 ]] && b=On
  printf 'Wireless feature is %s.\nBluetooth feature is %s.\n' "$w" "$b"
}

switched() { # switched W B: the /set=WB lines
  [[ $1 == 1 ]] && echo "Enable Wireless feature." || echo "Disable Wireless device."
  [[ $2 == 1 ]] && echo "Enable Bluetooth feature." || echo "Disable Bluetooth device."
}

velmira() { "$bin/velmira" "$@"; }

check "devices at start" "wlan=00 bluetooth=0" "$(softs)"
expect "/get at start" "$(report 1 1)"$'\n' "" 0 velmira /get

# Every switch, each from the state the one before left; every device of a type follows it.
for value in 00 01 10 11; do
  w=${value:0:1} b=${value:1:1}
  expect "/set=$value" "$(switched "$w" "$b")"$'\n' "" 0 velmira "/set=$value"
  check "/set=$value: devices" "wlan=$((1 - w))$((1 - w)) bluetooth=$((1 - b))" "$(softs)"
  expect "/get after /set=$value" "$(report "$w" "$b")"$'\n' "" 0 velmira /get
done

# One phy blocked behind velmira's back: the wireless radio is off, and switching it on
# unblocks every phy.
echo 1 >"${wlan[1]}/soft"
expect "/get with one phy blocked" "$(report 0 1)"$'\n' "" 0 velmira /get
expect "/set=10 with one phy blocked" "$(switched 1 0)"$'\n' "" 0 velmira /set=10
check "/set=10 with one phy blocked: devices" "wlan=00 bluetooth=1" "$(softs)"

# The same the other way: wireless already reads off, yet switching it off blocks the phy that
# still runs.
echo 1 >"${wlan[1]}/soft"
expect "/set=00 with one phy blocked" "$(switched 0 0)"$'\n' "" 0 velmira /set=00
check "/set=00 with one phy blocked: devices" "wlan=11 bluetooth=1" "$(softs)"
expect "/set=10 after it" "$(switched 1 0)"$'\n' "" 0 velmira /set=10
check "/set=10 after it: devices" "wlan=00 bluetooth=1" "$(softs)"

# A user without write access: the library refuses, velmira stops, nothing changes. Without
# read access even the report is refused.
denied=" (switching radios needs root or the desktop's device access)"
refused="velmira: TALV.dll refused the request"
nobody=(env -u XDG_RUNTIME_DIR setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/velmira")
while IFS='|' read -r mode argument stdout stderr status; do
  chmod "$mode" /dev/rfkill
  stdout=$(printf '%b.' "$stdout") stderr=$(printf '%b.' "$stderr")
  expect "nobody, /dev/rfkill $mode, $argument" "${stdout%.}" "${stderr%.}" "$status" \
    "${nobody[@]}" "$argument"
  check "nobody, /dev/rfkill $mode, $argument: devices" "wlan=00 bluetooth=1" "$(softs)"
done <<EOF
0644|/get|Wireless feature is On.\nBluetooth feature is Off.\n||0
0644|/set=01||TALV.dll (rfkill): /dev/rfkill: cannot open for writing: Permission denied$denied\n$refused\n|1
0600|/get||TALV.dll (rfkill): /dev/rfkill: cannot open: Permission denied$denied\n$refused\n|1
0600|/set=01||TALV.dll (rfkill): /dev/rfkill: cannot open: Permission denied$denied\n$refused\n|1
EOF
chmod 0600 /dev/rfkill

# A companion hears of each switch.
mkfifo "$scratch/companion"
"$bin/velmira-companion" --count 2 --timeout "$limit" >"$scratch/companion" 2>&1 &
companion_pid=$!
exec 6<"$scratch/companion"
read -r -t "$limit" line <&6 || line="(nothing in $limit seconds)"
check "companion starts" ready "$line"
for value in 01 11; do
  w=${value:0:1} b=${value:1:1}
  expect "/set=$value with a companion" "$(switched "$w" "$b")"$'\n' "" 0 velmira "/set=$value"
  read -r -t "$limit" line <&6 || line="(nothing in $limit seconds)"
  check "companion after /set=$value" signalled "$line"
done
status=0
wait "$companion_pid" || status=$?
companion_pid=''
check "companion's exit status" 0 "$status"
check "devices after the companion's switches" "wlan=00 bluetooth=0" "$(softs)"

# velmira-companion --notify hears every change of the kernel's devices, whoever makes it, and
# shows each once, to a recording notification service on a private session bus.
bus=$(dbus-daemon --config-file="$(dirname "$0")/../e2e/session-bus.conf" --fork --print-address=1 \
  --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
notify_pids+=("${bus##*$'\n'}")
/usr/bin/python3 -m dbusmock --template notification_daemon >"$scratch/notify.log" 2>&1 &
notify_pids+=($!)
for ((tries = 0; tries < 30 * limit; ++tries)); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.1
done
mkfifo "$scratch/notifier"
"$bin/velmira-companion" --notify >"$scratch/notifier" 2>"$scratch/notifier.err" &
notify_pids+=($!)
exec 7<"$scratch/notifier"
read -r -t "$limit" line <&7 || line="(nothing in $limit seconds)"
check "notifying companion starts" ready "$line"
shown=0
# notified LABEL SUMMARY: exactly one more notification, titled SUMMARY, and nothing after it.
notified() {
  local count=0 tries
  for ((tries = 0; tries < 10 * limit && count <= shown; ++tries)); do
    sleep 0.1
    count=$(grep -c ' Notify "velmira" ' "$scratch/notify.log" || true)
  done
  sleep 1
  count=$(grep -c ' Notify "velmira" ' "$scratch/notify.log" || true)
  check "$1: notifications" $((shown + 1)) "$count"
  check "$1: summary" "$2" "$(grep ' Notify "velmira" ' "$scratch/notify.log" | tail -n 1 |
    cut -d'"' -f6)"
  shown=$count
}
expect "/set=11 with a notifying companion" "$(switched 1 1)"$'\n' "" 0 velmira /set=11
notified "/set=11" "Wi-Fi on, Bluetooth on"
echo 1 >"${wlan[0]}/soft"
echo 1 >"${wlan[1]}/soft"
notified "both phys blocked by hand" "Wi-Fi off, Bluetooth on"
# What `rfkill unblock all` writes: one CHANGE_ALL record for every type, soft block 0.
printf '\0\0\0\0\0\3\0\0' >/dev/rfkill
notified "every device unblocked at once" "Wi-Fi on, Bluetooth on"
expect "/set=10 with a notifying companion" "$(switched 1 0)"$'\n' "" 0 velmira /set=10
notified "/set=10" "Wi-Fi on, Bluetooth off"

# The kill switch off: a hard-blocked Bluetooth device appears. velmira says so, and a switch
# still changes the soft blocks, never the hard one.
modprobe toshiba_bluetooth
notified "the kill switch off" "Radios blocked by the hardware switch"
killed=''
for entry in /sys/class/rfkill/rfkill*; do
  read -r name <"$entry/name"
  [[ $name == "Toshiba Bluetooth" ]] && killed=$entry
done
[[ -n $killed ]] || die "toshiba_bluetooth made no rfkill device"
bluetooth+=("$killed")
read -r hard <"$killed/hard"
check "kill switch: hard block" 1 "$hard"
kill_switch_off=$'Kill Switch turns off.\nYou need to turn Kill Switch on.\n'
expect "/get with the kill switch off" "$kill_switch_off" "" 0 velmira /get
for value in 00 11; do
  w=${value:0:1} b=${value:1:1}
  expect "/set=$value with the kill switch off" "$(switched "$w" "$b")"$'\n' "" 0 \
    velmira "/set=$value"
  check "/set=$value with the kill switch off: devices" \
    "wlan=$((1 - w))$((1 - w)) bluetooth=$((1 - b))$((1 - b))" "$(softs)"
  read -r hard <"$killed/hard"
  check "/set=$value with the kill switch off: hard block" 1 "$hard"
done
expect "/get with the kill switch still off" "$kill_switch_off" "" 0 velmira /get
check "notifying companion: standard error" "" "$(<"$scratch/notifier.err")"

echo "$passed passed, $failed failed"
((failed == 0))
