"""Mounts and cleavix-offline (as root): mounts inside a ROOT are not walked, a ROOT mounted
read-only is told, a file mounted over a name is listed as not examined."""

import os
import shutil
import subprocess
import unittest

from offline_fixture import (CRLF, DRY, Fixture, REPAIRED, not_examined_paths, report_left, run, sample,
                             snapshot)


class MountTest(unittest.TestCase):
    """A bind mount of the same file system and a loop-mounted image inside the ROOT are not
    entered: their files are outside the volume."""

    def test_mounts_inside_the_root_are_not_walked(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        mounted = []
        try:
            fx.put("inside.exe", "infected")
            sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
            sample("infect", os.path.join(fx.outside, "c.exe"), os.path.join(fx.outside, "out.exe"))
            os.makedirs(fx.path("Bound"))
            if subprocess.run(["mount", "--bind", fx.outside, fx.path("Bound")]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted.append(fx.path("Bound"))
            image = os.path.join(fx.top, "image")
            loop_ok = False
            mkfs = shutil.which("mkfs.ext2") or shutil.which("mkfs.ext2", path="/usr/sbin:/sbin")
            if mkfs:
                with open(image, "wb") as f:
                    f.truncate(4 << 20)
                subprocess.run([mkfs, "-q", "-F", image], check=True, stdout=subprocess.DEVNULL)
                os.makedirs(fx.path("Loop"))
                if subprocess.run(["mount", "-o", "loop", image, fx.path("Loop")],
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    mounted.append(fx.path("Loop"))
                    shutil.copy(os.path.join(fx.outside, "out.exe"), fx.path("Loop/out.exe"))
                    loop_ok = True
            before = snapshot(fx.outside)
            code, out, err = run(["--as", "C:", fx.vol])
            self.assertEqual((code, err), (1, ""))
            self.assertIn("The number of repaired files: 1", out)
            self.assertIn(REPAIRED % "C:\\inside.exe", out)
            self.assertEqual(snapshot(fx.outside), before)
            if loop_ok:
                with open(fx.path("Loop/out.exe"), "rb") as a, open(os.path.join(fx.outside, "out.exe"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
            else:
                print("MountTest: loop devices are not available; only the bind mount was tested")
        finally:
            for m in reversed(mounted):
                subprocess.run(["umount", "-l", m])
            fx.close()


READ_ONLY = ("The volume was mounted read-only, so the tool could not change it: mount it read-write and run the "
             "tool again.")


class ReadOnlyTest(unittest.TestCase):
    """A ROOT mounted read-only: the run says so before the walk and, as the files are left, in a
    closing line behind the report whose advice (Safe mode) is the Windows tool's. A dry run,
    which changes nothing, says nothing of it."""

    def test_read_only_mount_is_told(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        ro = os.path.join(fx.top, "ro")
        os.makedirs(ro)
        mounted = False
        try:
            fx.put("a.exe", "infected")
            if subprocess.run(["mount", "--bind", fx.vol, ro]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted = True
            if subprocess.run(["mount", "-o", "remount,bind,ro", ro]).returncode != 0:
                self.skipTest("this machine cannot make a bind mount read-only")
            log = os.path.join(fx.top, "pc.log")
            code, out, err = run(["--as", "C:", "--log", log, ro])
            self.assertEqual(code, 2, err)
            self.assertTrue(err.startswith("cleavix-offline: '%s' is mounted read-only" % ro), err)
            self.assertTrue(err.endswith("cleavix-offline: " + READ_ONLY + "\n"), err)
            with open(log, "rb") as f:
                text = f.read().decode()
            self.assertTrue(text.endswith(report_left(1, 0, 0, 1) + READ_ONLY + CRLF), text)
            self.assertEqual(out, text.replace(CRLF, "\n"))
            code, _, err = run(["--dry-run", "-q", ro])
            self.assertEqual((code, err), (2, ""))  # it foresees the file left
        finally:
            if mounted:
                subprocess.run(["umount", "-l", ro])
            fx.close()


class BoundFileTest(unittest.TestCase):
    def test_file_mounted_over_a_name_is_listed(self):
        # What the volume holds under the name cannot be reached: the file is listed as not
        # examined, and the file mounted there (outside the volume) is neither read nor changed.
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        mounted = None
        try:
            fx.put("Windows/inf.exe", "infected")
            fx.put("Windows/bound.exe", "clean")
            sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
            sample("infect", os.path.join(fx.outside, "c.exe"), os.path.join(fx.outside, "out.exe"))
            if subprocess.run(["mount", "--bind", os.path.join(fx.outside, "out.exe"),
                               fx.path("Windows/bound.exe")]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted = fx.path("Windows/bound.exe")
            before = snapshot(fx.outside)
            for jobs in ("1", "4"):
                with self.subTest(jobs=jobs):
                    code, out, err = run(["--jobs", jobs, "--dry-run", "--as", "C:", fx.vol])
                    self.assertEqual(code, 2, err)
                    self.assertEqual(not_examined_paths(err), ["C:\\Windows\\bound.exe"])
                    self.assertIn("a file mounted from outside the volume", err)
                    self.assertIn(DRY[REPAIRED] % "C:\\Windows\\inf.exe", out)
            self.assertEqual(snapshot(fx.outside), before)
        finally:
            if mounted:
                subprocess.run(["umount", "-l", mounted])
            fx.close()


if __name__ == "__main__":
    unittest.main()
