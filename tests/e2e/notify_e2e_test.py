#!/usr/bin/python3
"""End-to-end tests of velmira-companion --notify: velmira, the companion and a notification
service as real processes on a real session bus. Run under dbus-run-session, with VELMIRA_EXE,
VELMIRA_COMPANION_EXE and VELMIRA_SIM_LIB naming the built programs and the simulator."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_SHOWN = "velmira-companion: desktop notification not shown: "


def wait_for(condition, seconds=5.0):
    """Polls `condition` until it returns something true, or the time is up."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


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
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                        TALV_SIM_STATE=os.path.join(self.folder, "state"))
        for name in ("LD_LIBRARY_PATH", "LD_PRELOAD"):
            self.env.pop(name, None)

    def start_mock_service(self):
        """dbusmock's notification daemon, which records every call."""
        server, mock = self.spawn_server_template("notification_daemon", {},
                                                  stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, server)
        return mock

    def notify_calls(self, mock, count):
        """The arguments of the mock's Notify calls, once there are `count` of them."""
        def calls():
            found = [list(args) for _, method, args in mock.GetCalls() if method == "Notify"]
            return found if len(found) >= count else None
        return wait_for(calls) or []

    def start_companion(self, program=None, env=None):
        self.companion_errors = os.path.join(self.folder, "companion.err")
        with open(self.companion_errors, "w", encoding="utf-8") as errors:
            companion = subprocess.Popen(
                [program or os.path.join(self.folder, "velmira-companion"), "--notify"],
                env=env or self.env, stdout=subprocess.PIPE, text=True, stderr=errors)
        self.addCleanup(self.stop, companion)
        self.assertEqual(companion.stdout.readline(), "ready\n")
        return companion

    def companion_stderr(self):
        with open(self.companion_errors, encoding="utf-8") as errors:
            return errors.read()

    def velmira(self, *arguments, program=None):
        return subprocess.run([program or os.path.join(self.folder, "velmira"), *arguments],
                              env=self.env, capture_output=True, text=True, timeout=10,
                              check=False)

    def switch(self, setting, output):
        """Runs velmira /set=SETTING and checks that it did its work, untouched by the companion."""
        started = time.monotonic()
        result = self.velmira("/set=" + setting)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual((result.stdout, result.stderr, result.returncode), (output, "", 0))

    @staticmethod
    def stop(process):
        process.terminate()
        process.wait(5)
        if process.stdout:
            process.stdout.close()

    def test_a_switch_shows_the_get_lines_once(self):
        mock = self.start_mock_service()
        self.start_companion()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")

        calls = self.notify_calls(mock, 1)
        time.sleep(0.3)  # time enough for a second call that should not come
        calls = self.notify_calls(mock, 1)
        self.assertEqual(len(calls), 1, calls)
        app_name, replaces_id, _, summary, body = calls[0][:5]
        self.assertEqual((app_name, replaces_id, summary), ("velmira", 0, "Velmira"))
        self.assertEqual(body, "Wireless feature is On.\nBluetooth feature is Off.")
        self.assertEqual(body + "\n", self.velmira("/get").stdout)
        self.assertEqual(self.companion_stderr(), "")

    def test_a_second_switch_replaces_the_first_notification(self):
        mock = self.start_mock_service()
        self.start_companion()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        first = self.notify_calls(mock, 1)[0]
        self.switch("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")
        calls = self.notify_calls(mock, 2)
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(first[1], 0)
        # The template numbers its notifications from 1.
        self.assertEqual(calls[1][1], 1)
        self.assertEqual(calls[1][4], "Wireless feature is Off.\nBluetooth feature is On.")

    def test_without_a_service_it_says_so_once_and_tries_again_at_the_next_switch(self):
        self.start_companion()
        self.switch("11", "Enable Wireless feature.\nEnable Bluetooth feature.\n")
        expected = NOT_SHOWN + "no notification service on the session bus\n"
        self.assertEqual(wait_for(self.companion_stderr), expected)
        self.switch("00", "Disable Wireless device.\nDisable Bluetooth device.\n")

        mock = self.start_mock_service()
        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        calls = self.notify_calls(mock, 1)
        self.assertEqual([call[4] for call in calls],
                         ["Wireless feature is On.\nBluetooth feature is Off."])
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

        self.switch("10", "Enable Wireless feature.\nDisable Bluetooth device.\n")
        self.assertTrue(calls(1))
        self.switch("01", "Disable Wireless device.\nEnable Bluetooth feature.\n")
        # Seen well before the first call could time out.
        self.assertEqual([call[3] for call in calls(2) or []],
                         ["Wireless feature is On.\nBluetooth feature is Off.",
                          "Wireless feature is Off.\nBluetooth feature is On."])
        # Both calls time out; the failure is told once.
        expected = NOT_SHOWN + "the notification service did not answer\n"
        self.assertEqual(wait_for(self.companion_stderr, 8.0), expected)
        time.sleep(0.5)
        self.assertEqual(self.companion_stderr(), expected)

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
        self.assertEqual([call[4] for call in calls], [reason.rstrip("\n")])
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
