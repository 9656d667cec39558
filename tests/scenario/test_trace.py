"""The developer's trace: a failing system call of the real program says where and why through
OutputDebugString (shown by Wine with WINEDEBUG=+debugstr), and none of it reaches the log."""

import re
import unittest

from cleavix import LOG_NAME, CleavixSandbox


def trace_lines(output):
    """The program's trace lines in Wine's debugstr output, with Wine's escapes undone."""
    lines = []
    for raw in output.splitlines():
        m = re.search(r'"(Cleavix: .*?)(\\n)?"\s*$', raw)
        if m:
            lines.append(m.group(1).replace("\\\\", "\\"))
    return lines


class TraceTest(unittest.TestCase):
    def test_failing_calls_are_traced_and_kept_out_of_the_log(self):
        with CleavixSandbox() as sb:
            sb.winedebug = "+debugstr"
            # A log in a folder that does not exist cannot be created: the open is traced.
            rc, out = sb.run("Cleavix.exe", ["/S", "/LOG=C:\\NOFOLDER\\RUN.LOG"], timeout=300)
            self.assertEqual(rc, 0)
            traced = trace_lines(out)
            self.assertIn("Cleavix: CreateFileA failed, C:\\NOFOLDER\\RUN.LOG, last error 3", traced, out[-3000:])

            # A run with its log: the scanner's missing registry key is traced (this machine has
            # no resident scanner), and the log holds the run's lines only.
            rc, out = sb.run("Cleavix.exe", ["/S"], timeout=300)
            self.assertEqual(rc, 0)
            traced = trace_lines(out)
            self.assertTrue(any(t.startswith("Cleavix: RegOpenKeyExA failed, SOFTWARE\\Ulvenor\\InstalledApps,")
                                for t in traced), traced)
            log = sb.read_log("C:\\cleavix\\" + LOG_NAME)
            self.assertIsNotNone(log)
            self.assertIn("The tool was executed in silent mode.", log)
            self.assertNotIn("Cleavix:", log)
            self.assertNotIn("failed", log)


if __name__ == "__main__":
    unittest.main()
