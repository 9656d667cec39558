"""The program as a user meets it: one copy at a time, the dialog, Start on a clean machine,
Cancel before Start, the About box."""
import os
import shutil
import time
import unittest

from cleavix import (ABOUT_TITLE, ERROR_TITLE, IDC_ABOUT, IDC_START, IDC_STATUS, IDCANCEL, IDM_ABOUTBOX,
                     IDOK, TITLE, CleavixSandbox)

NOT_FOUND = "Quillmoth has not been found on your computer."


def screenshot_dir():
    d = os.path.join(os.path.dirname(os.environ["CLEAVIX_SANDBOX_ROOT"]), "screenshots")
    os.makedirs(d, exist_ok=True)
    return d


class FoundationTest(unittest.TestCase):
    def test_one_copy_at_a_time(self):
        with CleavixSandbox() as sb:
            first = sb.start_cleavix()
            self.assertTrue(sb.drive("dialog=" + TITLE).ok)
            second = sb.start_cleavix()
            out = sb.drive("msgbox=" + ERROR_TITLE, "answer=%s|%d" % (ERROR_TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, ["Only one Cleavix running at a time please, exiting!"])
            self.assertEqual(second.wait(60), 0)
            self.assertIsNone(first.poll(), "the first copy was disturbed")
            # A silent second copy (a startup script, nobody to click) leaves at once without the
            # box, and writes no log of its own.
            for switch in ("/S", "/silent"):
                with self.subTest(switch):
                    second = sb.start_cleavix([switch, "/LOG=C:\\cleavix\\second.log"])
                    self.assertEqual(second.wait(20), 0, "the silent copy waited")
                    self.assertIsNone(sb.read_log("C:\\cleavix\\second.log"))
            self.assertIsNone(first.poll(), "the first copy was disturbed")
            # Cancel before Start ends the program and leaves no log.
            self.assertTrue(sb.drive("dialog=" + TITLE, "click=%s|%d" % (TITLE, IDCANCEL)).ok)
            self.assertEqual(first.wait(60), 0)
            self.assertIsNone(sb.read_log())
            # Once the first copy has ended, a new one starts.
            third = sb.start_cleavix()
            self.assertTrue(sb.drive("dialog=" + TITLE, "click=%s|%d" % (TITLE, IDCANCEL)).ok)
            self.assertEqual(third.wait(60), 0)

    def test_a_killed_copy_leaves_no_lock_and_a_taken_name_is_reported(self):
        with CleavixSandbox() as sb:
            first = sb.start_cleavix()
            self.assertTrue(sb.drive("dialog=" + TITLE).ok)
            first.kill()  # by its process id; it never reaches its exit
            first.wait()
            again = sb.start_cleavix()
            self.assertTrue(sb.drive("dialog=" + TITLE, "click=%s|%d" % (TITLE, IDCANCEL)).ok)
            self.assertEqual(again.wait(60), 0)

            squatter = sb.start("name_squatter.exe", ["TheCleavixSemaphore", "C:\\cleavix\\held.txt", "60"])
            ready = sb.host_path("C:\\cleavix\\held.txt")
            for _ in range(100):
                if os.path.exists(ready):
                    break
                time.sleep(0.1)
            blocked = sb.start_cleavix()
            out = sb.drive("msgbox=" + ERROR_TITLE, "answer=%s|%d" % (ERROR_TITLE, IDOK))
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, ["Couldn't create TheCleavixSemaphore, exiting!"])
            self.assertEqual(blocked.wait(60), 0)
            squatter.kill()
            squatter.wait()

    def test_start_on_a_clean_machine(self):
        with CleavixSandbox() as sb:
            app = sb.start_cleavix()
            out = sb.drive("dialog=" + TITLE, "text=%s|%d" % (TITLE, IDC_STATUS), "rect=" + TITLE)
            self.assertEqual(out.texts, [""], "the progress line is empty before the run")
            sb.screenshot(os.path.join(screenshot_dir(), "dialog.png"), out.values("rect")[0])

            out = sb.drive("click=%s|%d" % (TITLE, IDC_START), "msgbox=" + TITLE,
                           "text=%s|%d" % (TITLE, IDC_STATUS),
                           # Start again while the run shows its report: nothing new starts.
                           "click=%s|%d" % (TITLE, IDC_START), "sleep=1500", "msgbox=" + TITLE)
            self.assertTrue(out.ok, out.lines)
            self.assertEqual(out.texts, [NOT_FOUND + "\n", "Procedure completed.", NOT_FOUND + "\n"])
            self.assertEqual(sb.icon_kind(out.values("iconrect")[0]), "information")
            shutil.copy(sb.screenshot(os.path.join(sb.dir, "report.png")), os.path.join(screenshot_dir(), "report.png"))

            self.assertTrue(sb.drive("answer=%s|%d" % (TITLE, IDOK)).ok)
            self.assertEqual(app.wait(60), 0)
            self.assertEqual(sb.read_log(), NOT_FOUND + "\r\n")

    def test_about_box_from_the_button_and_the_system_menu(self):
        with CleavixSandbox() as sb:
            app = sb.start_cleavix()
            for opener in ("click=%s|%d" % (TITLE, IDC_ABOUT), "syscommand=%s|%d" % (TITLE, IDM_ABOUTBOX)):
                out = sb.drive("dialog=" + TITLE, opener, "wait=" + ABOUT_TITLE,
                               "text=%s|%d" % (ABOUT_TITLE, 0xFFFF), "enabled=" + TITLE,
                               "click=%s|%d" % (ABOUT_TITLE, IDOK), "gone=" + ABOUT_TITLE, "enabled=" + TITLE)
                self.assertTrue(out.ok, out.lines)
                self.assertEqual(out.texts, [TITLE])
                # The box is modal to the main dialog: no second box, no Start or Cancel meanwhile.
                self.assertEqual(out.values("enabled"), ["0", "1"])
            self.assertTrue(sb.drive("click=%s|%d" % (TITLE, IDCANCEL)).ok)
            self.assertEqual(app.wait(60), 0)


if __name__ == "__main__":
    unittest.main()
