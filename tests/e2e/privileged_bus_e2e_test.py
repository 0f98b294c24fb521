#!/usr/bin/python3
"""velmira with the rfkill TALV.dll, run as root or with real and effective ids that differ,
while DBUS_SYSTEM_BUS_ADDRESS names another user's bus: that user's stand-in for NetworkManager
gets no call, and the run says why it refuses. The other user, velmira-other (4247), is an
account of the test's own, in a mount namespace whose account files say it exists (dbus-daemon
serves no user that it cannot look up). Needs root; run otherwise, it says so and reports itself
skipped.
Environment: VELMIRA_EXE and VELMIRA_RFKILL_LIB name the built program and library."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
OTHER, THIRD = 4247, 4248
NM_PATH = "/org/freedesktop/NetworkManager"
REFUSED = "velmira: TALV.dll refused the request\n"
TIME_FACTOR = int(os.environ.get("VELMIRA_TEST_TIME_FACTOR", "1") or "1")
RUN_LIMIT = 60 * TIME_FACTOR
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
REFUSAL = ("TALV.dll (rfkill): DBUS_SYSTEM_BUS_ADDRESS is set: a run as root or with privileges "
           "uses the system bus at /run/dbus/system_bus_socket alone; unset the variable\n")


@unittest.skipUnless(os.geteuid() == 0, "a run as root, and another user's bus, need root")
class PrivilegedBusTest(unittest.TestCase):
    def setUp(self):
        # velmira and TALV.dll in a folder of root's that the other user may enter; the other
        # user's bus, stand-in and device in a folder of its own.
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        os.chmod(self.folder, 0o755)
        shutil.copy(os.environ["VELMIRA_EXE"], os.path.join(self.folder, "velmira"))
        shutil.copy(os.environ["VELMIRA_RFKILL_LIB"], os.path.join(self.folder, "TALV.dll"))
        self.home = os.path.join(self.folder, "other")
        os.mkdir(self.home, 0o700)
        shutil.copy(os.path.join(HERE, "daemon_stand_in.py"), self.home)
        for name, line in (("passwd", f"velmira-other:x:{OTHER}:{OTHER}::{self.home}:/bin/sh\n"),
                           ("group", f"velmira-other:x:{OTHER}:\n")):
            with open(f"/etc/{name}", encoding="utf-8") as system, \
                    open(os.path.join(self.folder, name), "w", encoding="utf-8") as own:
                own.write(system.read() + line)
        socket = os.path.join(self.home, "bus")
        with open(os.path.join(self.home, "bus.conf"), "w", encoding="utf-8") as config:
            config.write(BUS_CONFIG.format(socket=socket))
        self.address = "unix:path=" + socket
        for root, folders, files in os.walk(self.home):
            for name in [root] + [os.path.join(root, entry) for entry in folders + files]:
                os.chown(name, OTHER, OTHER)
        bus = self.as_other(["dbus-daemon", "--config-file=" + self.home + "/bus.conf",
                             "--nofork", "--print-address"])
        self.assertTrue(bus.stdout.readline().startswith(self.address))
        self.daemon = self.as_other(
            ["/usr/bin/python3", self.home + "/daemon_stand_in.py", "org.freedesktop.NetworkManager",
             NM_PATH, "org.freedesktop.NetworkManager", "WirelessEnabled", "true", "after=1"],
            DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.assertEqual(self.daemon.stdout.readline(), "ready\n")

    def as_other(self, command, **environment):
        """`command` in the background as the other user, its standard output a pipe."""
        process = subprocess.Popen(
            ["bash", os.path.join(HERE, "as_account.sh"), os.path.join(self.folder, "passwd"),
             os.path.join(self.folder, "group"), str(OTHER), *command],
            env=dict(os.environ, HOME=self.home, **environment), stdout=subprocess.PIPE,
            text=True)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        process.terminate()
        process.wait()
        process.stdout.close()

    def calls(self):
        """The calls that reached the stand-in, once it has been stopped."""
        self.daemon.terminate()
        return [line for line in self.daemon.stdout.read().split("\n") if line.startswith("call ")]

    def velmira(self, argument, prefix=(), **environment):
        env = dict(os.environ, **environment)
        for name in ("LD_LIBRARY_PATH", "LD_PRELOAD", "TALV_RFKILL_DEVICE",
                     "DBUS_SYSTEM_BUS_ADDRESS"):
            env.pop(name, None)
        env.update(environment)
        result = subprocess.run([*prefix, os.path.join(self.folder, "velmira"), argument],
                                env=env, capture_output=True, text=True, timeout=RUN_LIMIT,
                                check=False)
        return result.stdout, result.stderr, result.returncode

    def test_a_privileged_run_takes_no_bus_from_its_environment(self):
        # As root (su without "-", sudo keeping the variable), and as a run whose real id is the
        # bus's owner and whose effective id is a third user's (a set-user-ID start).
        for name, prefix in (
                ("root", ()),
                ("real and effective ids differ",
                 ("setpriv", f"--ruid={OTHER}", f"--euid={THIRD}", f"--regid={THIRD}",
                  "--clear-groups", "--"))):
            for argument in ("/get", "/set=00"):
                with self.subTest(name, argument=argument):
                    stdout, stderr, status = self.velmira(argument, prefix,
                                                          DBUS_SYSTEM_BUS_ADDRESS=self.address)
                    if prefix and "ASAN_OPTIONS" in os.environ:
                        # The AddressSanitizer build: LeakSanitizer cannot look into a process
                        # that the kernel made secure (nor can the process read its options
                        # there), and says so in lines of its own, which are not the run's.
                        stderr = "".join(line for line in stderr.splitlines(keepends=True)
                                         if not line.startswith("=="))
                    self.assertEqual((stdout, stderr, status), ("", REFUSAL + REFUSED, 1))
        self.assertEqual(self.calls(), [])

    def test_the_standard_address_is_no_refusal(self):
        # However it is spelt: /var/run is /run, and a doubled slash names the same socket. The
        # run is as one without the variable, whether or not this machine runs a system bus.
        unset = self.velmira("/get")
        for address in ("unix:path=/run/dbus/system_bus_socket",
                        "unix:path=/var/run/dbus/system_bus_socket",
                        "unix:path=/run/dbus//system_bus_socket"):
            with self.subTest(address):
                self.assertEqual(self.velmira("/get", DBUS_SYSTEM_BUS_ADDRESS=address), unset)
        self.assertEqual(unset[1:], ("", 0))
        self.assertEqual(self.calls(), [])

    def test_the_bus_owner_itself_is_heard(self):
        # The stand-in does hear a run without privileges that names its bus: the test's own
        # check that no call would go unseen.
        device = os.path.join(self.home, "rfkill")
        with open(device, "wb") as records:
            records.write(struct.pack("<IBBBB", 0, 1, 0, 0, 0))  # a WLAN device, not blocked
        os.chown(device, OTHER, OTHER)
        result = subprocess.run(
            ["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", "--clear-groups", "--",
             os.path.join(self.folder, "velmira"), "/get"],
            env={"PATH": os.environ["PATH"], "DBUS_SYSTEM_BUS_ADDRESS": self.address,
                 "TALV_RFKILL_DEVICE": device},
            capture_output=True, text=True, timeout=RUN_LIMIT, check=False)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         ("Wireless feature is On.\nCannot find Bluetooth device.\n", "", 0))
        self.assertEqual(self.calls(), ["call Get"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
