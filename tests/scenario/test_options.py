"""Command-line switches with the real program: the help, silent mode, the immediate start, the
log path and its expansion, and a command line longer than 255 characters."""

import glob
import os
import time
import unittest

import samples
from cleavix import APP_TITLE, IDCANCEL, IDOK, LOG_NAME, TITLE, CleavixSandbox

HELP = (
    "The following command-line switches are available in this tool:\n\n"
    "   /HELP, /H, /? - Displays this help message\n\n"
    "   /SILENT, /S - Enables silent mode\n\n"
    "   /LOG=<pathname> - Creates a log file where <pathname> is the\n"
    "    location in which to store the output of the tool\n\n"
    "   /NOFIXREG - Disables registry repair\n\n"
    "   /START - Starts the removal process immediately\n\n"
    "   /MAPPED - Scans mapped network drives\n\n"
    "   /EXCLUDE=<path> - Excludes the <path> from scanning\n\n"
)
NOT_FOUND = "Quillmoth has not been found on your computer.\n"
SILENT_END = "The tool was executed in silent mode.\r\n\r\n"
LOG_NOT_CREATED = "The log file could not be created.\n"
DEFAULT_LOG = "C:\\cleavix\\" + LOG_NAME


def temp_folder(sb):
    """The Linux path of the prefix's TEMP folder, C:\\users\\<user>\\Temp."""
    found = [p for p in glob.glob(os.path.join(sb.drive_c, "users", "*", "*"))
             if os.path.basename(p).lower() == "temp" and os.path.isdir(p)]
    if len(found) != 1:
        raise AssertionError("no single TEMP folder in the prefix: %s" % found)
    return found[0]


class HelpTest(unittest.TestCase):
    def expect_help_box(self, sb):
        """Reads the help box while it is up: exact text, OK only, information icon, and the
        dialog not shown yet. Leaves the box open."""
        out = sb.drive("msgbox=" + APP_TITLE, "gone=" + TITLE)
        self.assertTrue(out.ok, out.lines)
        self.assertEqual(out.texts, [HELP])
        self.assertEqual(out.values("buttons"), ["%d " % IDOK])
        self.assertEqual(sb.icon_kind(out.values("iconrect")[0]), "information")

    def test_help_then_the_dialog(self):
        for switch in ("/?", "/h", "/Help"):
            with self.subTest(switch=switch), CleavixSandbox() as sb:
                app = sb.start_cleavix([switch])
                self.expect_help_box(sb)
                # The help ends nothing: the dialog opens and waits for Start.
                out = sb.drive("answer=%s|%d" % (APP_TITLE, IDOK), "dialog=" + TITLE, "sleep=500",
                               "click=%s|%d" % (TITLE, IDCANCEL))
                self.assertTrue(out.ok, out.lines)
                self.assertEqual(app.wait(60), 0)
                self.assertIsNone(sb.read_log(), "no run was started")

    def test_help_then_start(self):
        with CleavixSandbox() as sb:
            app = sb.start_cleavix(["/HELP", "/START"])
            self.expect_help_box(sb)
            self.assertIsNone(sb.read_log(), "the run waits for the help to close")
            out = sb.drive("answer=%s|%d" % (APP_TITLE, IDOK), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND])
            self.assertEqual(app.wait(60), 0)
            self.assertEqual(sb.read_log(), NOT_FOUND.replace("\n", "\r\n"))

    def test_silent_help_shows_nothing_and_runs(self):
        with CleavixSandbox() as sb:
            # A help box would keep the program waiting; it must end by itself.
            result = sb.run_silent(["/?"], timeout=120)
            self.assertEqual(result.exit_code, 0)
            self.assertEqual(result.log, NOT_FOUND.replace("\n", "\r\n") + SILENT_END)


class SilentTest(unittest.TestCase):
    def test_silent_dialog_is_never_on_screen(self):
        # The watcher is up before the program starts, and looks at the dialog from its creation
        # to its end, also when the run is over and the dialog manager would show it.
        for args in (["/S"], ["/SILENT", "/START", "/?"]):
            with self.subTest(args=args), CleavixSandbox() as sb:
                out_win = "C:\\cleavix\\unseen.txt"
                watcher = sb.start("uidriver.exe", [out_win, "timeout=60", "unseen=" + TITLE])
                out_path = sb.host_path(out_win)
                deadline = time.monotonic() + 60
                while not (os.path.exists(out_path) and os.path.getsize(out_path)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                app = sb.start_cleavix(args)
                self.assertEqual(app.wait(120), 0)
                self.assertEqual(watcher.wait(120), 0, open(out_path, encoding="latin-1").read())
                with open(out_path, encoding="latin-1") as f:
                    self.assertIn("shown\t0\n", f.read())
                self.assertTrue(sb.read_log().endswith(SILENT_END))


class StartTest(unittest.TestCase):
    def test_start_runs_at_once(self):
        with CleavixSandbox() as sb:
            app = sb.start_cleavix(["/start"])
            out = sb.drive("msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND])
            self.assertEqual(app.wait(60), 0)
            self.assertEqual(sb.read_log(), NOT_FOUND.replace("\n", "\r\n"))

    def test_nofixreg_still_reports_no_registry_entries(self):
        with CleavixSandbox() as sb:
            d = sb.add_drive("d", "hd")
            viral = os.path.join(d, "viral.exe")
            samples.make_viral(viral)
            result = sb.run_silent(["/NOFIXREG", "/EXCLUDE=C:"])
            self.assertEqual(result.exit_code, 0)
            # The other phases ran: the viral file is gone, and the report has its counts.
            self.assertFalse(os.path.exists(viral))
            self.assertIn("\r\nThe number of deleted files: 1\r\n", result.log)
            self.assertIn("\r\nThe number of registry entries fixed: 0\r\n", result.log)

    def test_switch_behind_position_255_counts(self):
        with CleavixSandbox() as sb:
            # An ignored token of 300 characters, then the silent switch: the program ends by
            # itself only when "/S" was seen.
            p = sb.start_cleavix(["/" + "X" * 300, "/s"])
            self.assertEqual(p.wait(120), 0)
            self.assertEqual(sb.read_log(), NOT_FOUND.replace("\n", "\r\n") + SILENT_END)


class LogPathTest(unittest.TestCase):
    def test_log_in_the_folder_that_temp_names(self):
        with CleavixSandbox() as sb:
            result = sb.run_silent(["/LOG=%TEMP%\\x.log"], log=None)
            self.assertEqual(result.exit_code, 0)
            # The value is upper-cased with the rest of the command line.
            path = os.path.join(temp_folder(sb), "X.LOG")
            self.assertTrue(os.path.exists(path), os.listdir(temp_folder(sb)))
            with open(path, "rb") as f:
                self.assertEqual(f.read().decode("latin-1"), NOT_FOUND.replace("\n", "\r\n") + SILENT_END)
            self.assertIsNone(sb.read_log(DEFAULT_LOG))

    def test_uncreatable_logs_start_the_report_with_the_failure(self):
        long_name = "L" * 250 + ".LOG"
        for log_switch in ("/LOG=", "/LOG=%TEMP%\\" + long_name):
            with self.subTest(log=log_switch[:20]), CleavixSandbox() as sb:
                app = sb.start_cleavix([log_switch, "/START"])
                out = sb.drive("msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
                self.assertTrue(out.ok, out.lines)
                self.assertEqual(out.texts, [LOG_NOT_CREATED + NOT_FOUND])
                self.assertEqual(app.wait(60), 0)
                self.assertIsNone(sb.read_log(DEFAULT_LOG))
                # A path too long for the buffer is refused whole, not cut to a shorter name.
                leftovers = [n for n in os.listdir(temp_folder(sb)) if n.upper().startswith("LLL")]
                self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
