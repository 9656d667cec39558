"""Cleavix.exe and its wineserver killed during repairs and deletions (at a random instant of its
walk over D:), then a second run to its end: every infected program repaired byte for byte with
its read-only attribute kept, every viral or unrepairable file deleted, every clean one (with data
past its last section too) as it was (tests/support/sandbox/killtest.py). bench/kill_bench.py
runs many more kills."""

import os
import random
import shutil
import tempfile
import unittest

import killtest
import samples
import sandbox as sandbox_mod
from cleavix import CleavixSandbox

KILLS = 12  # each costs two starts of the program, some 3 s


class KillTest(unittest.TestCase):
    def test_the_next_run_finishes_what_a_kill_left(self):
        top = tempfile.mkdtemp(prefix="cleavix-kill-")
        try:
            layout = killtest.Layout(samples.sample_tool(), top)
            with CleavixSandbox() as sb:
                vol = sb.add_drive("d", "hd")
                tally = killtest.Tally()
                killtest.wine_trials(sb, layout, vol, KILLS, random.Random(20), tally,
                                     lambda: sandbox_mod.kill_server(sb.prefix, sb.home))
                report = "\n".join(tally.lines("Cleavix.exe"))
                print(report)
                self.assertEqual(tally.bad(), 0, report)
                self.assertGreater(tally.interrupted, KILLS // 2, report)
        finally:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
