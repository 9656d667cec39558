"""cleavix-offline's parallel walk: with any number of jobs it says and does what the serial walk
does, a signal finishes the file in hand, and changes made after the workers read a folder are
seen."""

import fcntl
import os
import shutil
import signal
import subprocess
import time
import unittest

from offline_fixture import (Fixture, OFFLINE, REPAIRED, enforcing_prefix, lease, let_go, not_examined_paths,
                             relative_snapshot, run, sample)


class JobsTest(unittest.TestCase):
    """The workers read ahead of the walk; what the run says and does is the serial walk's: the
    log, standard output and standard error byte for byte, the exit status and every file
    afterwards, on a tree of thousands of folders with samples, links, folders that cannot be
    listed or searched and an excluded folder spread through it."""

    # 0: the default pinned to two CPUs, which is one worker, sharing the folders with the walk.
    JOBS = (1, 2, 4, 16, 0)

    @classmethod
    def setUpClass(cls):
        cls.prefix = enforcing_prefix()
        fx = cls.fx = Fixture()
        import random
        rng = random.Random(20250316)
        folders = [""]
        for n in range(2500):
            parent = rng.choice(folders[-40:] if rng.random() < 0.7 else folders)
            folders.append((parent + "/" if parent else "") + "d%04d" % n)
        for f in folders[1:]:
            os.makedirs(fx.path(f), exist_ok=True)
        at = lambda name: (lambda f: (f + "/" if f else "") + name)(rng.choice(folders))
        for n in range(4000):
            with open(fx.path(at("s%05d.txt" % n)), "wb") as f:
                f.write(b"x" * rng.randint(0, 300))
        clean = os.path.join(fx.orig, "clean.exe")
        sample("clean", clean, "--size", 80000)
        cleans = [at("c%03d.exe" % n) for n in range(150)]
        for rel in cleans:
            shutil.copyfile(clean, fx.path(rel))
        for n in range(25):
            fx.put(at("inf%02d.exe" % n), "infected")
        for n in range(10):
            fx.put(at("viral%02d.exe" % n), "viral", mode=0o400 if n % 2 else None)
        for n in range(5):
            fx.put(at("unrep%02d.exe" % n), "unrepairable")
        fx.put(at("ro.exe"), "infected", mode=0o444)
        # Hard links: a clean file and an infected one, each reached twice.
        os.link(fx.path(cleans[0]), fx.path(at("hardclean.exe")))
        infected = at("hardinf.exe")
        fx.put(infected, "infected")
        os.link(fx.path(infected), fx.path(at("hardinf2.exe")))
        os.symlink(fx.path(cleans[1]), fx.path(at("link.exe")))
        os.symlink("..", fx.path(at("loop")))
        # Skipped whole, whatever is inside.
        fx.put(folders[7] + "/Skipped/inf.exe", "infected")
        cls.exclude = "C:\\" + folders[7].replace("/", "\\") + "\\skipped"
        if cls.prefix is not None:
            # A folder that cannot be listed and one that cannot be searched, with samples below.
            fx.put(folders[300] + "/nolist/inf.exe", "infected")
            fx.put(folders[900] + "/nosearch/inf.exe", "infected")
            fx.put(folders[1500] + "/unreadable.exe", "infected", mode=0o000)
            os.chmod(fx.path(folders[300] + "/nolist"), 0o300)
            os.chmod(fx.path(folders[900] + "/nosearch"), 0o600)
        cls.folders = folders

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def run_jobs(self, vol, jobs, extra=()):
        log = os.path.join(self.fx.top, "jobs%d.log" % jobs)
        args = ["--as", "C:", "--exclude", self.exclude, "--log", log] + list(extra) + [vol]
        two = sorted(os.sched_getaffinity(0))[:2]
        pin = (lambda: os.sched_setaffinity(0, two)) if jobs == 0 else None
        code, out, err = run((["--jobs", str(jobs)] if jobs else []) + args, prefix=self.prefix or (), timeout=300,
                             preexec=pin)
        with open(log, "rb") as f:
            return code, out, err, f.read()

    def test_every_job_count_says_and_does_what_the_serial_walk_does(self):
        fx = self.fx
        results = {}
        for jobs in self.JOBS:
            copy = os.path.join(fx.top, "copy%d" % jobs)
            subprocess.run(["cp", "-a", fx.vol, copy], check=True)
            dry = self.run_jobs(copy, jobs, ["--dry-run"])
            real = self.run_jobs(copy, jobs)
            results[jobs] = (dry, real, relative_snapshot(copy))
            subprocess.run(["chmod", "-R", "u+rwx", copy], check=True)
            shutil.rmtree(copy)
        serial = results[1]
        (dcode, dout, _, _), (code, out, err, log) = serial[0], serial[1]
        # The serial walk's own run is what the fixture says it should be: 25 repaired, the
        # read-only one and one of the two hard links (the other is the same file, repaired).
        unexamined = self.prefix is not None
        self.assertEqual((dcode, code), (2, 2) if unexamined else (1, 1), err)
        self.assertIn("The number of repaired files: 27", out)
        self.assertIn("The number of files that would be repaired: 27", dout)
        if self.prefix is not None:
            self.assertEqual(len(not_examined_paths(err)), 3, err)
        for jobs in self.JOBS[1:]:
            with self.subTest(jobs=jobs):
                self.assertEqual(results[jobs][0], serial[0])  # the dry run
                self.assertEqual(results[jobs][1], serial[1])  # the run
                self.assertEqual(results[jobs][2], serial[2])  # the files afterwards

    def test_a_signal_finishes_the_file_in_hand_and_reports_the_cancel(self):
        # The walk is held in a repair by a read lease; a SIGTERM comes while the workers read
        # ahead; the lease is let go: the repair is finished, the cancelled report is written.
        fx = Fixture()
        p = None
        try:
            for n in range(600):
                os.makedirs(fx.path("z%03d/y" % n))
                with open(fx.path("z%03d/y/s.txt" % n), "wb") as f:
                    f.write(b"x")
            original = fx.put("leased.exe", "infected")

            def stop_then_let_go(fd):
                os.kill(p.pid, signal.SIGTERM)
                time.sleep(0.2)
                let_go(fd)

            with lease(self, fx.path("leased.exe"), fcntl.F_RDLCK, stop_then_let_go):
                p = subprocess.Popen([OFFLINE, "--jobs", "4", "--as", "C:", fx.vol], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                out, err = p.communicate(timeout=60)
            out, err = out.decode(), err.decode()
            self.assertEqual(p.returncode, 3, err)
            self.assertIn("cancelled; the file being handled was finished first", err)
            self.assertIn(REPAIRED % "C:\\leased.exe", out)
            self.assertIn("The number of repaired files: 1", out)
            with open(fx.path("leased.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()


class StaleReadAheadTest(unittest.TestCase):
    """While the walk waits (its repair held up by a read lease), the workers read the folders
    that come after it; files there are then replaced, rewritten in place or added. The walk
    uses what it finds when it gets there, as the serial walk does: every infected file is
    repaired, with any number of jobs."""

    def test_changes_made_after_the_workers_read_a_folder_are_seen(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                fx = Fixture()
                try:
                    for n in range(8):
                        os.makedirs(fx.path("d%d" % n))
                    # The walk's order is the listing's: the lease goes into the first folder.
                    first, replaced, rewritten, added = os.listdir(fx.vol)[:4]
                    originals = {first + "/leased.exe": fx.put(first + "/leased.exe", "infected")}
                    changes = []
                    # (name, what is there while the workers read, how it changes)
                    for rel, how in ((replaced + "/app.exe", "replace"), (rewritten + "/tool.exe", "rewrite"),
                                     (added + "/new.exe", "add")):
                        clean = os.path.join(fx.orig, rel.replace("/", "_"))
                        infected = clean + ".infected"
                        sample("clean", clean, "--size", 80000)
                        sample("infect", clean, infected)
                        with open(clean, "rb") as f:
                            originals[rel] = f.read()
                        if how != "add":  # a clean program of the infected one's size in its place
                            sample("clean", fx.path(rel), "--size", os.path.getsize(infected))
                        changes.append((rel, how, infected))

                    def change_then_let_go(fd):
                        time.sleep(0.3)  # the workers read the folders after the first meanwhile
                        for rel, how, infected in changes:
                            if how == "rewrite":  # the same inode and size, other bytes
                                with open(infected, "rb") as src, open(fx.path(rel), "r+b") as dst:
                                    dst.write(src.read())
                            else:  # a new inode at the name, or a new name
                                os.rename(infected, fx.path(rel))
                        let_go(fd)

                    with lease(self, fx.path(first + "/leased.exe"), fcntl.F_RDLCK, change_then_let_go):
                        code, out, err = run(["--jobs", str(jobs), "--as", "C:", fx.vol], timeout=60)
                    self.assertEqual((code, err), (1, ""))
                    self.assertIn("The number of repaired files: 4", out)
                    for rel, original in originals.items():
                        self.assertIn(REPAIRED % ("C:\\" + rel.replace("/", "\\")), out)
                        with open(fx.path(rel), "rb") as f:
                            self.assertEqual(f.read(), original, rel)
                finally:
                    fx.close()


if __name__ == "__main__":
    unittest.main()
