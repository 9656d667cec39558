#!/usr/bin/env python3
"""Many kills during repairs and deletions, each followed by a second run, on both sides: prints
how many files each kind of fault left (tests/support/sandbox/killtest.py says what is checked).

    bench/kill_bench.py [--offline 500] [--wine 60] [--seed N] [--before DIR]

--offline N   N kills of cleavix-offline (SIGKILL at a random instant of a run) as root, and N as
              the files' unprivileged owner (nobody; as root only)
--wine N      N kills of Cleavix.exe and its wineserver in a sandbox prefix (0: none)
--before DIR  also counts the programs in DIR (cleavix-offline, win32/Cleavix.exe), for instance
              a build of an older commit, under the same kills

Needs both builds (build/native, build/win32). Not part of scripts/test.
"""
import argparse
import os
import random
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support", "sandbox"))
os.environ.setdefault("CLEAVIX_BIN", os.path.join(SOURCE, "build", "win32", "bin"))
os.environ.setdefault("CLEAVIX_SANDBOX_ROOT", os.path.join(SOURCE, "build", "win32", "sandbox"))
os.environ.setdefault("CLEAVIX_SOURCE", SOURCE)

import killtest  # noqa: E402

NATIVE = os.path.join(SOURCE, "build", "native", "bin")
NOBODY = 65534


def offline_side(label, offline, layout, count, seed):
    top = tempfile.mkdtemp(prefix="cleavix-kill-")
    os.chmod(top, 0o755)
    try:
        users = [("root", (), None)]
        if os.geteuid() == 0:
            users.append(("nobody", ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"),
                          NOBODY))
        for user, prefix, uid in users:
            tally = killtest.Tally()
            length = killtest.offline_trials(offline, layout, os.path.join(top, "vol"), count,
                                             random.Random(seed), tally, prefix=prefix, uid=uid)
            for line in tally.lines("%s, offline as %s (a run: %.0f ms)" % (label, user, length * 1000)):
                print(line, flush=True)
    finally:
        killtest.remove_tree(top)


def wine_side(label, exe_dir, layout, count, seed):
    import sandbox as sandbox_mod
    from cleavix import CleavixSandbox
    with CleavixSandbox(name="kill-bench", display=True) as sb:
        vol = sb.add_drive("d", "hd")
        if exe_dir != os.environ["CLEAVIX_BIN"]:
            sb.install(exe_dir, names=["Cleavix.exe"], dest="C:\\old")
            exe = "C:\\old\\Cleavix.exe"
        else:
            exe = "Cleavix.exe"
        tally = killtest.Tally()
        per_file = killtest.wine_trials(sb, layout, vol, count, random.Random(seed), tally,
                                        lambda: sandbox_mod.kill_server(sb.prefix, sb.home), exe=exe)
        for line in tally.lines("%s, Cleavix.exe under Wine (a file: %.1f ms)" % (label, per_file * 1000)):
            print(line, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--offline", type=int, default=500)
    ap.add_argument("--wine", type=int, default=60)
    ap.add_argument("--seed", type=int, default=20)
    ap.add_argument("--before")
    a = ap.parse_args()
    sample = os.path.join(NATIVE, "cleavix-sample")
    top = tempfile.mkdtemp(prefix="cleavix-kill-layout-")
    try:
        layout = killtest.Layout(sample, top)
        print("a volume: %d repairs, %d deletions, %d files in all"
              % (layout.repairs, layout.deletions, len(layout.expect)), flush=True)
        sides = [("this build", os.path.join(NATIVE, "cleavix-offline"), os.environ["CLEAVIX_BIN"])]
        if a.before:
            sides.insert(0, ("before", os.path.join(a.before, "cleavix-offline"), os.path.join(a.before, "win32")))
        for label, offline, exe_dir in sides:
            if a.offline:
                offline_side(label, offline, layout, a.offline, a.seed)
            if a.wine:
                wine_side(label, exe_dir, layout, a.wine, a.seed)
    finally:
        killtest.remove_tree(top)


if __name__ == "__main__":
    main()
