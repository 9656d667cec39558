"""What the walk reaches and what it leaves alone, with the real program: names outside the code
page, names the narrow functions cannot open as listed, paths past 260 characters, a drive seen
twice, and deletions the file system did not carry out. Every other file stays as it was."""

import os
import re
import subprocess
import unittest

import samples
from test_walk import VIRAL_DELETED, VIRAL_NOT_DELETED, REPAIRED, NEITHER, WalkSandbox, count, read, walk_lines

UNREACHED = re.compile(r'^The tool could not reach "(.*)", so it was not scanned\.\r?$', re.M)
SHORT_COMPONENT = re.compile(r"^[A-Z0-9_~!#$%&'()@^`{}-]{1,8}(\.[A-Z0-9_~!#$%&'()@^`{}-]{1,3})?$")


def snapshot(root, skip=()):
    """{relative path: (bytes, mode)} of every file under ROOT but SKIP."""
    out = {}
    for dirpath, _, files in os.walk(root):
        for f in files:
            p = os.path.join(dirpath, f)
            rel = os.path.relpath(p, root)
            if rel not in skip:
                out[rel] = (read(p), os.stat(p).st_mode)
    return out


def logged_paths(log):
    return [re.search(r'"(.*)"', line).group(1) for line in walk_lines(log)]


class NamesAndPaths(unittest.TestCase):
    def test_entries_are_reached_by_short_names_and_the_rest_is_said(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            orig = os.path.join(sb.dir, "originals")
            os.makedirs(orig)
            clean = samples.make_clean(os.path.join(orig, "program.exe"))
            # Reached through their short names: outside the code page, best-fit, trailing dot,
            # characters the narrow functions read as wildcards or quotes.
            os.makedirs(os.path.join(d, "папка"))
            samples.make_infected(clean, os.path.join(d, "папка", "inf.exe"))
            samples.make_viral(os.path.join(d, "папка", "v.exe"))
            samples.make_viral(os.path.join(d, "Ω.exe"))
            samples.make_viral(os.path.join(d, "twin.exe."))
            samples.make_clean(os.path.join(d, "twin.exe"))   # the file "twin.exe." would open as
            samples.make_clean(os.path.join(d, "O.exe"))      # the file "Ω.exe" would open as
            samples.make_viral(os.path.join(d, "a*b.exe"))
            samples.make_viral(os.path.join(d, 'q"u.exe'))
            # Past 260 characters: a folder of 254 and a file whose path is 280 long, and a folder
            # whose search pattern would not fit.
            near = os.path.join(d, "Deep", *(["s" * 49] * 4), "n" * 46)
            os.makedirs(near)
            self.assertEqual(len("D:\\Deep\\" + "\\".join(["s" * 49] * 4 + ["n" * 46])), 254)
            samples.make_viral(os.path.join(near, "l" * 21 + ".exe"))
            os.makedirs(os.path.join(near, "far"))
            samples.make_viral(os.path.join(near, "far", "v.exe"))
            # No name the narrow functions open: a device name and a short name with a colon.
            samples.make_viral(os.path.join(d, "nul.exe"))
            samples.make_viral(os.path.join(d, "c:o.exe"))
            samples.make_clean(os.path.join(d, "c"))
            untouched = ["nul.exe", "c:o.exe"]
            before = snapshot(d, skip={"папка/inf.exe", "папка/v.exe", "Ω.exe", "twin.exe.", "a*b.exe", 'q"u.exe',
                                       os.path.relpath(os.path.join(near, "l" * 21 + ".exe"), d),
                                       os.path.relpath(os.path.join(near, "far", "v.exe"), d)})

            log = sb.run_silent(["/EXCLUDE=C:"], timeout=240).log
            paths = logged_paths(log)
            lines = walk_lines(log)
            # Each reached file is named in the log by a path that opens it: short components
            # where the listed name could not open, and never past 259 characters.
            self.assertEqual(len(lines), 8, lines)
            for p in paths:
                self.assertTrue(p.startswith("D:\\"), p)
                self.assertLess(len(p), 260, p)
                for part in p[3:].split("\\"):
                    self.assertTrue(re.fullmatch(r"[A-Za-z0-9._~ -]+", part), p)
            repaired = [p for p in paths if REPAIRED % p in lines]
            self.assertEqual(len(repaired), 1)
            self.assertRegex(repaired[0], r"^D:\\[^\\]*~[^\\]*\\inf\.exe$")
            self.assertEqual(read(os.path.join(d, "папка", "inf.exe")), read(clean))
            for gone in ("папка/v.exe", "Ω.exe", "twin.exe.", "a*b.exe", 'q"u.exe'):
                self.assertFalse(os.path.exists(os.path.join(d, gone)), gone)
            self.assertFalse(os.path.exists(os.path.join(near, "l" * 21 + ".exe")))
            self.assertFalse(os.path.exists(os.path.join(near, "far", "v.exe")))
            # The entries no name leads to are said, and left as they were.
            unreached = sorted(UNREACHED.findall(log))
            self.assertEqual(unreached, ["D:\\c:o.exe", "D:\\nul.exe"])
            # Every other file: bytes and mode as before (the twins were never taken for them).
            self.assertEqual(snapshot(d, skip={"папка/inf.exe"}), before)
            # Everything found is gone, but two entries went unscanned: no success headline.
            self.assertNotIn("successfully removed", log)
            self.assertIn("Quillmoth was found and removed from the files scanned, but the tool\r\n"
                          "could not reach some files or folders (see the log).", log)


class SameFolderTwice(unittest.TestCase):
    def test_a_drive_the_system_names_a_volume_of_its_own_is_walked(self):
        # Wine names each drive letter a volume of its own (a volume GUID path each), even two
        # letters for one folder: the walk takes the system's word, as it must for a cloned disk
        # (one serial, one root index, two volumes), so E: is walked too, and what D: removed is
        # not found again.
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            sb.add_drive("e", "hd", path=d)
            samples.make_viral(os.path.join(d, "v.exe"))
            for i in range(5):
                samples.make_small(os.path.join(d, "f%d.txt" % i), 10)
            log = sb.run_silent(["/EXCLUDE=C:"]).log
            self.assertEqual(walk_lines(log), [VIRAL_DELETED % "D:\\v.exe"])
            self.assertEqual(count(log, "The total number of the scanned files:"), 11)
            self.assertNotIn("already scanned", log)


def set_immutable(path, on):
    r = subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True)
    return r.returncode == 0


class DeletionsThatDidNotHappen(unittest.TestCase):
    def test_a_file_the_system_would_not_remove_counts_as_not_deleted(self):
        with WalkSandbox() as sb:
            d = sb.add_drive("d", "hd")
            orig = os.path.join(sb.dir, "originals")
            os.makedirs(orig)
            clean = samples.make_clean(os.path.join(orig, "program.exe"))
            viral = samples.make_viral(os.path.join(d, "stuck_viral.exe"))
            unrepairable = samples.make_unrepairable(clean, os.path.join(d, "stuck_inf.exe"))
            if not set_immutable(viral, True):
                self.skipTest("chattr +i needs root and a file system that keeps the flag")
            try:
                self.assertTrue(set_immutable(unrepairable, True))
                wanted = {p: read(p) for p in (viral, unrepairable)}
                log = sb.run_silent(["/EXCLUDE=C:"]).log
            finally:
                set_immutable(viral, False)
                set_immutable(unrepairable, False)
            self.assertEqual(sorted(walk_lines(log)), sorted([VIRAL_NOT_DELETED % "D:\\stuck_viral.exe",
                                                              NEITHER % "D:\\stuck_inf.exe"]))
            self.assertEqual(count(log, "The number of deleted files:"), 0)
            self.assertIn("The tool could not delete 2 Quillmoth files from your PC.", log)
            for p, data in wanted.items():
                self.assertEqual(read(p), data)


if __name__ == "__main__":
    unittest.main()
