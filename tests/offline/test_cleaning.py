"""cleavix-offline's repairs and deletions: a volume with every kind of file cleaned for real and
in a dry run, files it must leave, the dry run's prediction of the real run, repairs that never
turn into deletions, and which files it opens."""

import fcntl
import os
import resource
import shutil
import stat
import subprocess
import unittest

from offline_fixture import (CRLF, DELETED_UNREPAIRABLE, DRY, Fixture, NEITHER, NOBODY, OFFLINE, REPAIRED,
                             VIRAL_DELETED, VIRAL_NOT_DELETED, chattr, chown_tree, enforcing_prefix,
                             file_lines, lease, let_go, nobody_prefix, report_dry, report_left,
                             report_removed, run, sample, sanitized, snapshot, users)


class OfflineCleaningTest(unittest.TestCase):
    """One volume with every kind of file, cleaned for real and in a dry run."""

    def setUp(self):
        self.prefix = enforcing_prefix()
        if self.prefix is None:
            self.skipTest("running as root without setpriv: file permissions cannot bind the program")
        self.fx = Fixture()
        fx = self.fx
        fx.put("small.txt", "small")
        fx.put("Windows/clean.exe", "clean")
        self.originals = {
            "Program Files/App/app.exe": fx.put("Program Files/App/app.exe", "infected"),
            "Program Files/App/readonly.exe": fx.put("Program Files/App/readonly.exe", "infected", mode=0o444),
            # An infected program with four sections ends with one.
            "Windows/one.exe": fx.put("Windows/one.exe", "infected", sections=1),
        }
        fx.put("Temp/viral.exe", "viral", mode=0o400)
        fx.put("Temp/unrepairable.exe", "unrepairable")
        # Outside the volume: an infected-shaped file, reached only through links on the volume.
        outside_file = os.path.join(fx.outside, "outside.exe")
        sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
        sample("infect", os.path.join(fx.outside, "c.exe"), outside_file)
        os.symlink(outside_file, fx.path("link.exe"))
        os.symlink(fx.outside, fx.path("Windows/outside-folder"))
        os.symlink("..", fx.path("Temp/loop"))
        os.symlink("loop2", fx.path("Temp/loop2"))
        self.before = snapshot(fx.top)
        self.log = os.path.join(fx.top, "cleavix.log")

    def tearDown(self):
        self.fx.close()

    def expected_lines(self, words, show):
        return sorted([
            words[REPAIRED] % show("Program Files/App/app.exe"),
            words[REPAIRED] % show("Program Files/App/readonly.exe"),
            words[REPAIRED] % show("Windows/one.exe"),
            words[VIRAL_DELETED] % show("Temp/viral.exe"),
            words[DELETED_UNREPAIRABLE] % show("Temp/unrepairable.exe"),
        ])

    def test_clean_a_volume_as_drive_c(self):
        code, out, err = run(["--as", "C:", "--log", self.log, self.fx.vol], self.prefix)
        self.assertEqual((code, err), (1, ""))
        with open(self.log, "rb") as f:
            log = f.read().decode()
        # Seven files scanned: the small and clean ones, three repaired, one viral and one
        # unrepairable; links are neither followed nor counted.
        report = report_removed(scanned=7, deleted=2, repaired=3)
        lines = file_lines(log, report)
        show = lambda rel: "C:\\" + rel.replace("/", "\\")
        identity = {k: k for k in DRY}
        self.assertEqual(sorted(lines), self.expected_lines(identity, show))
        self.assertEqual(out, log.replace(CRLF, "\n"))

        after = snapshot(self.fx.top)
        expected = dict(self.before)
        for rel, original in self.originals.items():
            mode = self.before[self.fx.path(rel)][0]
            expected[self.fx.path(rel)] = (mode, original)  # byte for byte, mode back
        for rel in ("Temp/viral.exe", "Temp/unrepairable.exe"):
            del expected[self.fx.path(rel)]
        del after[self.log]
        self.assertEqual(sorted(after), sorted(expected))
        for path in expected:
            self.assertEqual(after[path], expected[path], path)

    def test_dry_run_changes_nothing_and_says_what_it_would_do(self):
        code, out, err = run(["--dry-run", "--log", self.log, self.fx.vol], self.prefix)
        self.assertEqual((code, err), (1, ""))
        with open(self.log, "rb") as f:
            log = f.read().decode()
        lines = file_lines(log, report_dry(scanned=7, deleted=2, repaired=3, left=0))
        # Without --as the log shows Linux paths.
        show = lambda rel: self.fx.vol + "/" + rel
        self.assertEqual(sorted(lines), self.expected_lines(DRY, show))
        after = snapshot(self.fx.top)
        del after[self.log]
        self.assertEqual(after, self.before)

    def test_excluded_folder_is_skipped_whatever_its_case(self):
        code, out, _ = run(["--quiet", "--as", "C:", "--exclude", "c:\\temp", "--exclude", "C:\\Windows",
                            self.fx.vol], self.prefix)
        self.assertEqual((code, out), (1, ""))
        after = snapshot(self.fx.top)
        for rel in ("Temp/viral.exe", "Temp/unrepairable.exe", "Windows/one.exe"):
            self.assertEqual(after[self.fx.path(rel)], self.before[self.fx.path(rel)], rel)
        self.assertEqual(after[self.fx.path("Program Files/App/app.exe")][1],
                         self.originals["Program Files/App/app.exe"])


class SomethingLeftTest(unittest.TestCase):
    """Files in a folder that does not let them be deleted: they are left, logged and counted,
    and the status says so; a dry run predicts the same."""

    def setUp(self):
        self.prefix = enforcing_prefix()
        if self.prefix is None:
            self.skipTest("running as root without setpriv: file permissions cannot bind the program")
        self.fx = Fixture()
        self.fx.put("Locked/unrepairable.exe", "unrepairable")
        self.fx.put("Locked/viral.exe", "viral")
        os.chmod(self.fx.path("Locked"), 0o555)
        self.before = snapshot(self.fx.top)

    def tearDown(self):
        self.fx.close()

    def test_left_files(self):
        for dry in (False, True):
            with self.subTest(dry=dry):
                args = (["--dry-run"] if dry else []) + ["--as", "D:", self.fx.vol]
                code, out, err = run(args, self.prefix)
                self.assertEqual((code, err), (2, ""))
                words = DRY if dry else {k: k for k in DRY}
                report = (report_dry(2, 0, 0, 2) if dry else report_left(2, 0, 0, 2)).replace(CRLF, "\n")
                lines = file_lines(out.replace("\n", CRLF), report.replace("\n", CRLF))
                self.assertEqual(sorted(lines), sorted([words[NEITHER] % "D:\\Locked\\unrepairable.exe",
                                                        words[VIRAL_NOT_DELETED] % "D:\\Locked\\viral.exe"]))
                self.assertEqual(snapshot(self.fx.top), self.before)


def lines_and_counts(out):
    """The walk's lines in order (each names its file in quotes), and the report's counts of
    files scanned, deleted and repaired."""
    lines = [l for l in out.splitlines() if '"' in l]
    counts = [int(l.rsplit(": ", 1)[1]) for l in out.splitlines()
              if l.startswith("The total number") or l.startswith("The number of deleted")
              or l.startswith("The number of repaired") or l.startswith("The number of files that would be ")
              and "neither" not in l]
    return lines, counts


def as_real(line):
    for real, dry in DRY.items():
        dhead, dtail = dry.split("%s", 1)
        rhead, rtail = real.split("%s", 1)
        if line.startswith(dhead) and line.endswith(dtail):
            return rhead + line[len(dhead):len(line) - len(dtail)] + rtail
    return line


class DryRunTruthTest(unittest.TestCase):
    """The same volume through --dry-run and then a real run gives the same lines and counts:
    immutable and append-only files, a sticky folder, hard links, a ROOT given twice and one
    inside another. No examined file's access time changes."""

    OLD = 1000000000

    def build(self, uid):
        fx = Fixture()
        fx.put("Hard/a.exe", "infected")
        os.link(fx.path("Hard/a.exe"), fx.path("Hard/b.exe"))
        fx.put("Hard/v.exe", "viral")
        os.link(fx.path("Hard/v.exe"), fx.path("Hard/w.exe"))
        fx.put("Sub/inner.exe", "infected")
        fx.put("Sub/viral.exe", "viral")
        fx.put("Sticky/theirs.exe", "viral")
        fx.put("Sticky/infected.exe", "infected", mode=0o666)
        chown_tree(fx.vol, uid)
        for folder, _, files in os.walk(fx.vol):
            for name in files:
                os.utime(os.path.join(folder, name), (self.OLD, self.OLD), follow_symlinks=False)
        os.chown(fx.path("Sticky/theirs.exe"), 0, 0)
        os.chown(fx.path("Sticky/infected.exe"), 0, 0)
        os.chown(fx.path("Sticky"), 0, 0)
        os.chmod(fx.path("Sticky"), 0o1777)
        self.locked = os.geteuid() == 0
        if self.locked:
            fx.put("Locked/immutable.exe", "infected")
            fx.put("Locked/append.exe", "viral")
            fx.put("LockedDir/viral.exe", "viral")
            chown_tree(fx.path("Locked"), uid)
            chown_tree(fx.path("LockedDir"), uid)
            for rel in ("Locked/immutable.exe", "Locked/append.exe", "LockedDir/viral.exe"):
                os.utime(fx.path(rel), (self.OLD, self.OLD))
            self.locked = (chattr("+i", fx.path("Locked/immutable.exe")) and chattr("+a", fx.path("Locked/append.exe"))
                           and chattr("+i", fx.path("LockedDir")))
            if not self.locked:
                print("DryRunTruthTest: chattr does not work here; immutable files are not tested")
        return fx

    def test_dry_run_predicts_the_real_run(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                results = []
                for dry in (True, False):
                    fx = self.build(uid)
                    try:
                        old = self.OLD
                        args = (["--dry-run"] if dry else []) + ["--as", "C:", fx.vol, fx.vol, fx.path("Sub")]
                        code, out, err = run(args, prefix)
                        self.assertEqual(err, "")
                        lines, counts = lines_and_counts(out)
                        results.append((code, [as_real(l) for l in lines], counts))
                        if dry:
                            for folder, _, files in os.walk(fx.vol):
                                for name in files:
                                    st = os.stat(os.path.join(folder, name), follow_symlinks=False)
                                    # O_NOATIME is allowed on one's own files (or with CAP_FOWNER).
                                    if st.st_size > 65000 and (st.st_uid == uid or who == "root"):
                                        self.assertEqual(st.st_atime, old, name)
                    finally:
                        fx.close()
                self.assertEqual(results[0], results[1])
                code, lines, counts = results[1]
                self.assertEqual(code, 2)
                # One repair for the two links of a.exe; the viral file's two names deleted.
                self.assertEqual(sum(REPAIRED % "C:\\Hard\\a.exe" == l or REPAIRED % "C:\\Hard\\b.exe" == l
                                     for l in lines), 1, lines)
                self.assertIn(VIRAL_DELETED % "C:\\Hard\\v.exe", lines)
                self.assertIn(VIRAL_DELETED % "C:\\Hard\\w.exe", lines)
                self.assertIn(REPAIRED % "C:\\Sub\\inner.exe", lines)
                self.assertEqual(len([l for l in lines if "inner.exe" in l]), 1, lines)
                sticky = VIRAL_NOT_DELETED if uid != 0 else VIRAL_DELETED
                self.assertIn(sticky % "C:\\Sticky\\theirs.exe", lines)
                if self.locked:
                    self.assertIn(NEITHER % "C:\\Locked\\immutable.exe", lines)
                    self.assertIn(VIRAL_NOT_DELETED % "C:\\Locked\\append.exe", lines)
                    self.assertIn(VIRAL_NOT_DELETED % "C:\\LockedDir\\viral.exe", lines)


class RepairNotDeletionTest(unittest.TestCase):
    """A repair that cannot open the file never turns into its deletion, and what can be
    repaired is repaired: a read lease is broken, not given up on; a file whose owner lacks write
    permission gets it for the repair and its mode back."""

    def test_read_lease_is_waited_for(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        fx = Fixture()
        try:
            original = fx.put("leased.exe", "infected")
            with lease(self, fx.path("leased.exe"), fcntl.F_RDLCK, let_go):
                code, out, err = run(["--as", "C:", fx.vol], timeout=60)
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % "C:\\leased.exe", out)
            with open(fx.path("leased.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()

    def test_modes_and_owners(self):
        prefix = nobody_prefix()
        if prefix is None:
            self.skipTest("needs root to run as another user")
        # mode, owner: the owner (the running user) lacks write permission and gets it for the
        # repair; another user's file cannot be opened for writing and is left, never deleted.
        cases = [(0o446, NOBODY, REPAIRED), (0o464, NOBODY, REPAIRED), (0o466, NOBODY, REPAIRED),
                 (0o444, NOBODY, REPAIRED), (0o644, 0, NEITHER), (0o444, 0, NEITHER)]
        for mode, owner, line in cases:
            with self.subTest(mode=oct(mode), owner=owner):
                fx = Fixture()
                try:
                    original = fx.put("a.exe", "infected")
                    os.chown(fx.vol, NOBODY, NOBODY)
                    os.chown(fx.path("a.exe"), owner, owner)
                    os.chmod(fx.path("a.exe"), mode)
                    for dry in (True, False):
                        code, out, err = run((["--dry-run"] if dry else []) + ["--as", "C:", fx.vol], prefix)
                        words = DRY[line] if dry else line
                        self.assertEqual((code, err), (1 if line == REPAIRED else 2, ""))
                        self.assertIn(words % "C:\\a.exe", out)
                    st = os.stat(fx.path("a.exe"))
                    self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                    with open(fx.path("a.exe"), "rb") as f:
                        self.assertEqual(f.read() == original, line == REPAIRED)
                finally:
                    fx.close()

    def test_few_descriptors(self):
        if sanitized():
            self.skipTest("the sanitizers' own checks open descriptors of their own")
        # At ulimit -n 7 the walk's outer folders give their descriptors back so that the repair
        # can open the file; with the log taking one more there is no room even then: the file is
        # left, and standard error says why.
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (7, 7))
        shown = "C:\\a\\b\\inf.exe"
        for log, code, line, err in ((False, 1, REPAIRED, ""),
                                     (True, 2, NEITHER, "cleavix-offline: cannot repair '%s': Too many open files\n" %
                                      shown)):
            with self.subTest(log=log):
                fx = Fixture()
                try:
                    original = fx.put("a/b/inf.exe", "infected")
                    args = (["--log", os.path.join(fx.top, "c.log")] if log else []) + ["--as", "C:", fx.vol]
                    got = run(args, preexec=limit)
                    self.assertEqual((got[0], got[2]), (code, err))
                    self.assertIn(line % shown, got[1])
                    with open(fx.path("a/b/inf.exe"), "rb") as f:
                        self.assertEqual(f.read() == original, line == REPAIRED)
                finally:
                    fx.close()

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_mode_is_changed_only_when_writing_needs_it(self):
        if os.geteuid() != 0:
            self.skipTest("root writes a read-only file without changing its mode")
        fx = Fixture()
        try:
            fx.put("ro.exe", "infected", mode=0o444)
            trace = os.path.join(fx.top, "trace")
            p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=chmod,fchmod,fchmodat", "-o", trace,
                                OFFLINE, "-q", fx.vol])
            self.assertEqual(p.returncode, 1)
            with open(trace) as f:
                self.assertEqual([l for l in f if "chmod" in l], [])
        finally:
            fx.close()


class OpensTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_small_files_are_never_opened_and_large_ones_once(self):
        fx = Fixture()
        try:
            fx.put("small.exe", "small")
            fx.put("large.exe", "clean")
            fx.put("inf.exe", "infected")
            trace = os.path.join(fx.top, "trace")
            # The dry run's repair looks at a private copy: the infected file is opened twice by
            # the serial walk. With workers it is examined once more: ahead by a worker, then by
            # the walk itself right before it acts on it.
            for jobs, infected_opens in ((1, 2), (4, 3)):
                with self.subTest(jobs=jobs):
                    p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace,
                                        OFFLINE, "--dry-run", "--quiet", "--jobs", str(jobs), fx.vol],
                                       stdout=subprocess.DEVNULL)
                    self.assertEqual(p.returncode, 1)
                    with open(trace) as f:
                        opens = [l for l in f if '"' in l]
                    named = lambda name: [l for l in opens if '"%s"' % name in l]
                    self.assertEqual(named("small.exe"), [])
                    self.assertEqual(len(named("large.exe")), 1, named("large.exe"))
                    self.assertEqual(len(named("inf.exe")), infected_opens, named("inf.exe"))
                    for line in named("large.exe") + named("inf.exe"):
                        self.assertIn("O_NOFOLLOW", line)
                        self.assertIn("O_RDONLY", line)
        finally:
            fx.close()


if __name__ == "__main__":
    unittest.main()
