"""Runs ended at random instants during repairs and deletions, then a second run, for the kill
tests (tests/offline/test_kill.py, tests/scenario/test_kill.py) and bench/kill_bench.py.

A layout is a folder of inert samples made once: infected programs (some read-only), viral files
(one read-only), unrepairable ones, clean programs with data past their last section (an
installer's, and the virus's own body with nothing of ours beside it) and a plain clean one. Each
trial copies it to a volume, starts the first run, kills it, lets a second run go to its end and
checks every file: repaired byte for byte with its mode (or read-only state) kept, deleted when
viral or unrepairable, as it was when clean, and nothing of ours left (no private folder).

    layout = Layout(sample_tool, top)
    faults = layout.check(vol)      # {"not cut": [...], ...}: empty when all is well
"""

import os
import shutil
import stat
import subprocess

# What a second run may leave wrong, by kind.
FAULTS = ("not cut", "torn", "mode lost", "read-only lost", "repairable deleted", "viral left",
          "clean changed", "ours left", "extra file")


def _sample(tool, *args):
    subprocess.run([tool] + [str(a) for a in args], check=True, stdout=subprocess.DEVNULL, timeout=60)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


class Layout:
    """The files of one trial, made once in TOP/template, and what each must be afterwards."""

    def __init__(self, sample_tool, top, copies=1):
        self.top = top
        self.template = os.path.join(top, "template")
        originals = os.path.join(top, "originals")
        for d in (self.template, originals):
            os.makedirs(d, exist_ok=True)
        os.chmod(top, 0o755)
        # rel -> (what, bytes, mode): "repaired" (to these bytes), "kept" (these bytes), "deleted"
        self.expect = {}
        for copy in range(copies):
            for sections in (1, 2, 3, 5, 11):
                clean = os.path.join(originals, "c%d_%d.exe" % (copy, sections))
                _sample(sample_tool, "clean", clean, "--sections", sections, "--size", 80000)
                for rel, mode in (("Apps/a%d_%d.exe" % (copy, sections), 0o644),
                                  ("Apps/ro%d_%d.exe" % (copy, sections), 0o444),
                                  ("Deep/x/y/d%d_%d.exe" % (copy, sections), 0o640)):
                    self._put(rel, mode, "repaired", _read(clean),
                              lambda path, c=clean: _sample(sample_tool, "infect", c, path))
            for k in range(4):
                self._put("Down/v%d_%d.exe" % (copy, k), 0o444 if k == 0 else 0o644, "deleted", None,
                          lambda path, k=k: _sample(sample_tool, "viral", path, "--size", 70000 + 4096 * k))
            self._put("Apps/u%d.exe" % copy, 0o644, "deleted", None,
                      lambda path, c=clean: _sample(sample_tool, "unrepairable", c, path))
        # Data past the last section that must never be cut: an installer's, and the very body
        # a repair cuts away, with the header the repair leaves but none of its note.
        plain = os.path.join(originals, "plain.exe")
        _sample(sample_tool, "clean", plain, "--sections", 3, "--size", 80000)
        base = _read(plain)
        self._put("Apps/clean.exe", 0o644, "kept", base)
        installer = base[:0xA00] + bytes((i * 131 + 7) & 0xFF for i in range(50000))
        self._put("Apps/setup.exe", 0o644, "kept", installer)
        infected = os.path.join(originals, "body.exe")
        small = os.path.join(originals, "small.exe")
        _sample(sample_tool, "clean", small, "--sections", 3)
        _sample(sample_tool, "infect", small, infected)
        body = _read(small) + _read(infected)[len(_read(small)):]
        self._put("Apps/sfx.exe", 0o555, "kept", body)

    def _put(self, rel, mode, what, expected, make=None):
        path = os.path.join(self.template, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if make:
            make(path)
        else:
            with open(path, "wb") as f:
                f.write(expected)
        os.chmod(path, mode)
        self.expect[rel] = (what, expected if what != "deleted" else None, mode)

    @property
    def repairs(self):
        return sum(1 for what, _, _ in self.expect.values() if what == "repaired")

    @property
    def deletions(self):
        return sum(1 for what, _, _ in self.expect.values() if what == "deleted")

    def make_volume(self, vol, uid=None):
        """A fresh copy of the layout at VOL (owned by UID when given)."""
        if os.path.lexists(vol):
            remove_tree(vol)
        shutil.copytree(self.template, vol, copy_function=shutil.copy2)
        if uid is not None:
            for folder, dirs, files in os.walk(vol):
                os.chown(folder, uid, uid)
                for name in files:
                    os.chown(os.path.join(folder, name), uid, uid)

    def check(self, vol, modes="exact"):
        """What is wrong on VOL after the second run, by kind (FAULTS): {kind: [rel, ...]}.
        MODES "exact" compares permission bits; "read-only" only whether the file may be written
        (the Windows program's read-only attribute under Wine)."""
        faults = {}

        def fault(kind, rel):
            faults.setdefault(kind, []).append(rel)

        seen = set()
        for folder, dirs, files in os.walk(vol):
            for name in dirs + files:
                rel = os.path.relpath(os.path.join(folder, name), vol).replace(os.sep, "/")
                if name.startswith(".cleavix-"):
                    fault("ours left", rel)
                elif name in files:
                    seen.add(rel)
                    if rel not in self.expect:
                        fault("extra file", rel)
        for rel, (what, expected, mode) in sorted(self.expect.items()):
            path = os.path.join(vol, *rel.split("/"))
            if what == "deleted":
                if rel in seen:
                    fault("viral left", rel)
                continue
            if rel not in seen:
                fault("repairable deleted" if what == "repaired" else "clean changed", rel)
                continue
            st = os.stat(path)
            if not st.st_mode & stat.S_IRUSR:
                os.chmod(path, stat.S_IMODE(st.st_mode) | stat.S_IRUSR)
            data = _read(path)
            os.chmod(path, stat.S_IMODE(st.st_mode))
            if data != expected:
                if what == "kept":
                    fault("clean changed", rel)
                elif len(data) > len(expected) and data.startswith(expected):
                    fault("not cut", rel)
                else:
                    fault("torn", rel)
                continue
            now = stat.S_IMODE(st.st_mode)
            if modes == "exact" and now != mode:
                fault("mode lost", rel)
            elif modes == "read-only" and bool(now & 0o222) != bool(mode & 0o222):
                fault("read-only lost", rel)
        return faults


def remove_tree(top):
    subprocess.run(["chmod", "-R", "u+rwx", top], stderr=subprocess.DEVNULL)
    shutil.rmtree(top, ignore_errors=True)


class Tally:
    """Counts over many trials: kills, kills that met a run still going, and files by fault."""

    def __init__(self):
        self.trials = 0
        self.interrupted = 0
        self.faults = {kind: 0 for kind in FAULTS}
        self.examples = {}

    def add(self, faults, interrupted):
        self.trials += 1
        self.interrupted += 1 if interrupted else 0
        for kind, rels in faults.items():
            self.faults[kind] += len(rels)
            self.examples.setdefault(kind, rels[0])

    def bad(self):
        return sum(self.faults.values())

    def lines(self, label):
        out = ["%s: %d kills (%d while the first run was still going), %d files left wrong"
               % (label, self.trials, self.interrupted, self.bad())]
        for kind in FAULTS:
            if self.faults[kind]:
                out.append("  %-20s %5d  (e.g. %s)" % (kind, self.faults[kind], self.examples[kind]))
        return out


# --- the offline cleaner ---------------------------------------------------------------------

def offline_run(offline, vol, prefix=(), extra=()):
    return subprocess.Popen(list(prefix) + [offline, "-q"] + list(extra) + [vol], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def offline_trials(offline, layout, vol, count, rng, tally, prefix=(), uid=None, second=None):
    """COUNT trials of cleavix-offline on VOL (run as PREFIX, the volume owned by UID): each first
    run is sent SIGKILL at a random instant of a whole run's length, then SECOND (the same
    program unless given) runs to its end."""
    import signal
    import time
    # The length of a whole run on this machine, from a few of them.
    lengths = []
    for _ in range(3):
        layout.make_volume(vol, uid)
        start = time.monotonic()
        offline_run(offline, vol, prefix).wait(120)
        lengths.append(time.monotonic() - start)
    length = sorted(lengths)[1]
    for _ in range(count):
        layout.make_volume(vol, uid)
        p = offline_run(offline, vol, prefix)
        time.sleep(rng.uniform(0, length))
        interrupted = p.poll() is None
        if interrupted:
            os.kill(p.pid, signal.SIGKILL)
        p.wait(60)
        offline_run(second or offline, vol, prefix).wait(120)
        tally.add(layout.check(vol), interrupted)
    return length


# --- the Windows program under Wine ----------------------------------------------------------

def _count_lines(path, marker):
    try:
        with open(path, "rb") as f:
            return f.read().count(marker)
    except OSError:
        return 0


def wine_trials(sb, layout, vol, count, rng, tally, kill_server, exe="Cleavix.exe"):
    """COUNT trials of EXE in the sandbox SB, whose drive D: is VOL: each first run is killed,
    with its wineserver (KILL_SERVER(), `wineserver -k` for the prefix), at a random instant of
    its walk over D: (after a random number of its log lines there, and a random part of the
    time one file takes), then a second run goes to its end."""
    import signal
    import time
    log = "C:\\cleavix\\KILL.LOG"  # switch values come out in capitals
    log_path = sb.host_path(log)
    marker = b"D:\\"
    lines = layout.repairs + layout.deletions
    # How long the walk over D: takes, from one whole run.
    layout.make_volume(vol)
    p = sb.start(exe, ["/S", "/LOG=" + log])
    while _count_lines(log_path, marker) == 0 and p.poll() is None:
        time.sleep(0.001)
    first = time.monotonic()
    p.wait(300)
    per_file = max((time.monotonic() - first) / max(lines, 1), 0.001)
    for _ in range(count):
        layout.make_volume(vol)
        if os.path.exists(log_path):
            os.unlink(log_path)
        p = sb.start(exe, ["/S", "/LOG=" + log])
        wanted = rng.randrange(lines)
        deadline = time.monotonic() + 300
        while _count_lines(log_path, marker) < wanted and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0005)
        time.sleep(rng.uniform(0, per_file))
        interrupted = p.poll() is None
        if interrupted:
            os.kill(p.pid, signal.SIGKILL)
        p.wait(60)
        kill_server()
        second = sb.start(exe, ["/S", "/LOG=C:\\cleavix\\SECOND.LOG"])
        second.wait(300)
        tally.add(layout.check(vol, modes="read-only"), interrupted)
    return per_file
