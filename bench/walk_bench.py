#!/usr/bin/env python3
"""Times the file walk: a silent run of Cleavix.exe against a bare FindFirstFile walk of the same
tree (bare_walk.exe), alone, with the one PeekMessage per entry that the tool's walk must keep,
and with that peek made from a thread that has a window (as the tool's thread has its dialog),
side by side under the same Wine server of one sandbox prefix, and the program's peak memory at
two tree sizes.

    bench/walk_bench.py [--files 50000] [--large-every 50] [--runs 15] [--before DIR]

Each round times every program once on the tree, then once more with the tree moved off D: (an
empty D:): that second run is the program's fixed cost (start, process cleanup, C: of the prefix,
the report). What is left, over the entries of the tree (its files and folders as bare_walk
counts them), is the cost per entry. Medians over the rounds, with their spread, of the wall
time and of the CPU time of the program and its wineserver (which the machine's other work
stretches less).

--large-every N  one large clean program in every N files (opened and examined); 0: none, so
                 that the walk's own cost per entry shows without the examinations
--before DIR     also times DIR/Cleavix.exe (for instance a build of an older commit), installed
                 as C:\\old\\Cleavix.exe in the same prefix and run in every round beside this
                 build's, the two in turn first

Needs both builds (the win32 programs and the native cleavix-sample). The tree lives on the
sandbox's D: drive: mostly small files, some large clean programs and a few infected ones (planted
again before each run of the tool, which repairs them). Not part of scripts/test.
"""
import argparse
import fcntl
import glob
import os
import random
import statistics
import struct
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
INFECTED = 10
FLOCK = "hhqqi4x"     # struct flock on x86-64: type, whence, start, length, pid
TICKS = os.sysconf("SC_CLK_TCK")


def plant(root, start, end, clean, infected_paths, large_every):
    rng = random.Random(start)
    for n in range(start, end):
        folder = os.path.join(root, "Tree", "F%04d" % (n // PER_FOLDER // 20), "G%05d" % (n // PER_FOLDER))
        os.makedirs(folder, exist_ok=True)
        if large_every and n % large_every == large_every - 1:
            os.link(clean, os.path.join(folder, "prog%06d.exe" % n))
        elif len(infected_paths) < INFECTED and n % 997 == 500:
            infected_paths.append(os.path.join(folder, "inf%06d.exe" % n))
        else:
            with open(os.path.join(folder, "doc%06d.txt" % n), "wb") as f:
                f.write(b"x" * rng.randint(0, 4000))


def server_pid(prefix):
    """The process id of the wineserver of PREFIX (it holds a lock on the lock file of its server
    folder, which is named after the prefix's device and inode), or None."""
    st = os.stat(prefix)
    for lock in glob.glob("/tmp/*wine-*/server-%x-%x/lock" % (st.st_dev, st.st_ino)):
        fd = os.open(lock, os.O_RDONLY)
        try:
            held = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        finally:
            os.close(fd)
        kind, _, _, _, pid = struct.unpack(FLOCK, held)
        if kind != fcntl.F_UNLCK and pid > 0:
            return pid
    return None


def cpu_seconds(pid):
    """The user and system time PID has used so far."""
    if pid is None:
        return 0.0
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Timer:
    """Runs programs in SB to their end: wall time, and CPU time of the program and its wineserver
    (what the machine's other work does not stretch, unlike the wall time)."""

    def __init__(self, sb):
        self.sb = sb
        self.server = None

    def run(self, exe, args, cwd="C:\\cleavix"):
        """(wall seconds, CPU seconds, peak resident memory in KiB) of one run of EXE."""
        server_before = cpu_seconds(self.server)
        t = time.monotonic()
        p = self.sb.start(exe, args, cwd=cwd)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - t
        p.returncode = os.waitstatus_to_exitcode(status)
        if self.server is None:
            # Started with the first program: that run's share of it is not known.
            self.server = server_pid(self.sb.prefix)
            server_before = cpu_seconds(self.server)
        cpu = usage.ru_utime + usage.ru_stime + cpu_seconds(self.server) - server_before
        return wall, cpu, usage.ru_maxrss


def spread(xs):
    """'median  (min-max, quartiles q1-q3)' of XS."""
    q = statistics.quantiles(xs, n=4, method="inclusive") if len(xs) > 1 else [xs[0]] * 3
    return "%6.3f  (%.3f-%.3f, quartiles %.3f-%.3f)" % (statistics.median(xs), min(xs), max(xs), q[0], q[2])


def table(title, total, fixed, entries, yard, pairs):
    """Prints the medians of one measure (TOTAL and FIXED: name -> values by round), the cost per
    entry and the ratios to YARD, and for each (THIS, BEFORE) of PAIRS the one against the other."""
    width = max(len(n) for n in total)
    print(title)
    print("  %-*s  %-44s  %-44s" % (width, "median s (min-max, quartiles)", "on the tree", "fixed cost (D: empty)"))
    for name in total:
        print("  %-*s  %-44s  %-44s" % (width, name, spread(total[name]), spread(fixed[name])))
    med = {n: (statistics.median(total[n]), statistics.median(fixed[n])) for n in total}
    per = {n: (med[n][0] - med[n][1]) / entries * 1e6 for n in total}
    print("  %-*s  %8s  %11s  %11s  %s" % (width, "ratios to the last walk", "us/entry", "total", "per entry",
                                          "total by round: median (min-max)"))
    for name in total:
        rounds = [t / w for t, w in zip(total[name], total[yard])]
        print("  %-*s  %8.1f  %11.3f  %11.3f  %.3f (%.3f-%.3f)"
              % (width, name, per[name], med[name][0] / med[yard][0], per[name] / per[yard],
                 statistics.median(rounds), min(rounds), max(rounds)))
    for this, before in pairs:
        print("  %s / %s: total %.3f, fixed %.3f, per entry %.3f"
              % (this, before, med[this][0] / med[before][0], med[this][1] / med[before][1], per[this] / per[before]))
        for what, values in (("fixed cost", fixed), ("on the tree", total)):
            pair = [x - y for x, y in zip(values[this], values[before])]
            print("    %s, the difference by round: median %+.3f s (%+.3f to %+.3f)"
                  % (what, statistics.median(pair), min(pair), max(pair)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", type=int, default=50000)
    ap.add_argument("--small", type=int, default=10000, help="tree size of the first memory figure")
    ap.add_argument("--large-every", type=int, default=50,
                    help="one large clean program (examined) in every N files; 0: none")
    ap.add_argument("--runs", type=int, default=15, help="rounds (each program once on the tree, once without)")
    ap.add_argument("--before", help="a folder with an older Cleavix.exe to time beside this build's")
    a = ap.parse_args()
    if a.before and not os.path.isfile(os.path.join(a.before, "Cleavix.exe")):
        ap.error("no Cleavix.exe in %s" % a.before)

    with CleavixSandbox(name="walk-bench") as sb:
        d = sb.add_drive("d", "hd")
        tree, parked = os.path.join(d, "Tree"), os.path.join(sb.dir, "parked-tree")
        originals = os.path.join(sb.dir, "originals")
        os.makedirs(originals)
        clean = samples.make_clean(os.path.join(originals, "clean.exe"))
        infected_master = samples.make_infected(clean, os.path.join(originals, "infected.exe"))
        infected = []
        # The builds timed: (label, program, its folder, where its log goes).
        tools = [("this build", "Cleavix.exe", "C:\\cleavix")]
        if a.before:
            sb.install(a.before, names=["Cleavix.exe"], dest="C:\\old")
            tools.insert(0, ("before", "C:\\old\\Cleavix.exe", "C:\\old"))

        def replant():
            for p in infected:
                with open(infected_master, "rb") as src, open(p, "wb") as dst:
                    dst.write(src.read())

        timer = Timer(sb)

        def run_tool(tool):
            _, exe, cwd = tool
            return timer.run(exe, ["/S"], cwd=cwd)

        def listed(name):
            with open(sb.host_path("C:\\cleavix\\%s.txt" % name)) as f:
                words = f.read().split()
            return dict(zip(words[0::2], (int(w) for w in words[1::2])))

        def scanned_line(tool):
            log = sb.read_log(tool[2] + "\\Torvane.log") or ""
            lines = [line for line in log.split("\r\n") if "scanned files" in line]
            return lines[-1] if lines else "(no count in the log)"

        plant(d, 0, a.small, clean, infected, a.large_every)
        rss_small = {}
        for tool in tools:
            replant()
            rss_small[tool[0]] = run_tool(tool)[2]
        plant(d, a.small, a.files, clean, infected, a.large_every)

        walks = [("bare walk", []), ("+ PeekMessage per entry", ["--peek"]),
                 ("+ peek from a thread with a window", ["--peek", "--window"])]
        # Each build on the tree with its infected files (planted again), then on the tree as it
        # left it (the same files, repaired: nothing to repair).
        clean_runs = [(t[0] + ", nothing to repair", t) for t in tools]
        names = [w[0] for w in walks] + [t[0] for t in tools] + [c[0] for c in clean_runs]
        # [measure][on the tree?][name]: values by round, wall seconds (0) and CPU seconds (1).
        times = [{True: {n: [] for n in names}, False: {n: [] for n in names}} for _ in range(2)]
        rss = {t[0]: [] for t in tools}
        counts, scanned = {}, {}

        def note(on_tree, name, measured):
            for m in range(2):
                times[m][on_tree][name].append(measured[m])

        for r in range(a.runs):
            # The builds take turns at going first, so that neither gains from the other's warm cache.
            order = tools if r % 2 == 0 else tools[::-1]
            for on_tree in (True, False):
                if not on_tree:
                    os.rename(tree, parked)
                for name, args in walks:
                    note(on_tree, name, timer.run("bare_walk.exe", ["C:\\cleavix\\walk.txt"] + args))
                counts[on_tree] = listed("walk")
                for tool in order:
                    if on_tree:
                        replant()
                    measured = run_tool(tool)
                    note(on_tree, tool[0], measured)
                    if on_tree:
                        rss[tool[0]].append(measured[2])
                        scanned[tool[0]] = scanned_line(tool)
                        note(on_tree, tool[0] + ", nothing to repair", run_tool(tool))
                    else:
                        # The same run as the fixed cost of both.
                        note(on_tree, tool[0] + ", nothing to repair", measured)
                if not on_tree:
                    os.rename(parked, tree)
            print("round %d of %d done" % (r + 1, a.runs), file=sys.stderr, flush=True)

        entries = sum(counts[True].values()) - sum(counts[False].values())
        print("tree on D:           %d files (%d large clean programs, %d infected), plus C: of the prefix"
              % (a.files, a.files // a.large_every if a.large_every else 0, len(infected)))
        print("bare_walk listed     %s with the tree, %s with D: empty: %d entries on D:"
              % (" ".join("%s %d" % kv for kv in counts[True].items()),
                 " ".join("%s %d" % kv for kv in counts[False].items()), entries))
        for label in scanned:
            print("Cleavix reported     %s (%s, on the tree)" % (scanned[label], label))
        print("rounds               %d: each program once on the tree, then once with D: empty (its fixed cost);"
              " per entry: (median on the tree - median fixed) / %d entries" % (a.runs, entries))
        print()
        pairs = [(tools[1][0], tools[0][0]), (clean_runs[1][0], clean_runs[0][0])] if a.before else []
        for m, title in ((0, "wall time"),
                         (1, "CPU time of the program and its wineserver (less stretched by the machine's other work)")):
            table(title, times[m][True], times[m][False], entries, walks[-1][0], pairs)
            for label, clean_label in zip([t[0] for t in tools], [c[0] for c in clean_runs]):
                per_repair = [(x - y) / len(infected) for x, y in zip(times[m][True][label], times[m][True][clean_label])]
                print("  %s: a repair costs %.1f ms (median by round; %.1f to %.1f)"
                      % (label, 1000 * statistics.median(per_repair), 1000 * min(per_repair), 1000 * max(per_repair)))
            print()
        print("Cleavix peak memory  " + "; ".join("%s: %d KiB with %d files on D:, %d KiB with %d"
                                                % (t[0], rss_small[t[0]], a.small, max(rss[t[0]]), a.files)
                                                for t in tools))
    return 0


if __name__ == "__main__":
    sys.exit(main())
