#!/usr/bin/python3
"""End-to-end tests of velmira-companion --notify: velmira, the companion and a notification
service as real processes on a real session bus. Run under dbus-run-session, with VELMIRA_EXE,
VELMIRA_COMPANION_EXE and VELMIRA_SIM_LIB naming the built programs and the simulator."""
import configparser
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbus
import dbusmock

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_SHOWN = "velmira-companion: desktop notification not shown: "
ONLY_VELMIRA = "; only velmira's own switches will be shown\n"

# The kernel's rfkill event records: index, type, operation, soft and hard block.
WLAN, BLUETOOTH = 1, 2
ADD, CHANGE = 0, 2


def rfkill_record(index, kind, operation, soft, hard=0):
    return struct.pack("<IBBBB", index, kind, operation, soft, hard)


# What the notification says for a change of the simulator's status byte from the first to the
# second: its icon is the radio that changed, airplane mode once every radio is off.
DESCRIPTIONS = [
    (0x1C, 0x1F, "Wi-Fi on, Bluetooth on", "network-wireless-symbolic",
     "Wi-Fi and Bluetooth turned on"),
    (0x1C, 0x1E, "Wi-Fi off, Bluetooth on", "bluetooth-active-symbolic", "Bluetooth turned on"),
    (0x1C, 0x1D, "Wi-Fi on, Bluetooth off", "network-wireless-symbolic", "Wi-Fi turned on"),
    (0x1F, 0x1D, "Wi-Fi on, Bluetooth off", "bluetooth-disabled-symbolic", "Bluetooth turned off"),
    (0x1F, 0x1E, "Wi-Fi off, Bluetooth on", "network-wireless-disabled-symbolic",
     "Wi-Fi turned off"),
    (0x1F, 0x1C, "Wi-Fi off, Bluetooth off", "airplane-mode-symbolic",
     "Wi-Fi and Bluetooth turned off"),
    (0x1C, 0x0F, "Radios blocked by the hardware switch",
     "network-wireless-hardware-disabled-symbolic",
     "Use the laptop's wireless switch to unblock them"),
    (0x1C, 0x15, "Wi-Fi on, no Bluetooth", "network-wireless-symbolic",
     "Wi-Fi turned on, Bluetooth no longer found"),
    (0x1C, 0x1A, "No Wi-Fi, Bluetooth on", "bluetooth-active-symbolic",
     "Wi-Fi no longer found, Bluetooth turned on"),
    (0x1E, 0x1A, "No Wi-Fi, Bluetooth on", "bluetooth-active-symbolic", "Wi-Fi no longer found"),
    (0x1C, 0x18, "No Wi-Fi, Bluetooth off", "airplane-mode-symbolic", "Wi-Fi no longer found"),
    (0x1C, 0x10, "No Wi-Fi or Bluetooth radio", "network-offline-symbolic", ""),
]
ERROR_ICON = "dialog-error-symbolic"
# How many times longer than on an idle machine things may take here (the test command
# measures it): every limit of a wait for something that must happen is scaled by it.
TIME_FACTOR = int(os.environ.get("VELMIRA_TEST_TIME_FACTOR", "1") or "1")
HINTS = {"desktop-entry": "velmira-companion", "category": "device", "transient": True,
         "urgency": 1}
# The distribution's default icon theme, which every icon sent must be in.
ADWAITA = "/usr/share/icons/Adwaita"


def icon_theme_files(theme, name):
    """The files of icon `name` in the folders that `theme`'s index.theme lists (as a theme
    lookup finds them, without the themes it inherits)."""
    index = configparser.ConfigParser(interpolation=None)
    index.read(os.path.join(theme, "index.theme"))
    folders = index["Icon Theme"]["Directories"].split(",")
    folders += index["Icon Theme"].get("ScaledDirectories", "").split(",")
    return [path for folder in folders if folder
            for path in (os.path.join(theme, folder, name + extension)
                         for extension in (".png", ".svg", ".xpm"))
            if os.path.exists(path)]


def wait_for(condition, seconds=5.0):
    """Polls `condition` until it returns something true, or the time (scaled) is up."""
    deadline = time.monotonic() + seconds * TIME_FACTOR
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def bus_socket_address(address):
    """The socket address of a D-Bus address "unix:path=..." or "unix:abstract=..."."""
    keys = dict(part.split("=", 1) for part in address.split(":", 1)[1].split(","))
    return keys["path"] if "path" in keys else "\0" + keys["abstract"]


class SlowProxy:
    """Takes connections on `listener` and passes each on to the bus at `address` after
    `delay` seconds, both ways."""

    def __init__(self, listener, address, delay):
        self.listener, self.address, self.delay = listener, address, delay
        self.sockets = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        time.sleep(self.delay)
        upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        upstream.connect(bus_socket_address(self.address))
        self.sockets += [client, upstream]
        threading.Thread(target=self.pump, args=(upstream, client), daemon=True).start()
        self.pump(client, upstream)

    @staticmethod
    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.listener.close()
        for end in self.sockets:
            end.close()


class NotifyTest(dbusmock.DBusTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        # The installed layout: the programs and TALV.dll side by side.
        for source, name in ((os.environ["VELMIRA_EXE"], "velmira"),
                             (os.environ["VELMIRA_COMPANION_EXE"], "velmira-companion"),
                             (os.environ["VELMIRA_SIM_LIB"], "TALV.dll")):
            shutil.copy(source, os.path.join(self.folder, name))
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        # A FIFO stands in for the kernel's rfkill device; the test holds it open for writing,
        # with a WLAN and a Bluetooth device added as the kernel adds them when it is opened.
        self.rfkill_device = os.path.join(self.folder, "rfkill")
        os.mkfifo(self.rfkill_device)
        self.rfkill = os.open(self.rfkill_device, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, self.rfkill)
        os.write(self.rfkill, rfkill_record(0, WLAN, ADD, 0) + rfkill_record(1, BLUETOOTH, ADD, 0))
        self.state = os.path.join(self.folder, "state")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, TALV_SIM_STATE=self.state,
                        TALV_RFKILL_DEVICE=self.rfkill_device)
        for name in ("LD_LIBRARY_PATH", "LD_PRELOAD"):
            self.env.pop(name, None)

    def start_mock_service(self, log=subprocess.DEVNULL):
        """dbusmock's notification daemon, which records every call (with the time to the
        millisecond in `log`)."""
        server, mock = self.spawn_server_template("notification_daemon", {}, stdout=log)
        self.addCleanup(self.stop, server)
        return mock

    def notify_calls(self, mock, count):
        """The arguments of the mock's Notify calls, once there are `count` of them."""
        def calls():
            found = [list(args) for _, method, args in mock.GetCalls() if method == "Notify"]
            return found if len(found) >= count else None
        return wait_for(calls) or []

    def start_companion(self, program=None, env=None, arguments=()):
        """velmira-companion as a person starts it, with no option (or `arguments`)."""
        self.companion_errors = os.path.join(self.folder, "companion.err")
        with open(self.companion_errors, "w", encoding="utf-8") as errors:
            companion = subprocess.Popen(
                [program or os.path.join(self.folder, "velmira-companion"), *arguments],
                env=env or self.env, stdout=subprocess.PIPE, text=True, stderr=errors)
        self.addCleanup(self.stop, companion)
        self.assertEqual(companion.stdout.readline(), "ready\n")
        return companion

    def companion_stderr(self):
        with open(self.companion_errors, encoding="utf-8") as errors:
            return errors.read()

    def velmira(self, *arguments, program=None):
        return subprocess.run([program or os.path.join(self.folder, "velmira"), *arguments],
                              env=self.env, capture_output=True, text=True, timeout=10 * TIME_FACTOR,
                              check=False)

    def switch(self, setting, output):
        """Runs velmira /set=SETTING and checks that it did its work, untouched by the companion."""
        started = time.monotonic()
        result = self.velmira("/set=" + setting)
        self.assertLess(time.monotonic() - started, 2.0 * TIME_FACTOR)
        self.assertEqual((result.stdout, result.stderr, result.returncode), (output, "", 0))

    def change_radios(self, status, records):
        """Changes the radios behind velmira's back, and the kernel tells of it in `records`."""
        with open(self.state, "w", encoding="ascii") as state:
            state.write("%02x\n" % status)
        os.write(self.rfkill, b"".join(records))

    def check_no_more_calls(self, mock, count):
        """After time enough for another, still exactly `count` Notify calls; returns them."""
        self.notify_calls(mock, count)
        time.sleep(0.3 * TIME_FACTOR)
        calls = self.notify_calls(mock, count)
        self.assertEqual(len(calls), count, calls)
        return calls

    def each(self, cases, check):
        """Runs `check` on each case, as a subtest from a fresh setUp."""
        for case in cases:
            with self.subTest(case=case):
                self.setUp()
                try:
                    check(*case)
                finally:
                    self.doCleanups()

    @staticmethod
    def stop(process):
        process.terminate()
        process.wait(5)
        if process.stdout:
            process.stdout.close()

    def test_a_switch_shows_the_get_lines_once(self):
        # --notify, as the autostart entries that are installed already start it.
        mock = self.start_mock_service()
        self.start_companion(arguments=("--notify",))
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")

        calls = self.notify_calls(mock, 1)
        time.sleep(0.3)  # time enough for a second call that should not come
        calls = self.notify_calls(mock, 1)
        self.assertEqual(len(calls), 1, calls)
        # The simulator starts with both radios on.
        self.assertEqual(calls[0][:5], ["velmira", 0, "bluetooth-disabled-symbolic",
                                        "Wi-Fi on, Bluetooth off", "Bluetooth turned off"])
        self.assertEqual(self.velmira("/get").stdout,
                         "Wireless feature is On.\nBluetooth feature is Off.\n")
        self.assertEqual(self.companion_stderr(), "")

    def test_a_second_switch_replaces_the_first_notification(self):
        # The companion typed with no option shows each switch and keeps running.
        mock = self.start_mock_service()
        companion = self.start_companion()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        first = self.notify_calls(mock, 1)[0]
        self.switch("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")
        calls = self.notify_calls(mock, 2)
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(first[1], 0)
        # The template numbers its notifications from 1.
        self.assertEqual(calls[1][1], 1)
        self.assertEqual(calls[1][2:5], ["bluetooth-active-symbolic", "Wi-Fi off, Bluetooth on",
                                         "Wi-Fi turned off, Bluetooth turned on"])
        self.assertIsNone(companion.poll(), "the companion ended after two switches")

    def test_without_a_service_it_says_so_once_and_tries_again_at_the_next_switch(self):
        self.start_companion()
        self.switch("11", "Enable Wireless feature.\nEnable Bluetooth feature.\n")
        expected = NOT_SHOWN + "no notification service on the session bus\n"
        self.assertEqual(wait_for(self.companion_stderr), expected)
        self.switch("00", "Disable Wireless device.\nDisable Bluetooth device.\n")

        mock = self.start_mock_service()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        calls = self.notify_calls(mock, 1)
        self.assertEqual([call[3:5] for call in calls],
                         [["Wi-Fi on, Bluetooth off", "Wi-Fi turned on"]])
        self.assertEqual(self.companion_stderr(), expected)

    def test_without_a_session_bus_it_says_so_once_and_keeps_listening(self):
        env = dict(self.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # and no bus in XDG_RUNTIME_DIR
        companion = self.start_companion(env=env)
        self.switch("11", "Enable Wireless feature.\nEnable Bluetooth feature.\n")
        expected = NOT_SHOWN + "no session bus (No such file or directory)\n"
        self.assertEqual(wait_for(self.companion_stderr), expected)
        self.switch("00", "Disable Wireless device.\nDisable Bluetooth device.\n")
        time.sleep(0.3)
        self.assertEqual(self.companion_stderr(), expected)
        self.assertIsNone(companion.poll())

    def test_a_service_that_never_answers_holds_up_no_switch(self):
        log = os.path.join(self.folder, "silent.log")
        service = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "silent_notification_service.py"), log],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, service)
        self.assertEqual(service.stdout.readline(), "ready\n")
        self.start_companion()

        def calls(count):
            def read():
                with open(log, encoding="utf-8") as lines:
                    found = [json.loads(line) for line in lines]
                return found if len(found) >= count else None
            return wait_for(read, 2.0)

        started = time.monotonic()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        self.assertTrue(calls(1))
        self.switch("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")
        # One call at a time: the second change waits for the first call's answer, which never
        # comes; once that call has timed out, the state reached goes out.
        expected = NOT_SHOWN + "the notification service did not answer\n"
        self.assertEqual(wait_for(self.companion_stderr, 8.0), expected)
        second = wait_for(lambda: calls(2), 3.0)
        self.assertGreater(time.monotonic() - started, 4.5)
        self.assertEqual([call[1:3] for call in second or []],
                         [[0, "Wi-Fi on, Bluetooth off"], [0, "Wi-Fi off, Bluetooth on"]])
        # That one times out too; the failure is told once.
        time.sleep(6.0)
        self.assertEqual(self.companion_stderr(), expected)

    def test_a_service_that_never_answers_getcapabilities_still_gets_the_notification(self):
        # GetCapabilities has the limit of every call, five seconds, not sd-bus's own 25; the
        # notification that waited for its answer then goes out, as plain text.
        log = os.path.join(self.folder, "silent.log")
        service = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "silent_notification_service.py"), log,
             "--capabilities"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, service)
        self.assertEqual(service.stdout.readline(), "ready\n")
        self.start_companion()

        def calls():
            with open(log, encoding="utf-8") as lines:
                return [json.loads(line) for line in lines] or None

        started = time.monotonic()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        shown = wait_for(calls, 10.0)
        waited = time.monotonic() - started
        self.assertEqual([call[1:3] for call in shown or []], [[0, "Wi-Fi on, Bluetooth off"]])
        self.assertGreater(waited, 4.5)
        self.assertLess(waited, 5.0 + 3.0 * TIME_FACTOR)
        self.assertEqual(self.companion_stderr(), "")

    def test_a_library_that_cannot_be_loaded_is_reported_in_velmiras_words(self):
        mock = self.start_mock_service()
        alone = os.path.join(self.folder, "alone")
        os.mkdir(alone)
        for name in ("velmira", "velmira-companion"):
            shutil.copy(os.path.join(self.folder, name), alone)
        self.start_companion(program=os.path.join(alone, "velmira-companion"))
        velmira_says = self.velmira("/get", program=os.path.join(alone, "velmira")).stderr
        self.assertTrue(velmira_says.startswith("velmira: TALV.dll ERROR!\n"), velmira_says)
        reason = velmira_says[len("velmira: "):]

        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        calls = self.notify_calls(mock, 1)
        self.assertEqual([call[2:5] for call in calls],
                         [[ERROR_ICON, "Radios not readable",
                           reason[len("TALV.dll ERROR!\n"):].rstrip("\n")]])
        self.assertEqual(calls[0][6]["category"], "device.error")
        self.assertEqual(wait_for(self.companion_stderr), "velmira-companion: " + reason)

    def test_a_services_error_message_is_shown_with_its_control_characters_as_escapes(self):
        server = self.spawn_server(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, server)
        mock = dbus.Interface(self.get_dbus().get_object("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications"),
                              dbusmock.MOCK_IFACE)
        mock.AddMethod("org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u",
                       "raise dbus.exceptions.DBusException('gone\\x1b[2J\\r\\x07away', "
                       "name='org.freedesktop.DBus.Error.Failed')")
        self.start_companion()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        expected = NOT_SHOWN + "the notification service failed: gone\\x1b[2J\\r\\x07away\n"
        self.assertEqual(wait_for(self.companion_stderr), expected)

    def test_a_change_by_somebody_else_says_what_happened_once(self):
        def check(before, status, summary, icon, body):
            with open(self.state, "w", encoding="ascii") as state:
                state.write("%02x\n" % before)
            mock = self.start_mock_service()
            self.start_companion()
            # Every device changes; the two radios' records come as the kernel sends them.
            self.change_radios(status, [rfkill_record(0, WLAN, CHANGE, 1, 1),
                                        rfkill_record(1, BLUETOOTH, CHANGE, 1, 1)])
            calls = self.check_no_more_calls(mock, 1)
            self.assertEqual(calls[0][:5], ["velmira", 0, icon, summary, body])
            self.assertEqual(calls[0][5:], [[], dict(HINTS, **{"image-path": icon}), -1])
            self.assertEqual(self.companion_stderr(), "")
        self.each(DESCRIPTIONS, check)

    def test_a_kernel_change_is_shown_within_a_tenth_of_a_second_or_so(self):
        log_path = os.path.join(self.folder, "service.log")
        with open(log_path, "w", encoding="utf-8") as log:
            mock = self.start_mock_service(log)
        self.start_companion()
        started = time.time()
        self.change_radios(0x1C, [rfkill_record(0, WLAN, CHANGE, 1),
                                  rfkill_record(1, BLUETOOTH, CHANGE, 1)])
        self.assertEqual(len(self.notify_calls(mock, 1)), 1)
        with open(log_path, encoding="utf-8") as log:
            shown = [float(line.split()[0]) for line in log if " Notify " in line]
        # The quiet time after the last event is 30 ms; a loaded machine adds to it.
        self.assertLess(shown[0] - started, 0.5 * TIME_FACTOR, "from the event to the Notify call")

    def test_a_burst_of_events_gives_one_notification_for_the_state_reached(self):
        mock = self.start_mock_service()
        self.start_companion()
        with open(self.state, "w", encoding="ascii") as state:
            state.write("1e\n")
        # A flapping switch and a second WLAN device, 5 ms apart.
        started = time.monotonic()
        for record in (rfkill_record(0, WLAN, CHANGE, 1), rfkill_record(0, WLAN, CHANGE, 0),
                       rfkill_record(2, WLAN, ADD, 0), rfkill_record(1, BLUETOOTH, CHANGE, 1),
                       rfkill_record(0, WLAN, CHANGE, 1), rfkill_record(1, BLUETOOTH, CHANGE, 0),
                       rfkill_record(2, WLAN, CHANGE, 1)):
            os.write(self.rfkill, record)
            time.sleep(0.005)
        # The companion waits at most 80 ms from a burst's first event: a machine too busy to
        # write these within 60 ms makes two bursts of them, and the last call still gives the
        # state reached (its body then tells the change from the first call's state).
        if time.monotonic() - started < 0.06:
            calls = self.check_no_more_calls(mock, 1)
            self.assertEqual(calls[0][4], "Wi-Fi turned off")
        else:
            self.notify_calls(mock, 1)
            time.sleep(0.3 * TIME_FACTOR)  # the second burst's call
            calls = self.notify_calls(mock, 1)
        self.assertEqual(calls[-1][2:4],
                         ["network-wireless-disabled-symbolic", "Wi-Fi off, Bluetooth on"])

    def test_events_that_leave_the_report_as_it_was_show_nothing(self):
        mock = self.start_mock_service()
        self.start_companion()
        # The kernel's radios change, the library's do not (the simulator's do not follow).
        os.write(self.rfkill, rfkill_record(0, WLAN, CHANGE, 1))
        time.sleep(0.3)
        self.assertEqual(self.notify_calls(mock, 0), [])
        self.switch("11", "Enable Wireless feature.\nEnable Bluetooth feature.\n")
        self.assertEqual(len(self.check_no_more_calls(mock, 1)), 1)

    def test_velmiras_own_switch_gives_one_notification(self):
        # velmira's signal comes after the kernel's events for its writes, soon or late.
        def check(delay):
            mock = self.start_mock_service()
            self.start_companion()
            self.change_radios(0x1D, [rfkill_record(1, BLUETOOTH, CHANGE, 1)])
            time.sleep(delay)
            self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
            calls = self.check_no_more_calls(mock, 1)
            self.assertEqual(calls[0][3], "Wi-Fi on, Bluetooth off")
            # A switch that changes nothing is still answered, as before.
            self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
            calls = self.check_no_more_calls(mock, 2)
            self.assertEqual(calls[1][1:5], [1, "network-wireless-symbolic",
                                             "Wi-Fi on, Bluetooth off", ""])
        self.each([(0,), (0.2,)], check)

    def test_without_kernel_events_it_says_so_once_and_shows_velmiras_switches(self):
        def check(device, reason):
            mock = self.start_mock_service()
            self.start_companion(env=dict(self.env, TALV_RFKILL_DEVICE=device))
            expected = "velmira-companion: " + reason + ONLY_VELMIRA
            self.assertEqual(self.companion_stderr(), expected)
            self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
            # Compared with the radios as they were at the start, with no kernel events to
            # read them for: the change and the icon are Bluetooth's.
            self.assertEqual(self.check_no_more_calls(mock, 1)[0][2:5],
                             ["bluetooth-disabled-symbolic", "Wi-Fi on, Bluetooth off",
                              "Bluetooth turned off"])
            self.assertEqual(self.companion_stderr(), expected)
        missing = os.path.join(tempfile.gettempdir(), "velmira-no-such-rfkill-device")
        folder = tempfile.gettempdir()
        self.each([(missing, missing + ": cannot open: No such file or directory"),
                   (folder, folder + ": not a FIFO, which alone stands in for /dev/rfkill")], check)

    def test_when_the_events_end_it_says_so_once_and_goes_on(self):
        mock = self.start_mock_service()
        self.start_companion()
        # The stream's only writer goes: it has ended.
        os.close(self.rfkill)
        self.rfkill = os.open(os.devnull, os.O_RDONLY)
        expected = ("velmira-companion: " + self.rfkill_device + ": the rfkill events have ended"
                    + ONLY_VELMIRA)
        self.assertEqual(wait_for(self.companion_stderr), expected)
        self.switch("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")
        self.assertEqual(len(self.check_no_more_calls(mock, 1)), 1)
        self.assertEqual(self.companion_stderr(), expected)

    def test_a_bus_that_does_not_answer_the_connection_is_told_once(self):
        # A socket that takes the connection and never answers.
        path = os.path.join(self.folder, "silent-bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(path)
        listener.listen(8)
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        companion = self.start_companion(env=env)
        started = time.monotonic()
        for setting, output in (("10", "Enable Wireless feature.\nDisable Bluetooth device.\n"),
                                ("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")):
            self.switch(setting, output)
        expected = NOT_SHOWN + "the session bus did not answer\n"
        self.assertEqual(wait_for(self.companion_stderr, 8.0), expected)
        self.assertGreater(time.monotonic() - started, 4.5)
        time.sleep(0.3)
        self.assertEqual(self.companion_stderr(), expected)
        self.assertIsNone(companion.poll())

    def test_changes_while_the_bus_is_slow_to_connect_give_one_notification(self):
        mock = self.start_mock_service()
        # A bus that lets the connection through only after a second.
        path = os.path.join(self.folder, "slow-bus")
        bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(bus.close)
        bus.bind(path)
        bus.listen(8)
        proxy = SlowProxy(bus, os.environ["DBUS_SESSION_BUS_ADDRESS"], 1.0 * TIME_FACTOR)
        self.addCleanup(proxy.stop)
        self.start_companion(env=dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path))
        for setting, output in (("10", "Enable Wireless feature.\nDisable Bluetooth device.\n"),
                                ("00", "Disable Wireless device.\nDisable Bluetooth device.\n"),
                                ("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")):
            self.switch(setting, output)
        calls = self.notify_calls(mock, 1)
        time.sleep(0.5)
        calls = self.notify_calls(mock, 1)
        self.assertEqual([call[3] for call in calls], ["Wi-Fi off, Bluetooth on"])
        self.assertEqual(self.companion_stderr(), "")

    def test_every_icon_sent_is_in_the_default_icon_theme(self):
        # The icons above are those the companion sends (the tests above check it), and
        # dialog-error-symbolic when the radios cannot be read.
        self.assertTrue(os.path.exists(os.path.join(ADWAITA, "index.theme")),
                        ADWAITA + " is not installed (Debian: adwaita-icon-theme)")
        for icon in sorted({case[3] for case in DESCRIPTIONS} | {ERROR_ICON}):
            with self.subTest(icon=icon):
                self.assertTrue(icon_theme_files(ADWAITA, icon), icon + " is not in Adwaita")

    def test_changes_before_the_first_answer_replace_each_other(self):
        # A service that answers the first notification only when the test says so.
        arrived, gate = (os.path.join(self.folder, name) for name in ("arrived", "gate"))
        server = self.spawn_server(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, server)
        mock = dbus.Interface(self.get_dbus().get_object("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications"),
                              dbusmock.MOCK_IFACE)
        mock.AddMethod("org.freedesktop.Notifications", "GetCapabilities", "", "as",
                       "ret = ['body']")
        mock.AddMethod("org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u", f"""
import os, time
open({arrived!r}, "w").close()
limit = time.monotonic() + 30
while not os.path.exists({gate!r}) and time.monotonic() < limit:
    time.sleep(0.01)
ret = 7
""")
        self.start_companion()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        self.assertTrue(wait_for(lambda: os.path.exists(arrived)), "the first Notify call")
        for setting, output in (("00", "Disable Wireless device.\nDisable Bluetooth device.\n"),
                                ("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")):
            self.switch(setting, output)
        open(gate, "w", encoding="ascii").close()
        calls = self.check_no_more_calls(mock, 2)
        self.maxDiff = None
        self.assertEqual([call[1:5] for call in calls],
                         [[0, "bluetooth-disabled-symbolic", "Wi-Fi on, Bluetooth off",
                           "Bluetooth turned off"],
                          [7, "bluetooth-active-symbolic", "Wi-Fi off, Bluetooth on",
                           "Wi-Fi turned off, Bluetooth turned on"]])
        self.assertEqual(self.companion_stderr(), "")

    def test_outside_text_reaches_the_service_as_valid_utf8_and_escaped_for_markup(self):
        # The body's only outside text is the reason TALV.dll cannot be bound, which names the
        # folder: here an empty TALV.dll in a folder whose name has markup, or a byte of Latin-1.
        markup = '<b>&<a href="x">'
        def check(folder_name, capabilities, body_folder):
            folder = os.path.join(os.fsencode(self.folder), folder_name)
            os.mkdir(folder, 0o755)
            shutil.copy(os.path.join(os.fsencode(self.folder), b"velmira-companion"), folder)
            open(os.path.join(folder, b"TALV.dll"), "wb").close()
            server, mock = self.spawn_server_template(
                "notification_daemon", {"capabilities": capabilities}, stdout=subprocess.DEVNULL)
            self.addCleanup(self.stop, server)
            self.start_companion(program=os.path.join(folder, b"velmira-companion"))
            self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
            calls = self.check_no_more_calls(mock, 1)
            self.assertEqual(calls[0][3:5], ["Radios not readable", os.path.join(
                self.folder, body_folder, "TALV.dll") + ": file too short"])
        escaped = "&lt;b&gt;&amp;&lt;a href=\"x\"&gt;"
        self.each([(markup.encode(), "body body-markup", escaped),
                   (markup.encode(), "body", markup),
                   (b"jos\xe9", "body", "jos\ufffd"),
                   (b"jos\xe9" + markup.encode(), "body body-markup", "jos\ufffd" + escaped)],
                  check)


if __name__ == "__main__":
    unittest.main(verbosity=2)
