"""The checks before the run with the real program: administrator rights (passed under Wine, and
refused for a token whose Administrators group is deny-only), and the Windows ME System Restore
prompt and reminder under the per-program version setting."""

import os
import time
import unittest

import samples
from cleavix import APP_TITLE, IDC_START, IDCANCEL, IDOK, TITLE, CleavixSandbox

NOT_FOUND = "Quillmoth has not been found on your computer.\n"
SILENT_END = "The tool was executed in silent mode.\r\n\r\n"
RIGHTS = ("You do not have Administrator rights to run the tool.\n"
          "Please contact your Network Administrator for more information.\n")
RESTORE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VxD\\VxDMon"
RESTORE_ENABLED = (
    "The tool has detected that you are running Windows ME\n"
    "and the System Restore option is currently enabled.\n\n"
    "If the computer is infected with the virus,\n"
    "then it is possible that the virus could be backed up in\n"
    "the _RESTORE folder. By default, Windows prevents System\n"
    "Restore from being modified by outside programs.\n"
    "Because of this, any virus removal attempts made by the tool will fail.\n"
    "To work around this, you must disable System Restore, and restart\n"
    "the computer. To disable System Restore:\n"
    " - Press CANCEL to exit the removal tool.\n"
    " - Close all programs.\n"
    " - Right-click My Computer on the Windows desktop, and then click Properties.\n"
    " - Click the Performance tab -> File System -> Troubleshooting tab.\n"
    " - Check Disable System Restore, click OK, and then click Close.\n"
    " - Click Yes to restart.\n"
    " - Run the removal tool again.\n\n"
    "If you still wish to run the tool with the enabled System Restore,\n"
    "press OK. The virus removal result might be unsuccessful in this case.")
RESTORE_DISABLED = (
    "The tool has detected that you are running Windows ME\n"
    "and the System Restore option is currently disabled.\n\n"
    "To enable the System Restore option:\n"
    " - Press Ok to exit the removal tool.\n"
    " - Close all programs.\n"
    " - Right-click My Computer on the Windows desktop, and then click Properties.\n"
    " - Click the Performance tab -> File System -> Troubleshooting tab.\n"
    " - Uncheck Disable System Restore, click OK, and then click Close.\n"
    " - Click Yes to restart.")
RESTORE_ADVICE = ("In order to be able to delete all the infected files, you\n"
                  "are strongly advised to disable the System Restore option.\n"
                  "You can rerun the removal tool to see the instructions on how to do it.\n"
                  "If the problem persists, please contact Technical Support.\n")


def crlf(report):
    return report.replace("\n", "\r\n")


class RightsTest(unittest.TestCase):
    def start_restricted(self, sb, args):
        """Cleavix.exe with the Administrators group deny-only in its token."""
        return sb.start("rights_restricted.exe", ["run", "C:\\cleavix\\Cleavix.exe"] + list(args))

    def test_administrator_passes(self):
        with CleavixSandbox() as sb:
            viral = os.path.join(sb.add_drive("d", "hd"), "viral.exe")
            samples.make_viral(viral)
            result = sb.run_silent(["/EXCLUDE=C:"])
            self.assertEqual(result.exit_code, 0)
            self.assertNotIn("Administrator", result.log)
            self.assertFalse(os.path.exists(viral), "the walk ran")

    def test_restricted_token_is_refused(self):
        with CleavixSandbox() as sb:
            viral = os.path.join(sb.add_drive("d", "hd"), "viral.exe")
            samples.make_viral(viral)
            app = self.start_restricted(sb, ["/EXCLUDE=C:"])
            out = sb.drive("dialog=" + TITLE, "click=%s|%d" % (TITLE, IDC_START), "msgbox=" + TITLE)
            self.assertTrue(out.ok, out.lines)
            # Exactly the two rights lines, no counts.
            self.assertEqual(out.texts, [RIGHTS])
            self.assertEqual(out.values("buttons"), ["%d " % IDOK])
            self.assertEqual(sb.icon_kind(out.values("iconrect")[0]), "exclamation")
            self.assertTrue(sb.drive("answer=%s|%d" % (TITLE, IDOK)).ok)
            self.assertEqual(app.wait(60), 0)
            self.assertEqual(sb.read_log(), crlf(RIGHTS))
            # No phase ran: the viral file is still there.
            self.assertTrue(os.path.exists(viral))

    def test_restricted_token_in_silent_mode_logs_the_refusal(self):
        with CleavixSandbox() as sb:
            app = self.start_restricted(sb, ["/S"])
            self.assertEqual(app.wait(120), 0)
            self.assertEqual(sb.read_log(), crlf(RIGHTS) + SILENT_END)


class SystemRestoreTest(unittest.TestCase):
    def machine(self, version, value):
        sb = CleavixSandbox()
        sb.set_version("Cleavix.exe", version)
        if value is not None:
            sb.reg_add(RESTORE_KEY, "SystemRestore", value)
        return sb

    def expect_start_prompt(self, sb):
        out = sb.drive("msgbox=" + APP_TITLE)
        self.assertTrue(out.ok, out.lines)
        self.assertEqual(out.texts, [RESTORE_ENABLED])
        self.assertEqual(out.values("buttons"), ["%d %d " % (IDOK, IDCANCEL)])
        for rect in out.values("iconrect"):
            self.assertIsNone(sb.icon_kind(rect), "the start prompt has no icon")

    def test_enabled_cancel_leaves_with_an_empty_log(self):
        with self.machine("winme", "Y") as sb:
            app = sb.start_cleavix(["/START"])
            self.expect_start_prompt(sb)
            self.assertTrue(sb.drive("answer=%s|%d" % (APP_TITLE, IDCANCEL)).ok)
            # No report: the program ends by itself, and its log stays empty.
            self.assertEqual(app.wait(60), 0)
            self.assertEqual(sb.read_log(), "")

    def test_enabled_ok_runs_without_a_reminder(self):
        with self.machine("winme", "Y") as sb:
            app = sb.start_cleavix(["/START"])
            self.expect_start_prompt(sb)
            out = sb.drive("answer=%s|%d" % (APP_TITLE, IDOK), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND])
            self.assertEqual(app.wait(60), 0, "no reminder keeps it open")
            self.assertEqual(sb.read_log(), crlf(NOT_FOUND))

    def test_kept_system_restore_gives_its_advice_when_files_remain(self):
        with CleavixSandbox() as sb:
            d = sb.add_drive("d", "hd")
            samples.make_viral(os.path.join(d, "held.exe"))
            sb.set_version("Cleavix.exe", "winme")
            sb.reg_add(RESTORE_KEY, "SystemRestore", "Y")
            holder = self.hold(sb, "D:\\held.exe")
            try:
                app = sb.start_cleavix(["/EXCLUDE=C:", "/START"])
                self.expect_start_prompt(sb)
                out = sb.drive("answer=%s|%d" % (APP_TITLE, IDOK), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
                self.assertTrue(out.ok, out.lines)
                self.assertEqual(app.wait(60), 0)
            finally:
                holder.kill()
                holder.wait()
            report = out.texts[0]
            self.assertIn("The tool could not delete one Quillmoth file from your PC.\n" + RESTORE_ADVICE, report)
            self.assertNotIn("Safe mode", report)

    def hold(self, sb, win_path):
        """hold_file.exe keeps WIN_PATH open without delete sharing until it is killed."""
        ready = "C:\\cleavix\\held.txt"
        p = sb.start("hold_file.exe", [ready, "300", win_path])
        deadline = time.time() + 60
        while not os.path.exists(sb.host_path(ready)):
            if p.poll() is not None or time.time() > deadline:
                raise AssertionError("hold_file did not take the file")
            time.sleep(0.1)
        return p

    def test_disabled_reminds_after_the_report(self):
        with self.machine("winme", "N") as sb:
            app = sb.start_cleavix(["/START"])
            # The first box is the report: there is no start prompt.
            out = sb.drive("msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK), "msgbox=" + APP_TITLE)
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND, RESTORE_DISABLED])
            self.assertEqual(out.values("buttons"), ["%d " % IDOK, "%d " % IDOK])
            self.assertEqual(sb.icon_kind(out.values("iconrect")[-1]), "information")
            self.assertTrue(sb.drive("answer=%s|%d" % (APP_TITLE, IDOK)).ok)
            self.assertEqual(app.wait(60), 0)

    def test_no_boxes_in_silent_mode_or_on_windows_98(self):
        for version, value in (("winme", "Y"), ("winme", "N"), ("win98", "Y"), ("win98", "N")):
            with self.subTest(version=version, value=value), self.machine(version, value) as sb:
                if version == "winme":
                    # A box would keep the program waiting; it must end by itself.
                    result = sb.run_silent()
                    self.assertEqual(result.exit_code, 0)
                    self.assertEqual(result.log, crlf(NOT_FOUND) + SILENT_END)
                    continue
                app = sb.start_cleavix(["/START"])
                out = sb.drive("msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
                self.assertTrue(out.ok, out.lines)
                self.assertEqual(out.texts, [NOT_FOUND])
                self.assertEqual(app.wait(60), 0, "neither prompt nor reminder on Windows 98")

    def test_unreadable_value_gives_no_boxes(self):
        with self.machine("winme", None) as sb:
            app = sb.start_cleavix(["/START"])
            out = sb.drive("msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND])
            self.assertEqual(app.wait(60), 0)


if __name__ == "__main__":
    unittest.main()
