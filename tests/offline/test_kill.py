"""cleavix-offline ended by SIGKILL during repairs and deletions, and what the next run makes of
what it left: every file repaired byte for byte with its mode, deleted when viral, as it was when
clean, and none of the run's private folders left (tests/support/sandbox/killtest.py). As root,
also as the files' unprivileged owner, whose read-only programs need their write bit for the
repair. bench/kill_bench.py runs many more kills. Environment as offline_fixture.py's."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("CLEAVIX_SOURCE") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support", "sandbox"))

import killtest  # noqa: E402
from offline_fixture import NOBODY, OFFLINE, REPAIRED, SAMPLE, VIRAL_DELETED, nobody_prefix  # noqa: E402

KILLS = 120  # per user; a run of the layout takes some 20 to 40 ms


class KillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="cleavix-kill-")
        os.chmod(cls.top, 0o755)
        cls.layout = killtest.Layout(SAMPLE, os.path.join(cls.top, "layout"))

    @classmethod
    def tearDownClass(cls):
        killtest.remove_tree(cls.top)

    def kills(self, user, prefix, uid):
        tally = killtest.Tally()
        killtest.offline_trials(OFFLINE, self.layout, os.path.join(self.top, "vol-" + user), KILLS,
                                random.Random(20), tally, prefix=prefix, uid=uid)
        report = "\n".join(tally.lines("as " + user))
        print(report)
        self.assertEqual(tally.bad(), 0, report)
        # The kills did meet runs in their midst, not only finished ones.
        self.assertGreater(tally.interrupted, KILLS // 3, report)

    def test_killed_as_root(self):
        self.kills("root", (), None)

    def test_killed_as_the_files_owner(self):
        prefix = nobody_prefix()
        if prefix is None:
            self.skipTest("needs root and setpriv to run as another user")
        self.kills("nobody", prefix, NOBODY)


class LeftBehindTest(unittest.TestCase):
    """What a deletion ended before it was done leaves beside the file: its private folder (a
    name .cleavix- and eight hexadecimal digits, mode 0700, ours), empty or with the file in it
    under its own name. The next run gives the file back, deals with it under that name and
    removes the folder; folders that are not its own it walks like any other."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="cleavix-left-")
        os.chmod(self.top, 0o755)
        self.vol = os.path.join(self.top, "vol")
        os.makedirs(os.path.join(self.vol, "Down"))

    def tearDown(self):
        killtest.remove_tree(self.top)

    def folder(self, name, mode=0o700, uid=None, files=()):
        path = os.path.join(self.vol, "Down", name)
        os.mkdir(path)
        for file_name, kind in files:
            target = os.path.join(path, file_name)
            if kind == "viral":
                subprocess.run([SAMPLE, "viral", target, "--size", "70000"], check=True, stdout=subprocess.DEVNULL)
            elif kind == "infected":
                clean = os.path.join(self.top, "clean.exe")
                subprocess.run([SAMPLE, "clean", clean, "--sections", "2"], check=True, stdout=subprocess.DEVNULL)
                subprocess.run([SAMPLE, "infect", clean, target], check=True, stdout=subprocess.DEVNULL)
            else:
                with open(target, "wb") as f:
                    f.write(kind)
        os.chmod(path, mode)
        if uid is not None:
            os.chown(path, uid, uid)
        return path

    def test_own_folders_are_finished_and_others_walked(self):
        self.folder(".cleavix-0a1b2c3d", files=[("tool.exe", "viral")])
        self.folder(".cleavix-00000000")
        self.folder(".cleavix-11111111", files=[("setup.exe", "infected")])
        # The name is taken again: the file stays in the folder, which the walk then enters.
        self.folder(".cleavix-22222222", files=[("taken.exe", "viral")])
        with open(os.path.join(self.vol, "Down", "taken.exe"), "wb") as f:
            f.write(b"a new file of the same name")
        # Not ours: another mode, another owner, another name.
        self.folder(".cleavix-33333333", mode=0o755, files=[("a.exe", "viral")])
        if os.geteuid() == 0:
            self.folder(".cleavix-44444444", uid=NOBODY, files=[("b.exe", "viral")])
        self.folder(".cleavix-5555555g", files=[("c.exe", b"kept")])

        dry = subprocess.run([OFFLINE, "--dry-run", self.vol], capture_output=True, text=True)
        self.assertTrue(os.path.exists(os.path.join(self.vol, "Down", ".cleavix-00000000")), dry.stdout)
        p = subprocess.run([OFFLINE, self.vol], capture_output=True, text=True)
        down = os.path.join(self.vol, "Down")
        lines = p.stdout.splitlines()
        self.assertIn(VIRAL_DELETED % os.path.join(down, "tool.exe"), lines)
        self.assertIn(REPAIRED % os.path.join(down, "setup.exe"), lines)
        self.assertIn(VIRAL_DELETED % os.path.join(down, ".cleavix-22222222", "taken.exe"), lines)
        self.assertIn(VIRAL_DELETED % os.path.join(down, ".cleavix-33333333", "a.exe"), lines)
        left = sorted(os.listdir(down))
        expected = [".cleavix-22222222", ".cleavix-33333333", ".cleavix-5555555g", "setup.exe", "taken.exe"]
        if os.geteuid() == 0:
            self.assertIn(VIRAL_DELETED % os.path.join(down, ".cleavix-44444444", "b.exe"), lines)
            expected.insert(2, ".cleavix-44444444")
        self.assertEqual(left, expected, p.stdout)
        self.assertEqual(os.listdir(os.path.join(down, ".cleavix-5555555g")), ["c.exe"])
        with open(os.path.join(down, "taken.exe"), "rb") as f:
            self.assertEqual(f.read(), b"a new file of the same name")


class MarkedModeTest(unittest.TestCase):
    """A repair gives a read-only program its owner's write bit (and the sticky bit, as a mark)
    only for its open; a run killed in between leaves both, and the next run repairs the
    program and gives it back its read-only mode. A clean file with the same bits is its
    owner's business and left as it is."""

    def test_marked_program_gets_its_mode_back(self):
        top = tempfile.mkdtemp(prefix="cleavix-mark-")
        try:
            os.chmod(top, 0o755)
            vol = os.path.join(top, "vol")
            os.mkdir(vol)
            clean = os.path.join(top, "clean.exe")
            subprocess.run([SAMPLE, "clean", clean, "--sections", "2"], check=True, stdout=subprocess.DEVNULL)
            marked, other = os.path.join(vol, "marked.exe"), os.path.join(vol, "other.exe")
            subprocess.run([SAMPLE, "infect", clean, marked], check=True, stdout=subprocess.DEVNULL)
            shutil.copy(clean, other)
            for path in (marked, other):
                os.chmod(path, 0o1644)
            prefix = nobody_prefix() or []
            if prefix:
                for path in (vol, marked, other):
                    os.chown(path, NOBODY, NOBODY)
            p = subprocess.run(prefix + [OFFLINE, vol], capture_output=True, text=True)
            self.assertIn(REPAIRED % marked, p.stdout.splitlines())
            with open(marked, "rb") as f, open(clean, "rb") as g:
                self.assertEqual(f.read(), g.read())
            self.assertEqual(os.stat(marked).st_mode & 0o7777, 0o444)
            self.assertEqual(os.stat(other).st_mode & 0o7777, 0o1644)
        finally:
            killtest.remove_tree(top)


if __name__ == "__main__":
    unittest.main()
