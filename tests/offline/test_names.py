"""How cleavix-offline shows and matches names: escaped control bytes, raw bytes and layout
characters, '\\' in a Linux name, and paths longer than the Windows program's buffers."""

import os
import unittest

from offline_fixture import (DRY, Fixture, REPAIRED, VIRAL_DELETED, run, sample)


class NamesTest(unittest.TestCase):
    """Control bytes, raw bytes and layout-steering characters are shown escaped, each name its
    own way; a Linux name holding '\\' is not taken for two Windows folders, by the log or by
    --exclude."""

    def test_names_are_shown_escaped_and_excluded_by_their_real_names(self):
        fx = Fixture()
        try:
            names = {
                b"a\x01b.exe": "a?01b.exe",
                b"a?b.exe": "a?3Fb.exe",
                b"c\xc2\x9b2J.exe": "c?C2?9B2J.exe",
                b"d\x9b.exe": "d?9B.exe",
                b"e\xe2\x80\xaeexe.txt": "e?E2?80?AEexe.txt",
                b"\xc3\xa9t\xc3\xa9.exe": "\u00e9t\u00e9.exe",
            }
            vol = os.fsencode(fx.vol)
            for raw in names:
                sample("viral", os.fsdecode(vol + b"/" + raw), "--size", 70000)
            fx.put("Windows/System32/a.exe", "viral")
            os.makedirs(fx.path("Windows\\System32"))
            sample("viral", fx.path("Windows\\System32") + "/a.exe", "--size", 70000)
            code, out, err = run(["--dry-run", "--as", "C:", fx.vol])
            self.assertEqual((code, err), (1, ""))
            lines = sorted(l for l in out.splitlines() if l.startswith("The tool would"))
            expected = sorted(DRY[VIRAL_DELETED] % ("C:\\" + shown) for shown in names.values())
            expected += [DRY[VIRAL_DELETED] % "C:\\Windows\\System32\\a.exe",
                         DRY[VIRAL_DELETED] % "C:\\Windows?5CSystem32\\a.exe"]
            self.assertEqual(lines, sorted(expected))
            for c in out:
                self.assertTrue(c in "\n" or (c.isprintable() and c not in "\u202e\u009b"), repr(c))
            code, out, err = run(["--dry-run", "--as", "C:", "--exclude", "c:\\windows\\system32", fx.vol])
            self.assertIn(DRY[VIRAL_DELETED] % "C:\\Windows?5CSystem32\\a.exe", out)
            self.assertNotIn(DRY[VIRAL_DELETED] % "C:\\Windows\\System32\\a.exe", out)
        finally:
            fx.close()


class LongPathTest(unittest.TestCase):
    """Shown paths longer than the Windows program's buffers are walked: a cache folder under a
    long mount path, a folder path of CJK characters and a folder name of 255 bytes."""

    def test_long_paths_are_walked(self):
        fx = Fixture()
        try:
            mount = os.path.join(fx.top, *(["m" * 60] * 5))  # a 300-byte mount path
            vol = os.path.join(mount, "vol")
            cache = "Users/u/AppData/Local/Microsoft/Windows/INetCache/IE/X1/a.exe"
            cjk = "/".join(["\u6587\u4ef6\u5939" * 8] * 4 + ["\u6587"]) + "/b.exe"  # 97 characters
            named = "n" * 255 + "/c.exe"
            os.makedirs(vol)
            for rel in (cache, cjk, named):
                path = os.path.join(vol, rel)
                os.makedirs(os.path.dirname(path))
                sample("clean", path + ".orig", "--size", 80000)
                sample("infect", path + ".orig", path)
                os.unlink(path + ".orig")
            for args in (["--as", "C:"], []):
                with self.subTest(args=args):
                    code, out, err = run(args + ["--dry-run", vol])
                    self.assertEqual((code, err), (1, ""))
                    self.assertIn("would be repaired: 3", out)
            code, out, err = run([vol])
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % (vol + "/" + named), out)
        finally:
            fx.close()


if __name__ == "__main__":
    unittest.main()
