#!/usr/bin/python3
"""velmira with the rfkill TALV.dll as the desktop shows the radios: stand-ins for NetworkManager
and BlueZ (python3-dbusmock's networkmanager and bluez5 templates, or a daemon that refuses or
hangs) on a system bus of the test's own, and a file standing in for the rfkill device (the
records the kernel would serve, then the records velmira's switches append). Checks the output,
the exit status, the rfkill records and the property sets that reached each daemon.
Environment: VELMIRA_EXE and VELMIRA_RFKILL_LIB name the built program and library."""
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import dbus
import dbus.lowlevel
import dbusmock

HERE = os.path.dirname(os.path.abspath(__file__))
WLAN, BLUETOOTH = 1, 2
ADD, CHANGE_ALL = 0, 3
NM_PATH = "/org/freedesktop/NetworkManager"
ADAPTER_PATH = "/org/bluez/hci0"
REFUSED = "velmira: TALV.dll refused the request\n"
# How many times longer than on an idle machine things may take here (the test command
# measures it): the limits of the waits below are scaled by it.
TIME_FACTOR = int(os.environ.get("VELMIRA_TEST_TIME_FACTOR", "1") or "1")
# How long the library waits for an answer; a run's limit, with room for a busy machine.
ANSWER_LIMIT = 5
RUN_LIMIT = 60 * TIME_FACTOR
# How long a notification may take to be shown, on a busy machine.
WAIT_LIMIT = 30 * TIME_FACTOR


def record(index, kind, operation, soft, hard=0):
    return struct.pack("<IBBBB", index, kind, operation, soft, hard)


def block(kind, soft=1):
    """The record a switch appends: soft-block (or unblock) every device of `kind`."""
    return record(0, kind, CHANGE_ALL, soft)


def unblock(kind):
    return block(kind, 0)


def report(wifi, bluetooth):
    return (f"Wireless feature is {'On' if wifi else 'Off'}.\n"
            f"Bluetooth feature is {'On' if bluetooth else 'Off'}.\n")


ENABLE_BOTH = "Enable Wireless feature.\nEnable Bluetooth feature.\n"

# Each step: the radios before it (rfkill's soft blocks of the WLAN and Bluetooth device,
# NetworkManager's WirelessEnabled and the adapter's Powered), the command, what velmira prints,
# the rfkill records it appends, and the sets that reach NetworkManager (WirelessEnabled) and
# BlueZ (Powered).
STEPS = [
    # nmcli radio wifi off: NetworkManager clears its flag and soft-blocks rfkill.
    ("desktop Wi-Fi off reads off", (1, 0, False, True), "/get", report(False, True), [], [], []),
    ("desktop Wi-Fi off, velmira on", (1, 0, False, True), "/set=11", ENABLE_BOTH,
     [unblock(WLAN)], [True], []),
    # NetworkManager's own flag off while rfkill lets the radio run.
    ("NetworkManager's flag off reads off", (0, 0, False, True), "/get", report(False, True),
     [], [], []),
    ("NetworkManager's flag off, velmira on", (0, 0, False, True), "/set=11", ENABLE_BOTH,
     [], [True], []),
    ("velmira Wi-Fi off, desktop shows off", (0, 0, True, True), "/set=01",
     "Disable Wireless device.\nEnable Bluetooth feature.\n", [block(WLAN)], [False], []),
    ("Wi-Fi off, kept off", (0, 0, False, True), "/set=01",
     "Disable Wireless device.\nEnable Bluetooth feature.\n", [], [], []),
    # bluetoothctl power off: the adapter is off, rfkill lets it run.
    ("desktop Bluetooth off reads off", (0, 0, True, False), "/get", report(True, False),
     [], [], []),
    ("desktop Bluetooth off, velmira on", (0, 0, True, False), "/set=11", ENABLE_BOTH,
     [], [], [True]),
    ("desktop Bluetooth off, kept off", (0, 0, True, False), "/set=10",
     "Enable Wireless feature.\nDisable Bluetooth device.\n", [], [], []),
    ("velmira Bluetooth off", (0, 0, True, True), "/set=10",
     "Enable Wireless feature.\nDisable Bluetooth device.\n", [block(BLUETOOTH)], [], []),
    # An rfkill block powers the adapter down; AutoEnable would power it up on unblock, which
    # the stand-in does not do: the library powers it once bluetoothd had its chance.
    ("Bluetooth blocked, velmira on", (0, 1, True, False), "/set=11", ENABLE_BOTH,
     [unblock(BLUETOOTH)], [], [True]),
    # Airplane mode (rfkill block all), both ways.
    ("airplane mode reads off", (1, 1, False, False), "/get", report(False, False), [], [], []),
    ("airplane mode, velmira on", (1, 1, False, False), "/set=11", ENABLE_BOTH,
     [unblock(WLAN), unblock(BLUETOOTH)], [True], [True]),
    ("velmira airplane mode", (0, 0, True, True), "/set=00",
     "Disable Wireless device.\nDisable Bluetooth device.\n",
     [block(WLAN), block(BLUETOOTH)], [False], []),
]

# The same where a daemon is not running: (NetworkManager runs, BlueZ runs), then as above.
ALONE_STEPS = [
    ((False, False), "no daemons read rfkill", (0, 1, None, None), "/get", report(True, False),
     [], [], []),
    ((False, False), "no daemons, velmira switches rfkill", (1, 0, None, None), "/set=10",
     "Enable Wireless feature.\nDisable Bluetooth device.\n",
     [unblock(WLAN), block(BLUETOOTH)], [], []),
    ((True, False), "NetworkManager alone", (0, 0, False, None), "/set=11", ENABLE_BOTH,
     [], [True], []),
    ((False, True), "BlueZ alone", (0, 0, None, False), "/set=11", ENABLE_BOTH, [], [], [True]),
]


class DesktopRadiosTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.bus = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        # The installed layout: the program and TALV.dll side by side.
        shutil.copy(os.environ["VELMIRA_EXE"], os.path.join(self.folder, "velmira"))
        shutil.copy(os.environ["VELMIRA_RFKILL_LIB"], os.path.join(self.folder, "TALV.dll"))
        self.device = os.path.join(self.folder, "rfkill")
        self.env = dict(os.environ, TALV_RFKILL_DEVICE=self.device)
        for name in ("LD_LIBRARY_PATH", "LD_PRELOAD"):
            self.env.pop(name, None)
        self.logs = {}
        self.log_start = {}

    def stop(self, process):
        process.terminate()
        process.wait()
        if hasattr(process, "reader"):
            process.reader.join()
        if process.stdout:
            process.stdout.close()

    def radios(self, wifi_soft, bluetooth_soft):
        with open(self.device, "wb") as device:
            device.write(record(0, WLAN, ADD, wifi_soft) + record(1, BLUETOOTH, ADD, bluetooth_soft))
        self.served = os.path.getsize(self.device)

    def appended(self):
        """The records velmira appended to the device, one by one."""
        with open(self.device, "rb") as device:
            data = device.read()[self.served:]
        return [data[i:i + 8] for i in range(0, len(data), 8)]

    def start_template(self, template, parameters):
        path = os.path.join(self.folder, template + ".log")
        with open(path, "w", encoding="utf-8") as log:
            server, mock = self.spawn_server_template(template, parameters, stdout=log)
        self.addCleanup(self.stop, server)
        self.logs[template] = path
        return mock

    def start_daemons(self, network_manager=True, bluez=True):
        """dbusmock's NetworkManager and BlueZ, the latter with one adapter."""
        if network_manager:
            self.start_template("networkmanager", {})
        if bluez:
            mock = self.start_template("bluez5", {})
            mock.AddAdapter("hci0", "velmira-test", dbus_interface="org.bluez.Mock")

    def prepare(self, before):
        """Puts the radios as `before` says; the daemons' logs count from here."""
        wifi_soft, bluetooth_soft, wireless_enabled, powered = before
        self.radios(wifi_soft, bluetooth_soft)
        for template, path, interface, prop, value in (
                ("networkmanager", NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled",
                 wireless_enabled),
                ("bluez5", ADAPTER_PATH, "org.bluez.Adapter1", "Powered", powered)):
            if value is not None:
                self.bus.get_object(template_bus_name(template), path).Set(
                    interface, prop, value, dbus_interface=dbus.PROPERTIES_IFACE)
        self.mark_logs()

    def mark_logs(self):
        """The daemons' logs count from here."""
        for template, path in self.logs.items():
            self.log_start[template] = os.path.getsize(path)

    def sets(self, template, prop):
        """The values set on `prop` since `prepare`, from the stand-in's log."""
        if template not in self.logs:
            return []
        with open(self.logs[template], encoding="utf-8") as log:
            log.seek(self.log_start[template])
            lines = log.read().splitlines()
        values = []
        for line in lines:
            words = line.split()
            if len(words) >= 5 and words[1] == "Set" and words[3].endswith("." + prop):
                values.append({"True": True, "False": False}[words[4]])
        return values

    def start_daemon(self, *arguments):
        """daemon_stand_in.py with `arguments`, once it has its name."""
        daemon = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "daemon_stand_in.py"),
                                   *arguments], stdout=subprocess.PIPE, text=True)
        # Its lines, read as they come, so that a test can wait for one with a limit.
        daemon.lines = queue.Queue()

        def read():
            for line in daemon.stdout:
                daemon.lines.put(line.rstrip("\n"))
            daemon.lines.put(None)
        daemon.reader = threading.Thread(target=read, daemon=True)
        daemon.reader.start()
        self.addCleanup(self.stop, daemon)
        self.assertEqual(daemon.lines.get(timeout=WAIT_LIMIT), "ready")
        return daemon

    def start_late_network_manager(self, gets):
        """A NetworkManager whose Wi-Fi is off, and shows a set value from the `gets`th read."""
        return self.start_daemon("org.freedesktop.NetworkManager", NM_PATH,
                                 "org.freedesktop.NetworkManager", "WirelessEnabled", "false",
                                 f"after={gets}")

    def daemon_lines(self, daemon):
        """What a stand-in said and was not yet taken, once it has been stopped."""
        daemon.terminate()
        daemon.wait()
        daemon.reader.join()
        lines = []
        while (line := daemon.lines.get()) is not None:
            lines.append(line)
        return lines

    def daemon_sets(self, daemon):
        """What a stand-in says it was set to, once it has been stopped."""
        return [line for line in self.daemon_lines(daemon) if line.startswith("set ")]

    def await_call(self, daemon, member):
        """Waits until the stand-in says that a call of `member` has come in."""
        deadline = time.monotonic() + WAIT_LIMIT
        try:
            while (line := daemon.lines.get(timeout=max(0, deadline - time.monotonic()))):
                if line == f"call {member}":
                    return
        except queue.Empty:
            self.fail(f"no call of {member} reached the stand-in within {WAIT_LIMIT} seconds")
        self.fail(f"the stand-in ended before a call of {member}")

    def velmira(self, *arguments, env=None, prefix=()):
        result = subprocess.run([*prefix, os.path.join(self.folder, "velmira"), *arguments],
                                env=env or self.env, capture_output=True, text=True,
                                timeout=RUN_LIMIT, check=False)
        return result.stdout, result.stderr, result.returncode

    def check_step(self, before, command, output, records, wifi_sets, power_sets):
        self.prepare(before)
        self.assertEqual(self.velmira(command), (output, "", 0))
        self.assertEqual(self.appended(), records)
        self.assertEqual(self.sets("networkmanager", "WirelessEnabled"), wifi_sets)
        self.assertEqual(self.sets("bluez5", "Powered"), power_sets)

    def test_steps_as_the_desktop_shows_them(self):
        self.start_daemons()
        for name, *step in STEPS:
            with self.subTest(name):
                self.check_step(*step)

    def test_steps_where_a_daemon_is_not_running(self):
        for running, name, *step in ALONE_STEPS:
            with self.subTest(name):
                self.start_daemons(*running)
                self.check_step(*step)
                self.doCleanups()
                self.setUp()

    def test_reads_the_kernel_alone_without_a_system_bus(self):
        self.start_daemons()
        self.prepare((1, 0, False, False))
        env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + self.folder + "/no-bus")
        self.assertEqual(self.velmira("/get", env=env), (report(False, True), "", 0))
        self.assertEqual(self.velmira("/set=11", env=env), (ENABLE_BOTH, "", 0))
        self.assertEqual(self.appended(), [unblock(WLAN)])
        self.assertEqual(self.sets("networkmanager", "WirelessEnabled"), [])
        # Asked, the library says which absence it took: not a part that failed.
        _, stderr, _ = self.velmira("/get", env=dict(env, VELMIRA_DEBUG="1"))
        self.assertIn("TALV.dll (rfkill): debug: no system bus socket: rfkill alone counts\n",
                      stderr)

    def test_a_refusal_names_the_daemon_and_switches_nothing(self):
        self.radios(1, 0)
        self.start_daemon("org.freedesktop.NetworkManager", NM_PATH,
                          "org.freedesktop.NetworkManager", "WirelessEnabled", "false",
                          "org.freedesktop.NetworkManager.PermissionDenied",
                          "Not authorized to enable/disable Wi-Fi\x1b[0m")
        self.assertEqual(self.velmira("/get"), (report(False, True), "", 0))
        self.assertEqual(self.velmira("/set=11"), (
            "", "TALV.dll (rfkill): cannot switch Wi-Fi on: NetworkManager: "
            "org.freedesktop.NetworkManager.PermissionDenied: Not authorized to enable/disable "
            "Wi-Fi\\x1b[0m\n" + REFUSED, 1))
        self.assertEqual(self.appended(), [])

    def test_a_switch_waits_until_networkmanager_shows_wifi_on(self):
        # NetworkManager answers the set at once but shows Wi-Fi on only once it has seen
        # rfkill's unblock: here from its second read. Read before then, the radios would say
        # Wi-Fi off, and the Bluetooth switch written from that would turn it off again.
        self.radios(1, 0)
        daemon = self.start_late_network_manager(2)
        self.assertEqual(self.velmira("/set=11"), (ENABLE_BOTH, "", 0))
        self.assertEqual(self.appended(), [unblock(WLAN)])
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_networkmanager_that_leaves_wifi_off_is_a_refusal(self):
        self.radios(1, 0)
        daemon = self.start_late_network_manager(1_000_000)
        self.assertEqual(self.velmira("/set=11"), (
            "", "TALV.dll (rfkill): cannot switch Wi-Fi on: NetworkManager left Wi-Fi off for "
            f"{ANSWER_LIMIT} seconds\n" + REFUSED, 1))
        self.assertEqual(self.appended(), [unblock(WLAN)])
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_a_daemon_that_does_not_answer_is_a_refusal(self):
        self.radios(0, 0)
        self.start_daemon("org.freedesktop.NetworkManager", NM_PATH,
                          "org.freedesktop.NetworkManager", "WirelessEnabled", "true", "silent")
        self.assertEqual(self.velmira("/get"), (
            "", f"TALV.dll (rfkill): NetworkManager did not answer within {ANSWER_LIMIT} "
            "seconds\n" + REFUSED, 1))

    def start_adapters(self, count, answer, *options, message=""):
        """A BlueZ with `count` adapters, /org/bluez/hci0 and up, all off."""
        return self.start_daemon(*options, "--objects", str(count), "org.bluez", "/org/bluez/hci",
                                 "org.bluez.Adapter1", "Powered", "false", answer, message)

    def velmira_signalled_at(self, daemon, member, command):
        """Runs velmira `command` and sends it SIGTERM once a call of `member` reaches `daemon`;
        what it printed, and how it ended."""
        run = subprocess.Popen([os.path.join(self.folder, "velmira"), command], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(run.kill)
        self.await_call(daemon, member)
        run.send_signal(signal.SIGTERM)
        stdout, stderr = run.communicate(timeout=RUN_LIMIT)
        return stdout, stderr, run.returncode

    def test_a_signal_during_a_slow_networkmanager_set_waits_for_its_answer(self):
        # velmira holds SIGTERM during a switch. The signal interrupts the wait for the answer,
        # which goes on: the switch is completed, then the signal ends the run.
        self.radios(1, 0)
        daemon = self.start_daemon("--set-delay", "0.5", "org.freedesktop.NetworkManager",
                                   NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled",
                                   "false", "after=1")
        self.assertEqual(self.velmira_signalled_at(daemon, "Set", "/set=11"),
                         (ENABLE_BOTH, "", -signal.SIGTERM))
        self.assertEqual(self.appended(), [unblock(WLAN)])
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_a_signal_during_a_slow_bluez_listing_waits_for_its_answer(self):
        # Bluetooth blocked: a read asks BlueZ nothing, so its first listing is the switch's.
        self.radios(0, 1)
        daemon = self.start_adapters(1, "after=1", "--list-delay", "0.5")
        self.assertEqual(self.velmira_signalled_at(daemon, "GetManagedObjects", "/set=11"),
                         (ENABLE_BOTH, "", -signal.SIGTERM))
        self.assertEqual(self.appended(), [unblock(BLUETOOTH)])
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_a_bluez_set_that_does_not_apply_is_a_refusal(self):
        self.radios(0, 0)
        daemon = self.start_adapters(1, "ignore")
        self.assertEqual(self.velmira("/set=11"), (
            "Enable Wireless feature.\n",
            "TALV.dll (rfkill): cannot switch Bluetooth on: BlueZ left /org/bluez/hci0 off "
            f"for {ANSWER_LIMIT} seconds\n" + REFUSED, 1))
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_busy_adapters_are_refused_within_one_limit(self):
        # Twelve adapters, each answering Busy after 0.9 seconds: one limit for them all, not
        # one each.
        self.radios(0, 0)
        self.start_adapters(12, "org.bluez.Error.Busy", "--set-delay", "0.9", message="Busy")
        start = time.monotonic()
        result = self.velmira("/set=11")
        elapsed = time.monotonic() - start
        self.assertEqual(result, (
            "Enable Wireless feature.\n",
            "TALV.dll (rfkill): cannot switch Bluetooth on: BlueZ left /org/bluez/hci0 off "
            f"for {ANSWER_LIMIT} seconds\n" + REFUSED, 1))
        self.assertLess(elapsed, ANSWER_LIMIT + 1.5 * TIME_FACTOR)

    def test_a_daemon_that_leaves_during_a_call_has_stopped(self):
        # The bus answers NoReply for a daemon that leaves without answering: not a time-out.
        self.radios(1, 0)
        self.start_daemon("org.freedesktop.NetworkManager", NM_PATH,
                          "org.freedesktop.NetworkManager", "WirelessEnabled", "false", "leave")
        start = time.monotonic()
        self.assertEqual(self.velmira("/set=11"), (
            "", "TALV.dll (rfkill): cannot switch Wi-Fi on: NetworkManager has stopped\n" +
            REFUSED, 1))
        self.assertLess(time.monotonic() - start, ANSWER_LIMIT)
        self.assertEqual(self.appended(), [])

    def test_a_stopped_run_reads_the_answer_that_came_meanwhile(self):
        # Stopped (SIGSTOP, a frozen cgroup, a suspended laptop) while NetworkManager's slow set
        # is on its way, and continued after the answer limit: the answer came meanwhile, and
        # is read before the limit counts. Both radios are switched.
        self.radios(1, 0)
        daemon = self.start_daemon("--set-delay", "2", "org.freedesktop.NetworkManager",
                                   NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled",
                                   "false", "after=1")
        run = subprocess.Popen([os.path.join(self.folder, "velmira"), "/set=11"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(run.kill)
        self.await_call(daemon, "Set")
        time.sleep(0.5)
        run.send_signal(signal.SIGSTOP)
        # Past the limit, whatever the machine: not scaled.
        time.sleep(ANSWER_LIMIT + 2)
        run.send_signal(signal.SIGCONT)
        stdout, stderr = run.communicate(timeout=RUN_LIMIT)
        self.assertEqual((stdout, stderr, run.returncode), (ENABLE_BOTH, "", 0))
        self.assertEqual(self.appended(), [unblock(WLAN)])
        self.assertEqual(self.daemon_sets(daemon), ["set true"])

    def test_under_an_address_space_limit_it_is_right_or_refuses(self):
        # NetworkManager has Wi-Fi off while rfkill lets it run. Whatever a limit leaves
        # unloaded or unmapped (velmira's own libraries, TALV.dll, libsystemd or the libraries
        # it needs), a run reports the radios as the desktop shows them or refuses: never Wi-Fi
        # on, and never "Enable" for a switch NetworkManager was not told of.
        if is_sanitized(os.environ["VELMIRA_EXE"]):
            self.skipTest("AddressSanitizer reserves more address space than any limit here")
        self.start_daemons()
        limits = [megabytes << 20 for megabytes in range(2, 49)]
        refusals = {}
        for limit in limits:
            for command, right in (("/get", report(False, True)), ("/set=11", ENABLE_BOTH)):
                with self.subTest(limit=limit, command=command):
                    self.prepare((0, 0, False, True))
                    stdout, stderr, status = self.velmira(
                        command, prefix=("prlimit", f"--as={limit}", "--"))
                    told = self.sets("networkmanager", "WirelessEnabled") == [True]
                    self.assertGreaterEqual(status, 0, f"killed by signal {-status}: {stderr}")
                    if status == 0:
                        self.assertEqual((stdout, stderr), (right, ""))
                    else:
                        self.assertNotIn("Wireless feature is On", stdout)
                        self.assertTrue(stderr.endswith("\n") and stderr.strip(), stderr)
                        refusals[limit] = stderr
                    if "Enable Wireless feature." in stdout:
                        self.assertTrue(told, "Enable without a switch")
        # The table reaches both ends: runs whose libsystemd does not load, and runs that are
        # right.
        self.assertTrue(any("cannot load libsystemd" in line for line in refusals.values()),
                        refusals)
        self.assertNotIn(limits[-1], refusals)

    def test_libsystemd_is_loaded_by_its_full_path(self):
        # A libsystemd.so.0 in a folder of LD_LIBRARY_PATH (here one without sd-bus: the rfkill
        # library itself) is not the one loaded: NetworkManager is still asked.
        self.radios(0, 0)
        self.start_daemon("org.freedesktop.NetworkManager", NM_PATH,
                          "org.freedesktop.NetworkManager", "WirelessEnabled", "false", "after=1")
        decoy = os.path.join(self.folder, "decoy")
        os.mkdir(decoy)
        shutil.copy(os.environ["VELMIRA_RFKILL_LIB"], os.path.join(decoy, "libsystemd.so.0"))
        self.assertEqual(self.velmira("/get", env=dict(self.env, LD_LIBRARY_PATH=decoy)),
                         (report(False, True), "", 0))

    def test_a_bus_that_does_not_answer_is_a_refusal(self):
        self.radios(0, 0)
        path = os.path.join(self.folder, "silent-bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen()
        self.addCleanup(listener.close)
        env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + path)
        self.assertEqual(self.velmira("/get", env=env), (
            "", f"TALV.dll (rfkill): the system bus did not answer within {ANSWER_LIMIT} "
            "seconds\n" + REFUSED, 1))


class CompanionTest(DesktopRadiosTest):
    """velmira-companion --notify shows the changes the desktop makes through the daemons."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.start_session_bus()

    def setUp(self):
        super().setUp()
        shutil.copy(os.environ["VELMIRA_COMPANION_EXE"],
                    os.path.join(self.folder, "velmira-companion"))
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime

    # Not run here: the daemon tables belong to the class above.
    test_steps_as_the_desktop_shows_them = None
    test_steps_where_a_daemon_is_not_running = None
    test_reads_the_kernel_alone_without_a_system_bus = None
    test_a_refusal_names_the_daemon_and_switches_nothing = None
    test_a_switch_waits_until_networkmanager_shows_wifi_on = None
    test_networkmanager_that_leaves_wifi_off_is_a_refusal = None
    test_a_daemon_that_does_not_answer_is_a_refusal = None
    test_a_bus_that_does_not_answer_is_a_refusal = None
    test_a_signal_during_a_slow_networkmanager_set_waits_for_its_answer = None
    test_a_signal_during_a_slow_bluez_listing_waits_for_its_answer = None
    test_a_bluez_set_that_does_not_apply_is_a_refusal = None
    test_busy_adapters_are_refused_within_one_limit = None
    test_a_daemon_that_leaves_during_a_call_has_stopped = None
    test_libsystemd_is_loaded_by_its_full_path = None
    test_a_stopped_run_reads_the_answer_that_came_meanwhile = None
    test_under_an_address_space_limit_it_is_right_or_refuses = None

    def notification_summaries(self, mock, count):
        """The summaries of the notifications shown, once there are `count` of them."""
        deadline = time.monotonic() + WAIT_LIMIT
        while True:
            summaries = [str(args[3]) for _, method, args in mock.GetCalls()
                         if method == "Notify"]
            if len(summaries) >= count or time.monotonic() > deadline:
                return summaries
            time.sleep(0.05)

    def set_property(self, template, value):
        _, path, interface, prop = {
            "networkmanager": (None, NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled"),
            "bluez5": (None, ADAPTER_PATH, "org.bluez.Adapter1", "Powered")}[template]
        self.bus.get_object(template_bus_name(template), path).Set(
            interface, prop, value, dbus_interface=dbus.PROPERTIES_IFACE)

    def test_shows_each_desktop_change_once(self):
        self.start_daemons()
        self.prepare((0, 0, True, True))
        server, notifications = self.spawn_server_template("notification_daemon", {},
                                                           stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, server)
        errors = open(os.path.join(self.folder, "companion.err"), "w+", encoding="utf-8")
        self.addCleanup(errors.close)
        companion = subprocess.Popen([os.path.join(self.folder, "velmira-companion"), "--notify"],
                                     env=self.env, stdout=subprocess.PIPE, text=True,
                                     stderr=errors)
        self.addCleanup(self.stop, companion)
        self.assertEqual(companion.stdout.readline(), "ready\n")

        # bluetoothctl power off, then nmcli radio wifi off (NetworkManager's flag alone here).
        self.set_property("bluez5", False)
        self.assertEqual(self.notification_summaries(notifications, 1), ["Wi-Fi on, Bluetooth off"])
        self.set_property("networkmanager", False)
        expected = ["Wi-Fi on, Bluetooth off", "Wi-Fi off, Bluetooth off"]
        self.assertEqual(self.notification_summaries(notifications, 2), expected)
        # velmira's own switch, which NetworkManager announces too: one notification, whichever
        # comes first.
        self.assertEqual(self.velmira("/set=10"),
                         ("Enable Wireless feature.\nDisable Bluetooth device.\n", "", 0))
        expected.append("Wi-Fi on, Bluetooth off")
        self.assertEqual(self.notification_summaries(notifications, 3), expected)
        # A change of another property shows nothing; the next change shows once. Had anything
        # been shown twice, it would stand before this one.
        self.bus.get_object("org.freedesktop.NetworkManager", NM_PATH).Set(
            "org.freedesktop.NetworkManager", "NetworkingEnabled", False,
            dbus_interface=dbus.PROPERTIES_IFACE)
        self.set_property("bluez5", True)
        expected.append("Wi-Fi on, Bluetooth on")
        self.assertEqual(self.notification_summaries(notifications, 4), expected)
        errors.seek(0)
        # The file standing in for the rfkill device cannot be watched: the daemons are.
        self.assertEqual(errors.read(),
                         f"velmira-companion: {self.device}: not a FIFO, which alone stands in "
                         "for /dev/rfkill; only velmira's own switches will be shown\n")

    def calls(self, template, method):
        """How many calls of `method` reached the stand-in since `prepare`."""
        with open(self.logs[template], encoding="utf-8") as log:
            log.seek(self.log_start[template])
            return sum(1 for line in log.read().splitlines() if line.split()[1:2] == [method])

    def test_hears_the_daemons_alone(self):
        # Another client on the bus announces what NetworkManager and BlueZ would, to everybody
        # and to the companion's connection alone (looked up as another user could: ListNames
        # and the connections' process ids): the companion reads nothing. The bus delivers no
        # broadcast of a daemon's that comes from another sender; one addressed to the
        # companion it delivers whatever the match, and the companion drops it.
        self.start_daemons()
        self.prepare((0, 0, True, True))
        server, notifications = self.spawn_server_template("notification_daemon", {},
                                                           stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, server)
        companion = subprocess.Popen([os.path.join(self.folder, "velmira-companion"), "--notify"],
                                     env=self.env, stdout=subprocess.PIPE, text=True,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, companion)
        self.assertEqual(companion.stdout.readline(), "ready\n")
        self.mark_logs()
        bus_daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        connection = next(name for name in bus_daemon.ListNames(dbus_interface="org.freedesktop.DBus")
                          if name.startswith(":") and bus_daemon.GetConnectionUnixProcessID(
                              name, dbus_interface="org.freedesktop.DBus") == companion.pid)
        for path, interface, prop in (
                (NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled"),
                (ADAPTER_PATH, "org.bluez.Adapter1", "Powered")):
            for destination in [None] * 5 + [connection] * 20:
                signal_message = dbus.lowlevel.SignalMessage(
                    path, dbus.PROPERTIES_IFACE, "PropertiesChanged")
                if destination:
                    signal_message.set_destination(destination)
                signal_message.append(interface, {prop: dbus.Boolean(False, variant_level=1)},
                                      dbus.Array([], signature="s"), signature="sa{sv}as")
                self.bus.send_message(signal_message)
        # Something that must not happen within a time: not scaled.
        time.sleep(1)
        self.assertEqual((self.calls("networkmanager", "Get"),
                          self.calls("bluez5", "GetManagedObjects")), (0, 0))
        # The daemon's own change is heard, read and shown.
        self.set_property("bluez5", False)
        self.assertEqual(self.notification_summaries(notifications, 1), ["Wi-Fi on, Bluetooth off"])
        self.assertGreater(self.calls("networkmanager", "Get"), 0)


def is_sanitized(program):
    """Whether `program` was built with AddressSanitizer."""
    with open(program, "rb") as binary:
        return b"__asan_init" in binary.read()


def template_bus_name(template):
    return {"networkmanager": "org.freedesktop.NetworkManager", "bluez5": "org.bluez"}[template]


if __name__ == "__main__":
    unittest.main(verbosity=2)
