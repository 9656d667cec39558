"""Process cleanup as a run of the tool does it: viral helper processes are ended, logged and
counted before the walk; clean ones, one whose signature window is only partly readable and one
with a looping module list are left running. On the NT road (Wine's default) and the 9x road
(the win98 setting)."""
import os
import re
import shutil
import tempfile
import time
import unittest

from cleavix import CleavixSandbox
import samples

TERMINATED = 'The process "%s" is viral. It is terminated.\r\n\r\n'
COUNT = "The number of viral processes terminated: %d\r\n"


def terminated(log):
    """The names in the log's termination lines, in log order."""
    return re.findall(r'The process "([^"\r\n]*)" is viral\. It is terminated\.\r\n\r\n', log)


class Helper:
    """A copy of a helper program, started as NAME in C:\\cleavix and set up in MODE."""

    def __init__(self, sb, program, name, *args):
        self.sb, self.name = sb, name
        shutil.copy(sb.host_path("C:\\cleavix\\" + program), sb.host_path("C:\\cleavix\\" + name))
        self.ready_win = "C:\\cleavix\\%s.ready" % name
        self.proc = sb.start(name, [self.ready_win, "300"] + list(args))

    def wait_ready(self, timeout=60):
        path = self.sb.host_path(self.ready_win)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    if f.read().startswith("ready"):
                        return
            if self.proc.poll() is not None:
                raise AssertionError("%s ended before it was ready (%s)" % (self.name, self.proc.returncode))
            time.sleep(0.1)
        raise AssertionError("%s was not ready in time" % self.name)

    def running(self):
        return self.proc.poll() is None

    def gone(self, timeout=20):
        try:
            self.proc.wait(timeout)
            return True
        except Exception:
            return False


def start_all(helpers):
    for h in helpers:
        h.wait_ready()


class ProcessCleanupTest(unittest.TestCase):
    def test_nt_road_ends_exactly_the_viral_processes(self):
        with CleavixSandbox() as sb:
            sig = Helper(sb, "proc_signature.exe", "qm_sig.exe", "signature")
            lib = Helper(sb, "proc_target.exe", "qm_lib.exe", "library",
                         "C:\\cleavix\\proc_lib.dll", "C:\\cleavix\\qm_loaded.dll")
            clean = Helper(sb, "proc_target.exe", "qm_clean.exe", "clean")
            partial = Helper(sb, "proc_signature.exe", "qm_partial.exe", "partial")
            loop = Helper(sb, "proc_target.exe", "qm_loop.exe", "loop")
            start_all([sig, lib, clean, partial, loop])

            start = time.time()
            result = sb.run_silent()
            took = time.time() - start
            self.assertEqual(result.exit_code, 0)
            log = result.log
            self.assertIsNotNone(log)

            self.assertTrue(sig.gone() and lib.gone(), log)
            self.assertTrue(clean.running() and partial.running() and loop.running(), log)
            self.assertEqual(sorted(terminated(log)), ["qm_lib.exe", "qm_sig.exe"], log)
            # The termination lines come first, before anything of the walk.
            self.assertTrue(log.startswith(TERMINATED % "qm_sig.exe") or log.startswith(TERMINATED % "qm_lib.exe"), log)
            self.assertIn(COUNT % 2, log)
            self.assertGreaterEqual(took, 2.0, "a second's pause after each termination")
            # Ended, the library is no longer in use: the walk repairs its file.
            self.assertIn('The file "C:\\cleavix\\qm_loaded.dll" is infected with Quillmoth. The file is repaired.', log)

    def test_9x_road_judges_the_executable_file_only(self):
        with CleavixSandbox() as sb:
            sb.set_version("Cleavix.exe", "win98")
            # Its executable file is replaced from the Linux side by an infected-shaped one while
            # it runs; Toolhelp still lists it under its name.
            inf = Helper(sb, "proc_target.exe", "qm98.exe", "clean")
            # Clean executable, infected library: on this road no module list is read.
            lib = Helper(sb, "proc_target.exe", "qm98_lib.exe", "library",
                         "C:\\cleavix\\proc_lib.dll", "C:\\cleavix\\qm98_loaded.dll")
            clean = Helper(sb, "proc_target.exe", "qm98_clean.exe", "clean")
            start_all([inf, lib, clean])
            exe = sb.host_path("C:\\cleavix\\qm98.exe")
            os.rename(exe, exe + ".away")
            with tempfile.TemporaryDirectory(dir=sb.dir) as work:
                original = samples.make_clean(os.path.join(work, "original.exe"))
                samples.make_infected(original, exe)

            result = sb.run_silent()
            self.assertEqual(result.exit_code, 0)
            log = result.log
            self.assertTrue(inf.gone(), log)
            self.assertTrue(lib.running() and clean.running(), log)
            self.assertEqual(terminated(log), ["qm98.exe"], log)
            self.assertIn(COUNT % 1, log)


if __name__ == "__main__":
    unittest.main()
