"""What cleavix-offline cannot examine: unreadable and unsearchable files and folders, a file
under a write lease, trees deeper than the walk goes or deep with few descriptors; each is listed
and counted."""

import fcntl
import os
import resource
import unittest

from offline_fixture import (CRLF, Fixture, REPAIRED, REPORT_CLEAN, TOTAL, TOTAL_LOG, chown_tree, lease,
                             not_examined_paths, run, users)


class UnexaminedTest(unittest.TestCase):
    """What the running user cannot read or search, a file under a write lease and a folder deeper
    than the walk goes: each is listed, a closing line counts them and the status is 2, even
    though the rest of the volume is clean. A file of 4 GB or more is judged by its size alone."""

    def test_unreadable_and_unsearchable_are_listed(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                fx = Fixture()
                try:
                    fx.put("noread.exe", "infected", mode=0o000)
                    fx.put("NoList/a.exe", "infected")
                    fx.put("NoSearch/b.exe", "infected")
                    fx.put("Fine/clean.exe", "clean")
                    chown_tree(fx.vol, uid)
                    os.chmod(fx.path("NoList"), 0o300)    # search but no read
                    os.chmod(fx.path("NoSearch"), 0o600)  # read but no search
                    huge = fx.path("huge.exe")
                    fx.put("huge.exe", "infected")
                    os.truncate(huge, (1 << 32) + 80000)  # sparse: costs no disk
                    os.chown(fx.top, uid, uid)
                    log = os.path.join(fx.top, "c.log")
                    code, out, err = run(["--as", "C:", "--log", log, fx.vol], prefix)
                    self.assertEqual(code, 2, err)
                    self.assertEqual(sorted(not_examined_paths(err)),
                                     ["C:\\NoList", "C:\\NoSearch", "C:\\noread.exe"])
                    self.assertTrue(err.endswith(TOTAL % 3), err)
                    with open(log, "rb") as f:
                        text = f.read().decode()
                    self.assertEqual(text, REPORT_CLEAN + TOTAL_LOG % 3)
                    # Standard output is the log with plain line feeds, its closing line too.
                    self.assertEqual(out, text.replace(CRLF, "\n"))
                finally:
                    fx.close()

    def test_root_without_search_permission(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                fx = Fixture()
                try:
                    fx.put("a.exe", "infected")
                    chown_tree(fx.vol, uid)
                    os.chmod(fx.vol, 0o444)
                    code, _, err = run(["--as", "D:", "-q", fx.vol], prefix)
                    self.assertEqual((code, not_examined_paths(err)), (2, ["D:"]), err)
                finally:
                    fx.close()

    def test_file_under_a_write_lease(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        fx = Fixture()
        try:
            fx.put("leased.exe", "infected")
            with lease(self, fx.path("leased.exe"), fcntl.F_WRLCK):  # the holder keeps its lease
                code, _, err = run(["--dry-run", "-q", fx.vol], timeout=30)
            self.assertEqual((code, not_examined_paths(err)), (2, [fx.path("leased.exe")]), err)
        finally:
            fx.close()

    def test_deep_trees_with_few_descriptors(self):
        # Thirty folders deep with twelve descriptors: the walk gives back the outer folders'
        # descriptors and opens them again on its way back up.
        fx = Fixture()
        try:
            deep = "/".join("d%02d" % i for i in range(30))
            original = fx.put(deep + "/inf.exe", "infected")
            fx.put("d00/d01/side/inf2.exe", "infected")
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12))
            code, out, err = run(["--as", "C:", fx.vol], preexec=limit)
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % ("C:\\" + deep.replace("/", "\\") + "\\inf.exe"), out)
            self.assertIn("The number of repaired files: 2", out)
            with open(fx.path(deep + "/inf.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()

    def test_folder_past_the_walks_depth_is_listed(self):
        fx = Fixture()
        try:
            fd = os.open(fx.vol, os.O_RDONLY | os.O_DIRECTORY)
            for _ in range(4100):
                os.mkdir("d", dir_fd=fd)
                nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nxt
            os.close(fd)
            code, _, err = run(["--as", "C:", "-q", fx.vol])
            self.assertEqual(code, 2, err[-300:])
            self.assertEqual(not_examined_paths(err), ["C:" + "\\d" * 4097])
            self.assertIn("folder too deep to walk", err)
        finally:
            fx.close()


if __name__ == "__main__":
    unittest.main()
