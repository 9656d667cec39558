"""The file walk with the real program: every outcome on a fixed drive with its log lines, counts,
bytes and attributes; which drive types are walked; the excluded path; Cancel and the progress
line through the dialog; paths past the buffers and folder links that lead back up."""

import os
import re
import shutil
import time
import unittest

import samples
from cleavix import CleavixSandbox, IDCANCEL, IDNO, IDOK, IDYES, IDC_STATUS, TITLE

REPAIRED = 'The file "%s" is infected with Quillmoth. The file is repaired.\r\n'
DELETED_UNREPAIRABLE = ('The file "%s" is infected with Quillmoth. The file is deleted since the tool '
                        'cannot repair this file.\r\n')
NEITHER = 'The file "%s" is infected with Quillmoth. The tool could neither repair nor delete this file.\r\n'
VIRAL_DELETED = 'The tool has deleted the viral file "%s".\r\n'
VIRAL_NOT_DELETED = 'The tool could not delete the viral file "%s".\r\n'
CANCELLED = "The scanning procedure was cancelled."

FILE_LINE = re.compile(r'^(The file "|The tool has deleted the viral file "|The tool could not delete the viral file ")')

READONLY, HIDDEN, SYSTEM = 0x1, 0x2, 0x4


def walk_lines(log):
    """The walk's own lines of a log, in order, each with its CR LF."""
    return [line + "\r\n" for line in log.split("\r\n") if FILE_LINE.match(line)]


def count(log, text):
    m = re.search(re.escape(text) + r" (\d+)", log)
    return int(m.group(1)) if m else None


def ctime(path):
    return os.stat(path).st_ctime_ns


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WalkSandbox(CleavixSandbox):
    def attributes(self, *args):
        """Runs file_attrs.exe: ARGS are Windows paths, or PATH=HEX to set; {path: bits or None}."""
        out = "C:\\cleavix\\attrs%d.txt" % time.monotonic_ns()
        rc, _ = self.run("file_attrs.exe", [out] + list(args), capture=False, timeout=60)
        result = {}
        with open(self.host_path(out)) as f:
            for line in f:
                path, _, value = line.rstrip("\n").partition("\t")
                result[path] = None if value == "-" else int(value, 16)
        os.unlink(self.host_path(out))
        return result

    def hold(self, *win_paths, seconds=300):
        """Starts hold_file.exe on WIN_PATHS and waits until it holds them; returns its process."""
        ready = "C:\\cleavix\\held%d.txt" % time.monotonic_ns()
        p = self.start("hold_file.exe", [ready, str(seconds)] + list(win_paths))
        deadline = time.time() + 60
        while not os.path.exists(self.host_path(ready)):
            if p.poll() is not None or time.time() > deadline:
                raise AssertionError("hold_file did not take the files")
            time.sleep(0.1)
        return p


def plant_viral_markers(root, folders):
    """A viral file in each folder (relative, backslashes); returns their Windows paths on D:."""
    paths = []
    for folder in folders:
        host = os.path.join(root, *[p for p in folder.split("\\") if p])
        os.makedirs(host, exist_ok=True)
        samples.make_viral(os.path.join(host, "marker.exe"))
        paths.append("D:\\" + (folder + "\\" if folder else "") + "marker.exe")
    return paths


def host_of(root, win_path):
    return os.path.join(root, *win_path[3:].split("\\"))


class FixedDriveOutcomes(unittest.TestCase):
    def test_every_outcome_with_its_line_count_bytes_and_attributes(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            orig = os.path.join(sb.dir, "originals")
            os.makedirs(orig)
            clean = samples.make_clean(os.path.join(orig, "program.exe"))
            for sub in ("small", "clean", "inf", "viral", "held"):
                os.makedirs(os.path.join(d, sub))
            for size in (0, 1, 65000):
                samples.make_small(os.path.join(d, "small", "s%d.bin" % size), size)
            samples.make_clean(os.path.join(d, "clean", "big.exe"))
            samples.make_clean(os.path.join(d, "clean", "ro.exe"))
            samples.make_clean(os.path.join(d, "clean", "hs.exe"))
            samples.make_small(os.path.join(d, "clean", "hs_small.txt"), 10)
            samples.make_infected(clean, os.path.join(d, "inf", "infected.exe"))
            samples.make_infected(clean, os.path.join(d, "inf", "ro_infected.exe"))
            samples.make_infected(clean, os.path.join(d, "inf", "hs_infected.exe"))
            samples.make_unrepairable(clean, os.path.join(d, "inf", "unrepairable.exe"))
            samples.make_viral(os.path.join(d, "viral", "viral.exe"))
            samples.make_viral(os.path.join(d, "viral", "ro_viral.exe"))
            samples.make_infected(clean, os.path.join(d, "held", "held_infected.exe"))
            samples.make_viral(os.path.join(d, "held", "held_both.exe"), samples.BOTH_SIZE)
            for name in ("clean/ro.exe", "inf/ro_infected.exe", "viral/ro_viral.exe"):
                samples.set_read_only(os.path.join(d, name))
            files_on_d = sum(len(f) for _, _, f in os.walk(d))

            sb.attributes("D:\\clean\\hs.exe=6", "D:\\clean\\hs_small.txt=6", "D:\\inf\\hs_infected.exe=6")
            clean_files = ["D:\\small\\s0.bin", "D:\\small\\s1.bin", "D:\\small\\s65000.bin", "D:\\clean\\big.exe",
                           "D:\\clean\\ro.exe", "D:\\clean\\hs.exe", "D:\\clean\\hs_small.txt"]
            before = sb.attributes(*clean_files)
            ctimes = {p: ctime(host_of(d, p)) for p in clean_files}
            holder = sb.hold("D:\\held\\held_infected.exe", "D:\\held\\held_both.exe")

            result = sb.run_silent(["/EXCLUDE=C:"])
            holder.kill()
            holder.wait()
            log = result.log
            self.assertIsNotNone(log)

            lines = walk_lines(log)
            expected = {
                REPAIRED % "D:\\inf\\infected.exe",
                REPAIRED % "D:\\inf\\ro_infected.exe",
                REPAIRED % "D:\\inf\\hs_infected.exe",
                DELETED_UNREPAIRABLE % "D:\\inf\\unrepairable.exe",
                VIRAL_DELETED % "D:\\viral\\viral.exe",
                VIRAL_DELETED % "D:\\viral\\ro_viral.exe",
                NEITHER % "D:\\held\\held_infected.exe",
                NEITHER % "D:\\held\\held_both.exe",
                VIRAL_NOT_DELETED % "D:\\held\\held_both.exe",
            }
            self.assertEqual(sorted(lines), sorted(expected))
            # The file that is infected, viral and held gets its two lines in this order.
            i = lines.index(NEITHER % "D:\\held\\held_both.exe")
            self.assertEqual(lines[i + 1], VIRAL_NOT_DELETED % "D:\\held\\held_both.exe")
            # Each line is followed by the empty line the log adds.
            self.assertIn(REPAIRED % "D:\\inf\\infected.exe" + "\r\n", log)

            self.assertEqual(count(log, "The total number of the scanned files:"), files_on_d)
            self.assertEqual(count(log, "The number of repaired files:"), 3)
            self.assertEqual(count(log, "The number of deleted files:"), 3)
            self.assertIn("The tool could not delete 3 Quillmoth files from your PC.", log)

            # Repaired files equal the original and get their attributes back.
            for name in ("infected.exe", "ro_infected.exe", "hs_infected.exe"):
                self.assertEqual(read(os.path.join(d, "inf", name)), read(clean), name)
            after = sb.attributes("D:\\inf\\infected.exe", "D:\\inf\\ro_infected.exe", "D:\\inf\\hs_infected.exe",
                                  "D:\\held\\held_infected.exe", "D:\\held\\held_both.exe",
                                  "D:\\inf\\unrepairable.exe", "D:\\viral\\viral.exe", "D:\\viral\\ro_viral.exe")
            self.assertEqual(after["D:\\inf\\infected.exe"] & (READONLY | HIDDEN | SYSTEM), 0)
            self.assertEqual(after["D:\\inf\\ro_infected.exe"] & (READONLY | HIDDEN | SYSTEM), READONLY)
            self.assertEqual(after["D:\\inf\\hs_infected.exe"] & (READONLY | HIDDEN | SYSTEM), HIDDEN | SYSTEM)
            for gone in ("D:\\inf\\unrepairable.exe", "D:\\viral\\viral.exe", "D:\\viral\\ro_viral.exe"):
                self.assertIsNone(after[gone], gone)
            # Held files are still there, unchanged.
            self.assertIsNotNone(after["D:\\held\\held_infected.exe"])
            self.assertIsNotNone(after["D:\\held\\held_both.exe"])
            self.assertEqual(os.path.getsize(os.path.join(d, "held", "held_infected.exe")), 73000)

            # Clean files: attributes as they were, and their metadata never written.
            self.assertEqual(sb.attributes(*clean_files), before)
            for p in clean_files:
                self.assertEqual(ctime(host_of(d, p)), ctimes[p], p)


class DriveTypes(unittest.TestCase):
    def test_network_only_with_mapped_and_cdrom_never(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            e = sb.add_drive("e", "network")
            f = sb.add_drive("f", "cdrom")
            for root in (d, e, f):
                samples.make_viral(os.path.join(root, "marker.exe"))

            log = sb.run_silent(["/EXCLUDE=C:"]).log
            self.assertEqual(walk_lines(log), [VIRAL_DELETED % "D:\\marker.exe"])
            self.assertTrue(os.path.exists(os.path.join(e, "marker.exe")))

            samples.make_viral(os.path.join(d, "marker.exe"))
            log = sb.run_silent(["/EXCLUDE=C:", "/MAPPED"]).log
            self.assertEqual(sorted(walk_lines(log)),
                             sorted([VIRAL_DELETED % "D:\\marker.exe", VIRAL_DELETED % "E:\\marker.exe"]))
            self.assertTrue(os.path.exists(os.path.join(f, "marker.exe")))


class ExcludedPath(unittest.TestCase):
    FOLDERS = ["", "Temp", "Temp\\Sub", "Temporary", "Other", "Other\\Temp"]

    def run_excluding(self, switch):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            markers = plant_viral_markers(d, self.FOLDERS)
            log = sb.run_silent([switch]).log
            deleted = sorted(p for p in markers if not os.path.exists(host_of(d, p)))
            self.assertEqual(sorted(walk_lines(log)), sorted(VIRAL_DELETED % p for p in deleted))
            return deleted, log

    def test_excluded_prefixes(self):
        rows = [
            ("/EXCLUDE=D:\\Temp", ["D:\\Other\\Temp\\marker.exe", "D:\\Other\\marker.exe", "D:\\marker.exe"]),
            ("/EXCLUDE=d:\\temp", ["D:\\Other\\Temp\\marker.exe", "D:\\Other\\marker.exe", "D:\\marker.exe"]),
            ("/EXCLUDE=D:\\", ["D:\\marker.exe"]),
        ]
        for switch, deleted in rows:
            with self.subTest(switch=switch):
                self.assertEqual(self.run_excluding(switch)[0], deleted)

    def test_empty_excluded_path_scans_nothing(self):
        deleted, log = self.run_excluding("/EXCLUDE=")
        self.assertEqual(deleted, [])
        self.assertIn("Quillmoth has not been found on your computer.", log)


def plant_wide_tree(root, folders, files_per_folder, name="f%05d.txt"):
    """FOLDERS folders of FILES_PER_FOLDER small files each, under ROOT\\Tree."""
    n = 0
    for i in range(folders):
        folder = os.path.join(root, "Tree", "Branch%03d" % i)
        os.makedirs(folder)
        for _ in range(files_per_folder):
            with open(os.path.join(folder, name % n), "wb") as f:
                f.write(b"x" * 10)
            n += 1
    return n


class CancelAndProgressLine(unittest.TestCase):
    def test_cancel_answered_no_changes_nothing(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            plant_wide_tree(d, 20, 200)
            markers = plant_viral_markers(d, ["Tree\\Branch%03d" % i for i in range(0, 20, 4)])
            app = sb.start_cleavix(["/START", "/EXCLUDE=C:"])
            out = sb.drive("dialog=" + TITLE, "sleep=500", "click=%s|%d" % (TITLE, IDCANCEL),
                           "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDNO), "sleep=300", "timeout=240",
                           "text=%s|%d" % (TITLE, IDC_STATUS), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDOK),
                           timeout=300)
            self.assertTrue(out.ok, out.lines)
            app.wait(60)
            question, _, report = out.texts
            self.assertIn("Are you sure you want to cancel the scanning procedure?", question)
            self.assertNotIn("cancelled", report)
            log = sb.read_log()
            self.assertNotIn(CANCELLED, log)
            self.assertEqual(sorted(walk_lines(log)), sorted(VIRAL_DELETED % p for p in markers))
            self.assertEqual(count(log, "The total number of the scanned files:"), 20 * 200 + len(markers))

    def test_cancel_answered_yes_stops_after_the_current_entry(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            plant_wide_tree(d, 100, 300)
            markers = plant_viral_markers(d, ["Tree\\Branch%03d" % i for i in range(100)])
            app = sb.start_cleavix(["/START", "/EXCLUDE=C:"])
            # Wait until the walk has deleted something, so the report shows the counts.
            deadline = time.time() + 120
            while all(os.path.exists(host_of(d, p)) for p in markers) and time.time() < deadline:
                time.sleep(0.2)
            out = sb.drive("click=%s|%d" % (TITLE, IDCANCEL), "msgbox=" + TITLE, "answer=%s|%d" % (TITLE, IDYES),
                           "sleep=500", "msgbox=" + TITLE, "text=%s|%d" % (TITLE, IDC_STATUS), timeout=180)
            self.assertTrue(out.ok, out.lines)
            # Found and cancelled: the report of a removal (its icon is the closing report's business).
            self.assertTrue(sb.drive("answer=%s|%d" % (TITLE, IDOK)).ok)
            app.wait(60)
            question, report, status = out.texts
            self.assertIn("Are you sure", question)
            self.assertEqual(status, "Procedure completed.")
            log = sb.read_log()
            self.assertEqual(log.count(CANCELLED), 1)
            # Nothing of the walk is logged after the cancel line, and the walk did stop early.
            walk_part, _, after = log.partition(CANCELLED)
            self.assertEqual(walk_lines(after), [])
            deleted = [p for p in markers if not os.path.exists(host_of(d, p))]
            self.assertGreater(len(deleted), 0)
            self.assertLess(len(deleted), len(markers))
            self.assertEqual(sorted(walk_lines(walk_part)), sorted(VIRAL_DELETED % p for p in deleted))
            self.assertEqual(count(log, "The number of deleted files:"), len(deleted))
            self.assertLess(count(log, "The total number of the scanned files:"), 100 * 300 + len(markers))
            # What it saw is gone, but it did not see everything: no claim of a clean machine.
            self.assertNotIn("successfully removed", report)
            self.assertIn("Quillmoth was found and removed from the files scanned, but the scan\n"
                          "was cancelled before it finished. The virus may still be present on the machine.\n",
                          report)
            self.assertIn("The number of deleted files: %d" % len(deleted), report)

    def test_progress_line_shortens_a_long_path_in_its_middle(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            long_folder = os.path.join(d, "A_rather_long_folder_name_for_the_progress_line" * 3)
            os.makedirs(long_folder)
            for i in range(20000):
                with open(os.path.join(long_folder, "document_%05d_whole.txt" % i), "wb") as f:
                    f.write(b"x")
            app = sb.start_cleavix(["/START", "/EXCLUDE=C:"])
            out = sb.drive("dialog=" + TITLE, "sleep=1500", "text=%s|%d" % (TITLE, IDC_STATUS), timeout=120)
            png = sb.screenshot(os.path.join(sb.dir, "progress.png"))
            keep = os.environ.get("CLEAVIX_SCREENSHOTS")
            if keep:
                shutil.copy(png, os.path.join(keep, "walk-progress.png"))
            sb.drive("click=%s|%d" % (TITLE, IDCANCEL), "answer=%s|%d" % (TITLE, IDYES), "sleep=500",
                     "answer=%s|%d" % (TITLE, IDOK), timeout=120)
            app.wait(60)
            self.assertTrue(out.ok, out.lines)
            status = out.texts[0]
            self.assertTrue(status.startswith("D:\\"), status)
            self.assertIn("...", status)
            self.assertRegex(status, r"\\document_\d{5}_whole\.txt$")
            self.assertLess(len(status), 150)
            self.assertGreater(os.path.getsize(png), 1000)


class PathLimitsAndLinks(unittest.TestCase):
    def test_long_paths_are_reached_by_short_names_and_link_cycles_end(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            # D:\Deep\ then 50-character folders: the marker at folder length 254 has a path of 260
            # characters, the one whose folder is 260 long a search pattern that would not fit.
            # Both are reached through the short names of the folders above them.
            seg = "s" * 49
            near = "D:\\Deep"
            while len(near) + 1 + len(seg) <= 254:
                near += "\\" + seg
            near += "\\" + "n" * (254 - len(near) - 1)
            far = near + "\\" + "f" * 5
            self.assertEqual((len(near), len(far)), (254, 260))
            for folder in (near, far):
                os.makedirs(host_of(d, folder + "\\x"), exist_ok=True)
                samples.make_viral(host_of(d, folder + "\\v.exe"))
            # A folder with links back to itself and to the root.
            loop = os.path.join(d, "Loop")
            os.makedirs(os.path.join(loop, "Inner"))
            samples.make_viral(os.path.join(loop, "Inner", "v.exe"))
            os.symlink("..", os.path.join(loop, "Inner", "up"))
            os.symlink("../..", os.path.join(loop, "Inner", "root"))
            os.symlink(".", os.path.join(loop, "self"))

            start = time.time()
            log = sb.run_silent(["/EXCLUDE=C:"], timeout=240).log
            self.assertLess(time.time() - start, 120)
            lines = walk_lines(log)
            self.assertIn(VIRAL_DELETED % "D:\\Loop\\Inner\\v.exe", lines)
            deep = sorted(l for l in lines if "Loop" not in l)
            self.assertEqual(len(deep), 2, lines)
            self.assertRegex(deep[0], r'^The tool has deleted the viral file "D:\\Deep(\\[A-Z]{4}~[A-Z0-9]{3}){5}'
                                      r'\\fffff\\v\.exe"')
            self.assertRegex(deep[1], r'^The tool has deleted the viral file "D:\\Deep(\\[A-Z]{4}~[A-Z0-9]{3}){5}'
                                      r'\\v\.exe"')
            for folder in (near, far):
                self.assertFalse(os.path.exists(host_of(d, folder + "\\v.exe")))
            self.assertEqual(count(log, "The total number of the scanned files:"), 3)


if __name__ == "__main__":
    unittest.main()
