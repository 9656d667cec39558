"""The examination of large files with the real program: files cut from Linux while the walk
reads them end no run, and each is either judged as it was or left as not infected."""

import os
import threading
import unittest

import samples
from cleavix import CleavixSandbox

REPAIRED = 'The file "%s" is infected with Quillmoth. The file is repaired.'


class CutWhileExaminedTest(unittest.TestCase):
    def test_files_cut_during_the_walk_end_no_run(self):
        # Under Windows a file is not cut while a reader holds it; from Linux it can be, at any
        # moment, which is what a file on a vanishing disk or a dropped share looks like to the
        # program. A view of the file would fault on the missing pages; the ranged reads fail.
        with CleavixSandbox(name="cut-while-examined") as sb:
            d = sb.add_drive("d", "hd")
            originals = os.path.join(sb.dir, "originals")
            os.makedirs(originals)
            clean = samples.make_clean(os.path.join(originals, "clean.exe"))
            infected = samples.make_infected(clean, os.path.join(originals, "infected.exe"))
            with open(infected, "rb") as f:
                infected_bytes = f.read()
            victims = []
            for i in range(200):
                folder = os.path.join(d, "F%02d" % (i // 20))
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, "cut%03d.exe" % i)
                with open(path, "wb") as f:
                    f.write(infected_bytes)
                victims.append(path)

            stop = threading.Event()
            rounds = [0]

            def cutter():
                # Each round cuts every file to a few bytes and then makes it whole again.
                while not stop.is_set():
                    for path in victims:
                        try:
                            os.truncate(path, 64)
                            with open(path, "r+b") as f:
                                f.write(infected_bytes)
                        except OSError:
                            pass
                    rounds[0] += 1

            t = threading.Thread(target=cutter)
            t.start()
            try:
                result = sb.run_silent(timeout=300)
            finally:
                stop.set()
                t.join()

            self.assertEqual(result.exit_code, 0)
            log = result.log or ""
            # The run went to its end: the closing report is in the log.
            self.assertIn("The total number of the scanned files:", log)
            self.assertGreater(rounds[0], 0)
            repaired = [v for v in victims
                        if REPAIRED % ("D:\\" + os.path.relpath(v, d).replace("/", "\\")) in log]
            # A file either was repaired (it was whole for the repair's own reads) or was left as
            # it was found; none was deleted for being cut.
            self.assertEqual(log.count("deleted since the tool cannot repair"), 0,
                             "a program was deleted because it was cut while it was read")
            for path in victims:
                self.assertTrue(os.path.exists(path), path)
            print("cut rounds %d, repaired %d of %d" % (rounds[0], len(repaired), len(victims)))


if __name__ == "__main__":
    unittest.main()
