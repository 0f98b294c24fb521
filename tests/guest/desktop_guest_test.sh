#!/usr/bin/env bash
# desktop_guest_test.sh BUILD_DIR: the shipped velmira and its rfkill TALV.dll against Debian's
# own NetworkManager, wpa_supplicant, polkitd and bluetoothd, on the kernel's rfkill devices of
# two simulated WLAN phys and btvirt's Bluetooth controller. It starts a system bus and the
# daemons and switches the radios of the machine it runs on, so it runs only as root in a guest
# made for it: scripts/guest-run --hwsim 2 -- tests/guest/desktop_guest_test.sh BUILD_DIR
set -euo pipefail

die() {
  echo "desktop_guest_test: $*" >&2
  exit 1
}

(($# == 1)) || die "usage: desktop_guest_test.sh BUILD_DIR"
build=$1
unset LD_LIBRARY_PATH TALV_RFKILL_DEVICE DBUS_SYSTEM_BUS_ADDRESS

((EUID == 0)) || die "needs root, in a guest started by scripts/guest-run"
for program in dbus-daemon NetworkManager nmcli wpa_supplicant bluetoothctl btvirt udevadm \
  /usr/libexec/bluetooth/bluetoothd /usr/lib/polkit-1/polkitd; do
  command -v "$program" >/dev/null || die "$program is missing (network-manager, bluez, bluez-test-tools, wpasupplicant, polkitd, udev)"
done
for file in velmira TALV.dll; do
  [[ -f $build/$file ]] || die "$build/$file is missing: build the dev preset first"
done

scratch=$(mktemp -d)
pids=()
cleanup() {
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 0755 "$scratch"
mkdir -m 0755 "$scratch/bin"
cp "$build/velmira" "$build/TALV.dll" "$scratch/bin/"
velmira=$scratch/bin/velmira

# The limits below are for an idle machine; the guest's processor may be emulated.
factor=$("$(dirname "$0")/../../scripts/time-factor")
echo "time factor in the guest: $factor"

# Waits up to LIMIT seconds (scaled) for COMMAND to succeed; says what it waited for otherwise.
wait_for() {
  local what=$1 limit=$(($2 * factor))
  shift 2
  for ((i = 0; i < limit * 5; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  for log in "$scratch"/*.log; do echo "== $log" >&2; tail -n 30 "$log" >&2; done
  die "no $what within $limit seconds"
}

# guest-run chroots from a busybox init: udev must be told that this is the real root, or it
# triggers nothing and NetworkManager leaves every device unmanaged.
export SYSTEMD_IGNORE_CHROOT=1
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
# Under emulation the queue may take longer than settle waits; NetworkManager is waited for below.
udevadm settle --timeout=120 || true

modprobe -a af_alg algif_skcipher algif_hash ecb cmac hci_vhci
mkdir -p /run/dbus
dbus-daemon --system --fork --nopidfile
wait_for "system bus" 60 test -S /run/dbus/system_bus_socket
/usr/lib/polkit-1/polkitd --no-debug >"$scratch/polkitd.log" 2>&1 &
pids+=($!)
wpa_supplicant -u >"$scratch/wpa_supplicant.log" 2>&1 &
pids+=($!)
NetworkManager --no-daemon --debug >"$scratch/NetworkManager.log" 2>&1 &
pids+=($!)
btvirt -l >"$scratch/btvirt.log" 2>&1 &
pids+=($!)
/usr/libexec/bluetooth/bluetoothd -n >"$scratch/bluetoothd.log" 2>&1 &
pids+=($!)

wait_for "NetworkManager running" 180 nmcli general status
wait_for "a Wi-Fi device managed by NetworkManager" 180 \
  bash -c 'nmcli -t -f TYPE,STATE device | grep -q "^wifi:disconnected"'
wait_for "a BlueZ adapter" 180 bash -c 'bluetoothctl list | grep -q Controller'

wifi() { nmcli radio wifi; }
powered() { bluetoothctl show | sed -n 's/^\s*Powered: //p'; }
failures=0
check() { # NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected $(printf %q "$2"), got $(printf %q "$3")" >&2
    failures=$((failures + 1))
  fi
}
report() { printf 'Wireless feature is %s.\nBluetooth feature is %s.\n' "$1" "$2"; }
both_on=$'Enable Wireless feature.\nEnable Bluetooth feature.'

rfkill unblock all
nmcli radio wifi on
bluetoothctl power on >/dev/null
wait_for "Bluetooth powered" 60 bash -c '[[ $(bluetoothctl show) == *"Powered: yes"* ]]'
check "both on" "$(report On On)" "$("$velmira" /get)"

# nmcli radio wifi off: NetworkManager's flag off and rfkill blocked; velmira turns it on.
nmcli radio wifi off
check "desktop Wi-Fi off reads off" "$(report Off On)" "$("$velmira" /get)"
check "desktop Wi-Fi off, velmira /set=11" "$both_on" "$("$velmira" /set=11)"
check "NetworkManager's Wi-Fi after velmira on" enabled "$(wifi)"
check "velmira /get after on" "$(report On On)" "$("$velmira" /get)"

# bluetoothctl power off: rfkill stays unblocked; velmira powers the adapter.
bluetoothctl power off >/dev/null
wait_for "Bluetooth powered off" 60 bash -c '[[ $(bluetoothctl show) == *"Powered: no"* ]]'
check "desktop Bluetooth off reads off" "$(report On Off)" "$("$velmira" /get)"
check "desktop Bluetooth off, velmira /set=11" "$both_on" "$("$velmira" /set=11)"
check "BlueZ's adapter after velmira on" yes "$(powered)"

# velmira off: the desktop shows off.
check "velmira /set=00" $'Disable Wireless device.\nDisable Bluetooth device.' "$("$velmira" /set=00)"
check "NetworkManager's Wi-Fi after velmira off" disabled "$(wifi)"
wait_for "BlueZ following the rfkill block" 60 bash -c '[[ $(bluetoothctl show) == *"Powered: no"* ]]'
check "velmira /get after off" "$(report Off Off)" "$("$velmira" /get)"
check "velmira /set=11 from off" "$both_on" "$("$velmira" /set=11)"
check "NetworkManager's Wi-Fi after velmira on again" enabled "$(wifi)"
check "BlueZ's adapter after velmira on again" yes "$(powered)"

# Airplane mode: rfkill block all, both ways.
rfkill block all
wait_for "BlueZ following airplane mode" 60 bash -c '[[ $(bluetoothctl show) == *"Powered: no"* ]]'
check "airplane mode reads off" "$(report Off Off)" "$("$velmira" /get)"
check "airplane mode, velmira /set=11" "$both_on" "$("$velmira" /set=11)"
check "Wi-Fi after airplane mode" enabled "$(wifi)"
check "Bluetooth after airplane mode" yes "$(powered)"

((failures == 0)) || {
  for log in "$scratch"/*.log; do echo "== $log" >&2; tail -n 20 "$log" >&2; done
  die "$failures checks failed"
}
echo "desktop_guest_test: all passed"
