#!/usr/bin/env python3
"""Times the file walk: a silent run of Cleavix.exe against a bare FindFirstFile walk of the same
tree (bare_walk.exe), alone, with the one PeekMessage per entry that the tool's walk must keep,
and with that peek made from a thread that has a window (as the tool's thread has its dialog),
side by side under the same Wine server of one sandbox prefix, and the program's peak memory at
two tree sizes.

    bench/walk_bench.py [--files 50000] [--runs 5]

Needs both builds (the win32 programs and the native cleavix-sample). The tree lives on the
sandbox's D: drive: mostly small files, some large clean programs and a few infected ones (planted
again before each run of the tool, which repairs them).
"""
import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support", "sandbox"))
os.environ.setdefault("CLEAVIX_BIN", os.path.join(SOURCE, "build", "win32", "bin"))
os.environ.setdefault("CLEAVIX_SANDBOX_ROOT", os.path.join(SOURCE, "build", "win32", "sandbox"))
os.environ.setdefault("CLEAVIX_SOURCE", SOURCE)

import samples  # noqa: E402
from cleavix import CleavixSandbox  # noqa: E402

PER_FOLDER = 100
LARGE_EVERY = 50      # one large clean program in every 50 files
INFECTED = 10


def plant(root, start, end, clean, infected_paths):
    rng = random.Random(start)
    for n in range(start, end):
        folder = os.path.join(root, "Tree", "F%04d" % (n // PER_FOLDER // 20), "G%05d" % (n // PER_FOLDER))
        os.makedirs(folder, exist_ok=True)
        if n % LARGE_EVERY == LARGE_EVERY - 1:
            os.link(clean, os.path.join(folder, "prog%06d.exe" % n))
        elif len(infected_paths) < INFECTED and n % 997 == 500:
            infected_paths.append(os.path.join(folder, "inf%06d.exe" % n))
        else:
            with open(os.path.join(folder, "doc%06d.txt" % n), "wb") as f:
                f.write(b"x" * rng.randint(0, 4000))


def timed(sb, exe, args):
    """Runs EXE to its end; (seconds, peak resident memory in KiB, exit status)."""
    t = time.monotonic()
    p = sb.start(exe, args)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss, p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=50000)
    ap.add_argument("--small", type=int, default=10000, help="tree size of the first memory figure")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()

    with CleavixSandbox(name="walk-bench") as sb:
        d = sb.add_drive("d", "hd")
        originals = os.path.join(sb.dir, "originals")
        os.makedirs(originals)
        clean = samples.make_clean(os.path.join(originals, "clean.exe"))
        infected_master = samples.make_infected(clean, os.path.join(originals, "infected.exe"))
        infected = []

        def replant():
            for p in infected:
                with open(infected_master, "rb") as src, open(p, "wb") as dst:
                    dst.write(src.read())

        plant(d, 0, a.small, clean, infected)
        replant()
        _, rss_small, _ = timed(sb, "Cleavix.exe", ["/S"])
        plant(d, a.small, a.files, clean, infected)

        bare, peek, peekwin, tool, rss = [], [], [], [], []
        listed = None
        for _ in range(a.runs):
            s, _, rc = timed(sb, "bare_walk.exe", ["C:\\cleavix\\bare.txt"])
            bare.append(s)
            s, _, rc = timed(sb, "bare_walk.exe", ["C:\\cleavix\\peek.txt", "--peek"])
            peek.append(s)
            s, _, rc = timed(sb, "bare_walk.exe", ["C:\\cleavix\\peekwin.txt", "--peek", "--window"])
            peekwin.append(s)
            with open(sb.host_path("C:\\cleavix\\bare.txt")) as f:
                listed = f.read().split()
            replant()
            s, peak, rc = timed(sb, "Cleavix.exe", ["/S"])
            tool.append(s)
            rss.append(peak)
        log = sb.read_log() or ""
        # What a run costs without the tree: start, process cleanup, C: and the report.
        fixed = [timed(sb, "Cleavix.exe", ["/S", "/EXCLUDE=D:"])[0] for _ in range(3)]
        scanned = [line for line in log.split("\r\n") if "scanned files" in line]

        mb, mt = statistics.median(bare), statistics.median(tool)
        print("tree on D:           %d files (%d large clean programs, %d infected), plus C: of the prefix"
              % (a.files, a.files // LARGE_EVERY, len(infected)))
        print("bare_walk listed     %s" % " ".join(listed or []))
        print("Cleavix reported     %s" % (scanned[-1] if scanned else "(no count in the log)"))
        print("runs                 %d of each, alternating" % a.runs)
        print("bare walk median     %.2f s   (%s)" % (mb, ", ".join("%.2f" % x for x in bare)))
        print("Cleavix /S median    %.2f s   (%s)" % (mt, ", ".join("%.2f" % x for x in tool)))
        print("ratio to the bare walk  %.2f" % (mt / mb))
        mp, mw = statistics.median(peek), statistics.median(peekwin)
        print("bare walk + one PeekMessage per entry, median  %.2f s   (%s)"
              % (mp, ", ".join("%.2f" % x for x in peek)))
        print("  ... from a thread with a window, median      %.2f s   (%s)"
              % (mw, ", ".join("%.2f" % x for x in peekwin)))
        print("ratio to the walk with its pump                %.2f   (%.2f to the one with a window)"
              % (mt / mp, mt / mw))
        print("Cleavix /S without D: (fixed cost), median     %.2f s" % statistics.median(fixed))
        print("Cleavix peak memory  %d KiB with %d files on D:, %d KiB with %d"
              % (rss_small, a.small, max(rss), a.files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
