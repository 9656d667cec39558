#!/usr/bin/env python3
"""The demo: Cleavix.exe on a sandbox machine with inert sample files, then its log and report.

    scripts/demo            with the dialog on $DISPLAY when there is one, else silent
    scripts/demo --silent   always silent, under a private Xvfb
    scripts/demo --keep     keep the sandbox run folder to look at afterwards
"""
import argparse
import filecmp
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, HERE)
os.environ.setdefault("CLEAVIX_BIN", os.path.join(SOURCE, "build", "win32", "bin"))
os.environ.setdefault("CLEAVIX_SANDBOX_ROOT", os.path.join(SOURCE, "build", "win32", "sandbox"))
os.environ.setdefault("CLEAVIX_NATIVE_BIN", os.path.join(SOURCE, "build", "native", "bin"))

from cleavix import CleavixSandbox, TITLE, IDOK  # noqa: E402

try:
    from samples import plant_demo_samples  # noqa: E402
except ImportError:  # the samples arrive with the file walk
    plant_demo_samples = None


def listing(root):
    rows = []
    for dirpath, _, files in os.walk(root):
        for f in sorted(files):
            p = os.path.join(dirpath, f)
            st = os.lstat(p)
            ro = "" if st.st_mode & 0o200 else " (read-only)"
            rows.append("  D:\\%s  %d bytes%s" % (os.path.relpath(p, root).replace("/", "\\"), st.st_size, ro))
    return "\n".join(rows) or "  (empty)"


def main():
    # A stopped demo still stops its programs and its server (the sandbox's close runs).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser()
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    interactive = bool(os.environ.get("DISPLAY")) and not a.silent

    print("Making the sandbox machine (a Wine prefix of its own, no way out of build/win32/sandbox)...")
    display = os.environ["DISPLAY"] if interactive else True
    with CleavixSandbox(name="demo", display=display, keep=a.keep) as sb:
        d = sb.add_drive("d", "hd")
        expected = plant_demo_samples(d) if plant_demo_samples else {}
        print("Drive D: before the run:\n" + listing(d))
        if expected:
            print("What the run should do:")
            for name, what in expected.items():
                print("  D:\\%s: %s" % (name, what))
        if interactive:
            print("Running Cleavix.exe /START on your display; close its report to finish.")
            p = sb.start_cleavix(["/START"])
            rc = p.wait(3600)
            log = sb.read_log()
        else:
            print("Running Cleavix.exe /S (silent) under a private Xvfb...")
            r = sb.run_silent()
            rc, log = r.exit_code, r.log
        print("Exit code: %d" % rc)
        print("Drive D: after the run:\n" + listing(d))
        original = os.path.join(d, "Originals", "editor.exe")
        for name in ("infected.exe", "readonly_infected.exe"):
            repaired = os.path.join(d, "Apps", name)
            if os.path.exists(original) and os.path.exists(repaired):
                same = filecmp.cmp(original, repaired, shallow=False)
                print("  D:\\Apps\\%s is %s D:\\Originals\\editor.exe" % (name, "byte for byte" if same else "NOT the same as"))
        print("\n----- C:\\cleavix\\Torvane.log -----")
        print(log.replace("\r\n", "\n") if log is not None else "(no log file)")
        if a.keep:
            print("The run folder is kept: %s" % sb.dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
