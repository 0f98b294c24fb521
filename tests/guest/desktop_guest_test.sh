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
for program in dbus-daemon dbus-send NetworkManager nmcli wpa_supplicant bluetoothctl btvirt \
  udevadm /usr/libexec/bluetooth/bluetoothd /usr/lib/polkit-1/polkitd; do
  command -v "$program" >/dev/null || die "$program is missing (network-manager, bluez, bluez-test-tools, wpasupplicant, polkitd, udev, dbus)"
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || die "python3-dbusmock is missing"
for file in velmira TALV.dll companion/velmira-companion; do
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
cp "$build/velmira" "$build/TALV.dll" "$build/companion/velmira-companion" "$scratch/bin/"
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
wait_for "two Wi-Fi devices managed by NetworkManager" 180 \
  bash -c '(($(nmcli -t -f TYPE,STATE device | grep -c "^wifi:disconnected") == 2))'
mapfile -t phys < <(nmcli -t -f DEVICE,TYPE device | sed -n 's/:wifi$//p' | sort)
station=${phys[0]} access_point=${phys[1]}
# An open access point that NetworkManager runs on one phy, for the other to connect to.
nmcli connection add type wifi ifname "$access_point" con-name velmira-ap autoconnect no \
  ssid velmira-test 802-11-wireless.mode ap 802-11-wireless.band bg ipv4.method manual \
  ipv4.addresses 10.77.0.1/24 ipv6.method disabled >/dev/null
nmcli connection add type wifi ifname "$station" con-name velmira-station autoconnect no \
  ssid velmira-test 802-11-wireless.hidden yes ipv4.method manual ipv4.addresses 10.77.0.2/24 \
  ipv6.method disabled >/dev/null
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
wait_for "the access point up on $access_point" 120 nmcli connection up velmira-ap
wait_for "$station connected to it" 120 nmcli connection up velmira-station
check "$station after velmira on" "100 (connected)" "$(nmcli -g GENERAL.STATE device show "$station")"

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

# The companion, on a session bus with a stand-in for the desktop's notification daemon, shows
# each change once: the desktop's through the daemons, and velmira's own, which the kernel and the
# daemons announce as well.
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/session-bus
dbus-daemon --session --fork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
/usr/bin/python3 -m dbusmock --session --template notification_daemon \
  -l "$scratch/notifications" >"$scratch/dbusmock.log" 2>&1 &
pids+=($!)
wait_for "a notification daemon" 60 dbus-send --session --print-reply \
  --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.freedesktop.Notifications.GetServerInformation
"$scratch/bin/velmira-companion" --notify >"$scratch/companion.out" 2>"$scratch/companion.log" &
pids+=($!)
wait_for "the companion ready" 60 grep -qx ready "$scratch/companion.out"
# The summaries shown so far, one a line.
summaries() {
  sed -n 's/^[0-9.]* Notify "[^"]*" [0-9]* "[^"]*" "\([^"]*\)".*/\1/p' "$scratch/notifications"
}
at_least_shown() { (($(summaries | grep -c .) >= $1)); }
shown=()
expect_shown() { # NAME SUMMARY: SUMMARY is shown next, and nothing else was shown meanwhile
  shown+=("$2")
  wait_for "the companion showing \"$2\"" 60 at_least_shown "${#shown[@]}"
  check "$1" "$(printf '%s\n' "${shown[@]}")" "$(summaries)"
}

bluetoothctl power off >/dev/null
expect_shown "the desktop's Bluetooth off, shown once" "Wi-Fi on, Bluetooth off"
check "velmira /set=11 beside the companion" "$both_on" "$("$velmira" /set=11)"
expect_shown "velmira's switch, shown once" "Wi-Fi on, Bluetooth on"
nmcli radio wifi off
expect_shown "the desktop's Wi-Fi off, shown once" "Wi-Fi off, Bluetooth on"
check "the companion's errors" "" "$(cat "$scratch/companion.log")"

((failures == 0)) || {
  for log in "$scratch"/*.log; do echo "== $log" >&2; tail -n 20 "$log" >&2; done
  die "$failures checks failed"
}
echo "desktop_guest_test: all passed"
