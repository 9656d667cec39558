"""The sandbox guard: no program starts in a prefix that can reach outside the sandbox."""
import os
import subprocess
import sys
import unittest

import sandbox
from cleavix import CleavixSandbox


class GuardTest(unittest.TestCase):
    def test_a_fresh_prefix_is_sealed(self):
        with CleavixSandbox(display=False) as sb:
            self.assertEqual(sandbox.violations(sb.prefix, sb.root), [])
            self.assertFalse(os.path.lexists(os.path.join(sb.prefix, "dosdevices", "z:")))

    def test_refuses_a_prefix_with_z_or_a_link_out(self):
        cases = {
            "z drive": ("dosdevices/z:", "/"),
            "drive out of the sandbox": ("dosdevices/e:", "/tmp"),
            "shell folder link to home": ("drive_c/users/Public/Music/home", os.path.expanduser("~")),
        }
        for name, (link, target) in cases.items():
            with self.subTest(name), CleavixSandbox(display=False) as sb:
                os.symlink(target, os.path.join(sb.prefix, *link.split("/")))
                marker = sb.host_path("C:\\cleavix\\started.txt")
                with self.assertRaises(sandbox.SandboxError):
                    sb.start("uidriver.exe", ["C:\\cleavix\\started.txt"])
                self.assertFalse(os.path.exists(marker), "the program ran")
                check = subprocess.run([sys.executable, sandbox.__file__, "check", sb.prefix, "--root", sb.root],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, sandbox.REFUSED, check.stdout)

    def test_refuses_a_link_out_inside_a_drive_folder(self):
        def chained(sb, d):
            # A link to a folder of the run that is no drive, which holds the link out.
            hidden = os.path.join(sb.dir, "elsewhere")
            os.makedirs(hidden)
            os.symlink("/tmp", os.path.join(hidden, "out"))
            os.symlink(hidden, os.path.join(d, "inner"))

        cases = {
            "file link at the root": lambda sb, d: os.symlink("/etc/hostname", os.path.join(d, "leads_out.exe")),
            "folder link deep down": lambda sb, d: (os.makedirs(os.path.join(d, "a", "b")),
                                                    os.symlink("/tmp", os.path.join(d, "a", "b", "out"))),
            "through a link inside": chained,
        }
        for name, plant in cases.items():
            with self.subTest(name), CleavixSandbox(display=False) as sb:
                d = sb.add_drive("d", "hd")
                os.makedirs(os.path.join(d, "Loop"))
                os.symlink("..", os.path.join(d, "Loop", "up"))  # inside the sandbox: allowed
                self.assertEqual(sandbox.violations(sb.prefix, sb.root), [])
                plant(sb, d)
                marker = sb.host_path("C:\\cleavix\\started.txt")
                with self.assertRaises(sandbox.SandboxError):
                    sb.start("uidriver.exe", ["C:\\cleavix\\started.txt"])
                self.assertFalse(os.path.exists(marker), "the program ran")
                check = subprocess.run([sys.executable, sandbox.__file__, "check", sb.prefix, "--root", sb.root],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, sandbox.REFUSED, check.stdout)

    def test_drives_cannot_lead_out(self):
        with CleavixSandbox(display=False) as sb:
            with self.assertRaises(sandbox.SandboxError):
                sb.add_drive("e", "hd", path="/tmp")
            with self.assertRaises(sandbox.SandboxError):
                sb.add_drive("z", "hd")


if __name__ == "__main__":
    unittest.main()
