"""cleavix-offline's log file: the files it refuses to log to, write errors on the log and on
standard output, and closed standard descriptors."""

import os
import stat
import subprocess
import unittest

from offline_fixture import (Fixture, OFFLINE, report_dry, run, snapshot)


class LogFileTest(unittest.TestCase):
    """The log file must be a regular file reached through no link inside a ROOT; write errors are
    told and counted; closed standard descriptors do not make the log standard output."""

    def test_refused_logs(self):
        fx = Fixture()
        try:
            fx.put("app.exe", "infected")
            os.mkfifo(fx.path("fifo.log"))
            os.symlink(fx.outside, fx.path("Logs"))
            cases = [(fx.path("fifo.log"), "it is not a regular file"),
                     (os.path.join(fx.path("Logs"), "c.log"), "a folder on its path is a symbolic link"),
                     (fx.vol, "it is not a regular file")]
            try:
                os.mknod(fx.path("dev.log"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # like /dev/null
                cases.append((fx.path("dev.log"), "it is not a regular file"))
            except OSError as e:
                print("LogFileTest: no device node can be made here (%s); only the others are tested" % e)
            before = snapshot(fx.top)
            for log, message in cases:
                with self.subTest(log=log):
                    code, out, err = run(["--log", log, fx.vol], timeout=20)
                    self.assertEqual((code, out), (3, ""))
                    self.assertIn("cannot create the log file '%s': %s" % (log, message), err)
                    self.assertEqual(snapshot(fx.top), before)
            # A link outside every ROOT is the machine's own, and followed.
            os.symlink(fx.outside, os.path.join(fx.top, "logs"))
            code, _, err = run(["--dry-run", "-q", "--log", os.path.join(fx.top, "logs", "c.log"), fx.vol])
            self.assertEqual((code, err), (1, ""))
            self.assertTrue(os.path.isfile(os.path.join(fx.outside, "c.log")))
        finally:
            fx.close()

    def test_write_errors_are_told(self):
        fx = Fixture()
        try:
            for i in range(3):
                fx.put("v%d.exe" % i, "viral")
            with open("/dev/full", "wb") as full:
                code, _, err = run(["--dry-run", fx.vol], stdout=full)
            self.assertEqual(code, 2)
            self.assertEqual(err, "cleavix-offline: cannot write the log to standard output: No space left on device\n")
            if os.geteuid() != 0:
                return
            small = os.path.join(fx.top, "small")
            os.mkdir(small)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", small]).returncode != 0:
                print("LogFileTest: this machine cannot mount a small file system; the full log is not tested")
                return
            try:
                try:
                    with open(os.path.join(small, "fill"), "wb") as f:
                        f.write(b"x" * 8192)
                except OSError:
                    pass  # full, as meant
                log = os.path.join(small, "c.log")
                code, _, err = run(["--dry-run", "-q", "--log", log, fx.vol])
                self.assertEqual(code, 2)
                self.assertIn("cannot write the log file '%s': No space left on device" % log, err)
            finally:
                subprocess.run(["umount", "-l", small])
        finally:
            fx.close()

    def test_closed_standard_descriptors(self):
        fx = Fixture()
        try:
            fx.put("viral.exe", "viral")
            log = os.path.join(fx.top, "c.log")

            def close_standard():
                for fd in (0, 1, 2):
                    os.close(fd)

            p = subprocess.run([OFFLINE, "--dry-run", "--log", log, fx.vol], preexec_fn=close_standard,
                               stdout=None, stderr=None, timeout=60)
            self.assertEqual(p.returncode, 1)
            with open(log, "rb") as f:
                text = f.read().decode()
            self.assertEqual(text.count("would delete the viral file"), 1, text)
            self.assertTrue(text.endswith(report_dry(1, 1, 0, 0)), text)
        finally:
            fx.close()


if __name__ == "__main__":
    unittest.main()
