"""The resident scanner paused for the walk and resumed after it, with the real program and the
stand-in scanner of tests/support/resident: its control library copied into a product folder,
and its driver of the device KVXAP installed and started as a kernel service in the prefix.

The stand-ins journal what reaches them: the library in C:\\kvxap32.journal (with how many of the
files listed in C:\\kvxap32.watch exist at each pause and resume), the driver in C:\\kvxap.journal.
The watched files are viral markers that the walk deletes, so a pause that sees them all came
before the walk's first file and a resume that sees none came after its last."""

import os
import time
import unittest

import samples
from cleavix import IDCANCEL, IDOK, IDYES, TITLE, CleavixSandbox

PRODUCT_KEY = "HKLM\\SOFTWARE\\Ulvenor\\InstalledApps"
DRIVER_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KVXAP"
SC = "C:\\windows\\system32\\sc.exe"
REG = "C:\\windows\\system32\\reg.exe"
LIBRARY = "C:\\Product\\KVXAP32.DLL"
NO_BUFFERS = " in=00000000/0 out=00000000/0 count=00000000"
VIRAL_DELETED = 'The tool has deleted the viral file "%s".\r\n'
CANCELLED = "The scanning procedure was cancelled."


def channel_road(function):
    """A pause or resume over the channel as the driver sees it: the channel's own handle, the
    request's fresh handle with the call on it, both closed."""
    return ["open", "open", "call fn=%s%s" % (function, NO_BUFFERS), "close", "close"]


def library_road(pause_present, resume_present):
    return ["load " + LIBRARY, "pause %s present=%d" % (LIBRARY, pause_present),
            "resume %s present=%d" % (LIBRARY, resume_present), "unload " + LIBRARY]


class ResidentSandbox(CleavixSandbox):
    def __init__(self, version=None):
        super().__init__()
        if version:
            self.set_version("Cleavix.exe", version)
        self.d = self.add_drive("d", "hd")

    def tool(self, exe, *args):
        # Wine's own tools run without a pipe on their output: services they start would hold it.
        rc, _ = self.run(exe, list(args), capture=False, timeout=120)
        if rc != 0:
            raise AssertionError("%s %s failed with %d" % (exe, " ".join(args), rc))

    def install_driver(self):
        self.tool(SC, "create", "KVXAP", "type=", "kernel", "binPath=", "C:\\cleavix\\kvxapdrv.dll")
        self.tool(SC, "start", "KVXAP")
        deadline = time.time() + 30
        while self.lines("C:\\kvxap.journal") != ["started"] and time.time() < deadline:
            time.sleep(0.1)
        os.unlink(self.host_path("C:\\kvxap.journal"))

    def set_reply(self, status):
        self.tool(REG, "add", DRIVER_KEY, "/v", "Reply", "/t", "REG_DWORD", "/d", str(status), "/f")

    def place_library(self, standin="standin_kvxap32.dll"):
        os.makedirs(self.host_path("C:\\Product"), exist_ok=True)
        with open(self.host_path("C:\\cleavix\\" + standin), "rb") as f, open(self.host_path(LIBRARY), "wb") as g:
            g.write(f.read())

    def set_folder(self, name, data, kind="REG_SZ"):
        self.tool(REG, "add", PRODUCT_KEY, "/v", name, "/t", kind, "/d", data, "/f")

    def plant_markers(self, paths=("D:\\one\\marker.exe", "D:\\two\\marker.exe")):
        """Viral markers at PATHS (Windows paths on D:), listed in the library's watch file."""
        paths = list(paths)
        for p in paths:
            host = self.host_path(p)
            os.makedirs(os.path.dirname(host), exist_ok=True)
            samples.make_viral(host)
        with open(self.host_path("C:\\kvxap32.watch"), "w") as f:
            f.write("\r\n".join(paths) + "\r\n")
        return paths

    def lines(self, win_path):
        p = self.host_path(win_path)
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def take_journal(self, win_path):
        """The journal's lines (None when there is none), and the journal removed. The driver
        hears of a closed handle a moment after the program closed it: wait for every close."""
        deadline = time.time() + 10
        lines = self.lines(win_path)
        while lines and lines.count("open") != lines.count("close") and time.time() < deadline:
            time.sleep(0.1)
            lines = self.lines(win_path)
        if lines is not None:
            os.unlink(self.host_path(win_path))
        return lines

    def walk(self, markers):
        """A silent run over D: only; checks that the walk deleted the markers and returns the log."""
        result = self.run_silent(["/EXCLUDE=C:"])
        log = result.log
        if log is None:
            raise AssertionError("no log")
        for p in markers:
            if VIRAL_DELETED % p not in log:
                raise AssertionError("the walk did not delete %s:\n%s" % (p, log))
        return log


class NtLibraryRoad(unittest.TestCase):
    def test_no_product_then_the_library_with_and_without_backslash(self):
        with ResidentSandbox() as sb:
            # No product at all: nothing is loaded or reached, and this log is the plain walk's.
            plain_log = sb.walk(sb.plant_markers())
            self.assertIsNone(sb.take_journal("C:\\kvxap32.journal"))
            self.assertIsNone(sb.take_journal("C:\\kvxap.journal"))

            # The library found through the value, with the driver installed as well: both ways
            # of writing the folder load the same file, the exports are called before the walk's
            # first file and after its last, the driver hears nothing, and the log is the same.
            sb.place_library()
            sb.install_driver()
            for folder in ("C:\\Product", "C:\\Product\\"):
                sb.set_folder("KVXNT", folder)
                log = sb.walk(sb.plant_markers())
                self.assertEqual(sb.take_journal("C:\\kvxap32.journal"), library_road(2, 0), folder)
                self.assertIsNone(sb.take_journal("C:\\kvxap.journal"), folder)
                self.assertEqual(log, plain_log, folder)


class NtDriverRoad(unittest.TestCase):
    def test_unusable_library_sends_pause_and_resume_to_the_driver(self):
        both = channel_road("00222AF3") + channel_road("00222AF7")
        with ResidentSandbox() as sb:
            sb.install_driver()
            sb.place_library()
            cases = [
                ("no value", None, None, None),
                ("expandable string", "REG_EXPAND_SZ", "standin_kvxap32.dll", None),
                ("one export", "REG_SZ", "standin_kvxap32_one.dll", ["load " + LIBRARY, "unload " + LIBRARY]),
            ]
            logs = []
            for what, kind, standin, library_journal in cases:
                if kind:
                    sb.place_library(standin)
                    sb.set_folder("KVXNT", "C:\\Product", kind)
                logs.append(sb.walk(sb.plant_markers()))
                self.assertEqual(sb.take_journal("C:\\kvxap.journal"), both, what)
                self.assertEqual(sb.take_journal("C:\\kvxap32.journal"), library_journal, what)
            # A driver that refuses with another status changes nothing for the run.
            sb.set_reply(5)
            logs.append(sb.walk(sb.plant_markers()))
            self.assertEqual(sb.take_journal("C:\\kvxap.journal"), both)
            self.assertEqual(len(set(logs)), 1)


class NinetyEightFamily(unittest.TestCase):
    def test_library_from_its_value_then_the_device_codes(self):
        with ResidentSandbox("win98") as sb:
            sb.install_driver()
            sb.place_library()
            # The NT family's value is not read here: the device gets codes 15 and 16, each on
            # a handle of its own.
            sb.set_folder("KVXNT", "C:\\Product")
            plain_log = sb.walk(sb.plant_markers())
            self.assertEqual(sb.take_journal("C:\\kvxap.journal"),
                             ["open", "code 15", "close", "open", "code 16", "close"])
            self.assertIsNone(sb.take_journal("C:\\kvxap32.journal"))

            sb.set_folder("KVX95", "C:\\Product\\")
            log = sb.walk(sb.plant_markers())
            self.assertEqual(sb.take_journal("C:\\kvxap32.journal"), library_road(2, 0))
            self.assertIsNone(sb.take_journal("C:\\kvxap.journal"))
            self.assertEqual(log, plain_log)


class CancelledWalk(unittest.TestCase):
    def test_cancelled_walk_still_resumes_and_frees_the_library(self):
        with ResidentSandbox() as sb:
            sb.place_library()
            sb.set_folder("KVXNT", "C:\\Product")
            # Many folders, each with a marker among small files, so that the cancel lands with
            # some markers deleted and some not.
            markers = []
            for i in range(60):
                folder = sb.host_path("D:\\tree\\b%03d" % i)
                os.makedirs(folder)
                for j in range(200):
                    with open(os.path.join(folder, "f%03d.txt" % j), "wb") as f:
                        f.write(b"x" * 10)
                markers.append("D:\\tree\\b%03d\\marker.exe" % i)
            sb.plant_markers(markers)
            app = sb.start_cleavix(["/START", "/EXCLUDE=C:"])
            deadline = time.time() + 120
            while all(os.path.exists(sb.host_path(p)) for p in markers) and time.time() < deadline:
                time.sleep(0.1)
            out = sb.drive("click=%s|%d" % (TITLE, IDCANCEL), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDYES),
                           "sleep=500", "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK), timeout=180)
            self.assertTrue(out.ok, out.lines)
            app.wait(60)
            self.assertIn(CANCELLED, sb.read_log())
            left = sum(os.path.exists(sb.host_path(p)) for p in markers)
            self.assertGreater(left, 0, "the walk ended before the cancel")
            self.assertLess(left, len(markers))
            # Paused before the first marker went, resumed after the cancel with the rest still
            # there, and freed with FreeLibrary (not merely let go at the program's end).
            self.assertEqual(sb.take_journal("C:\\kvxap32.journal"), library_road(len(markers), left))


if __name__ == "__main__":
    unittest.main()
