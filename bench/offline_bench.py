#!/usr/bin/env python3
"""The offline cleaner against find, a single-threaded C floor and fd, on two trees, side by side.

The trees: the nested one (50,000 small random files in 500 folders, a few hundred large clean
programs, copies of Wine's own 32-bit DLLs, large random files, infected and viral samples from
the sample builder: about 45 files a folder), and one shaped like a Windows volume (25,000
folders of 2 to 8 files each, a fifth of them large: a real PE header in a sparse file; a few
samples). On each, hyperfine times

  find       find ROOT -type f -size +65000c | wc -l
  floor      bench/walk_floor.c: one thread that lists every folder, looks at every entry and
             reads the headers (and the entry code) of every large file
  fd         fdfind --no-ignore --hidden --type f --size +65001b . ROOT | wc -l   (parallel)
  cleavix-offline --dry-run --quiet with --jobs 1, --jobs 4 and the default

warm, pinned to two CPUs with taskset, and where it may (as root, with /proc/sys/vm/drop_caches
writable) cold, the page cache dropped before each run; it prints the medians, each one's ratio to
find and the CPU time of one warm run, and checks that the cleaner detects exactly the planted
samples and writes the same log for every --jobs. --million adds the peak memory (RSS) and time of
--jobs 1, --jobs 4 and the default on a tree of a million files in 200,000 folders; --against DIR
adds the --jobs 1 and default runs of another build's cleaner to the same tables; --yara times
YARA and ClamAV with rules of ours on the nested tree. It installs hyperfine and fd-find (and
yara and clamav for --yara) with apt-get when they are missing. Not part of the test command.

usage: bench/offline_bench.py [--bin DIR] [--against DIR] [--dir DIR] [--tree both|nested|windows|none] [--runs N]
                              [--cold-runs N] [--no-cold] [--win-folders N] [--million] [--yara]
                              [--keep]
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"
TOOLS = {"hyperfine": "hyperfine", "fdfind": "fd-find", "yara": "yara", "clamscan": "clamav"}
DROP_CACHES = "/proc/sys/vm/drop_caches"

# The byte shapes the detection looks for (see src/infection): the entry stub, the stub tail in
# front of the jump target T = E + 21 + rel32, and the mov ecx / xor / rol steps behind T.
STUB_TAIL = [0x24, 0x0F, 0xC1, 0xE0, 0x10, 0x66, 0x8B, 0x07, 0x83, 0xC7, 0x02, 0xEB, 0xE2, 0x61, 0xE9, 0xAA,
             0x25, 0xF9, 0xFF, 0x00]


def yara_rule():
    """Our YARA rule: the whole entry-code test, with each step taking the lowest distance that
    matches, as the program's search does. The entry point's file offset E is converted as the
    program converts it, through the last section whose VirtualAddress is below the entry point
    (YARA's own pe.entry_point rounds raw offsets down to the file alignment, as the loader does).
    Unlike the program, YARA's pe module needs a well-formed MZ and PE header."""
    EP = "pe.entry_point_raw"
    SEC = "pe.sections[s]"
    E = "(%s - %s.virtual_address + %s.raw_data_offset)" % (EP, SEC, SEC)
    T = "(%s + 21 + int32(%s + 17))" % (E, E)

    def u32(at, b):
        return "uint32(%s) == 0x%02X%02X%02X%02X" % (at, b[3], b[2], b[1], b[0])

    def mov(p):
        return "(uint8(%s) == 0xB9 and uint8(%s + 4) == 0x00)" % (p, p)

    def xor(p):
        return "(uint16(%s) == 0x3481 and uint8(%s + 2) == 0x0E)" % (p, p)

    def rol(p):
        return "(uint16(%s) == 0x04C1 and uint8(%s + 2) == 0x0E)" % (p, p)

    tail = " and\n        ".join(u32("%s - %d" % (T, 20 - 4 * n), STUB_TAIL[4 * n:4 * n + 4]) for n in range(5))
    steps = (
        "for any i in (0, 2, 4, 6, 8) : (\n"
        "          %s and for all a in (0, 2, 4, 6, 8) : (a >= i or not %s) and\n"
        "          for any j in (0, 2, 4, 6, 8, 10, 12, 14, 16) : (\n"
        "            %s and for all b in (0, 2, 4, 6, 8, 10, 12, 14, 16) : (b >= j or not %s) and\n"
        "            for any k in (0, 2, 4, 6, 8) : %s))"
    ) % (mov("%s + i" % T), mov("%s + a" % T), xor("%s + i + 5 + j" % T), xor("%s + i + 5 + b" % T),
         rol("%s + i + 5 + j + 7 + k" % T))

    def code(strict):
        stub = ["uint16(%s) == 0xBE60" % E,
                "uint32(%s + 6) == 0x2000BE8D" % E,
                "uint32(%s + 10) == 0x8357FFF9" % E,
                "uint16(%s + 14) == 0xFFCD" % E,
                "uint8(%s + 16) == 0xE9" % E]
        if strict:
            stub.append("uint32(%s + 2) == 0x0046F000" % E)
        last = ("(s == pe.number_of_sections - 1 or for all t in (s + 1 .. pe.number_of_sections - 1) :\n"
                "        (pe.sections[t].virtual_address >= %s))" % EP)
        return ("for any s in (0 .. pe.number_of_sections - 1) : (\n"
                "        %s.virtual_address < %s and %s and\n"
                "        %s + 512 <= filesize and\n        %s and\n        %s and\n        %s)" %
                (SEC, EP, last, E, " and\n        ".join(stub), tail, steps))

    return ('import "pe"\n\n'
            "rule quillmoth_infected {\n  condition:\n    filesize >= 73000 and\n      %s\n}\n\n"
            "rule quillmoth_viral {\n  condition:\n    filesize > 65000 and\n      %s\n}\n") % (code(False), code(True))


def clamav_db():
    """Our ClamAV logical signatures: the entry stub anchored at the entry point (strict mov esi
    immediate for the viral one), the stub tail followed within the reach of the steps by the xor
    and rol instructions, and the stub tail followed by the mov ecx opcode. ClamAV cannot follow
    the stub's jump to its target nor ask for even distances, and it rounds raw offsets down to
    the file alignment when it finds the entry point."""
    tail = "".join("%02x" % b for b in STUB_TAIL)
    rest = "%s{5-29}81340e????????{0-8}c1040e;%s[0-8]b9" % (tail, tail)
    return ("Quillmoth.Infected;Engine:51-255,Target:1,FileSize:73000-4294967295;0&1&2;"
            "EP+0:60be{4}8dbe0020f9ff5783cdffe9;%s\n"
            "Quillmoth.Viral;Engine:51-255,Target:1,FileSize:65001-4294967295;0&1&2;"
            "EP+0:60be00f046008dbe0020f9ff5783cdffe9;%s\n") % (rest, rest)


def ensure_tools(skip=()):
    missing = sorted({pkg for tool, pkg in TOOLS.items() if not shutil.which(tool) and tool not in skip})
    if missing:
        print("installing", " ".join(missing), flush=True)
        subprocess.run(["apt-get", "install", "-y"] + missing, check=True)


def ensure_binaries(bin_dir):
    offline, sample = os.path.join(bin_dir, "cleavix-offline"), os.path.join(bin_dir, "cleavix-sample")
    if not (os.access(offline, os.X_OK) and os.access(sample, os.X_OK)):
        subprocess.run(["cmake", "--preset", "native"], cwd=REPO, check=True)
        subprocess.run(["cmake", "--build", "--preset", "native"], cwd=REPO, check=True)
    return offline, sample


def build_tree(root, sample_tool, args):
    rng = random.Random(20261218)
    folders = []
    for a in range(10):
        for b in range(10):
            for c in range(5):
                folders.append(os.path.join(root, "d%02d" % a, "s%02d" % b, "t%d" % c))
    for f in folders:
        os.makedirs(f, exist_ok=True)

    for n in range(args.small):
        size = rng.randint(0, 4096)
        with open(os.path.join(folders[n % len(folders)], "f%05d.dat" % n), "wb") as f:
            f.write(rng.randbytes(size))
    # Large files that are no programs: opened and rejected at their header.
    for n in range(args.large_random):
        with open(os.path.join(rng.choice(folders), "big%03d.bin" % n), "wb") as f:
            f.write(rng.randbytes(rng.randint(65001, 400000)))

    dlls = sorted(os.path.join(WINE_DLLS, n) for n in os.listdir(WINE_DLLS)
                  if os.path.getsize(os.path.join(WINE_DLLS, n)) > 65000)
    if not dlls:
        sys.exit("no Wine DLLs in " + WINE_DLLS)
    for n in range(args.pe):
        src = dlls[n % len(dlls)]
        shutil.copyfile(src, os.path.join(rng.choice(folders), "%03d_%s" % (n, os.path.basename(src))))

    # The sample builder appends the virus's sections at the clean file's end; padded to the file
    # alignment first, their raw offsets are aligned, as a loader (and ClamAV) needs them.
    planted = []
    candidates = iter(dlls)
    padded = os.path.join(root, "..", "padded.dll")
    while len(planted) < args.infected:
        src = next(candidates, None)
        if src is None:
            sys.exit("not enough Wine DLLs the sample builder can infect")
        with open(src, "rb") as f:
            data = f.read()
        with open(padded, "wb") as f:
            f.write(data + b"\0" * (-len(data) % 512))
        out = os.path.join(rng.choice(folders), "inf_" + os.path.basename(src))
        if subprocess.run([sample_tool, "infect", padded, out], stderr=subprocess.DEVNULL).returncode == 0:
            planted.append(out)
    os.remove(padded)
    for n in range(args.viral):
        out = os.path.join(rng.choice(folders), "viral%02d.exe" % n)
        subprocess.run([sample_tool, "viral", out, "--size", str(rng.randint(65001, 120000))], check=True)
        planted.append(out)
    return planted


def peak_rss_kb(cmd):
    """Runs CMD (a list) and returns its exit status and peak resident memory in kB. It is started
    through /usr/bin/time: a child forked from this (large) Python process would count the
    parent's memory as its own until it runs the program."""
    p = subprocess.run(["/usr/bin/time", "-f", "%x %M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    status, rss = p.stderr.decode().strip().splitlines()[-1].split()
    return int(status), int(rss)


def can_drop_caches():
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def detections(cmd, parse):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, shell=True)
    return {parse(line) for line in p.stdout.decode(errors="replace").splitlines() if parse(line)}


def build_windows_tree(root, sample_tool, args):
    """A tree shaped like a Windows volume: ARGS.win_folders folders (each under one of the last
    folders made, mostly, so that it goes some levels deep) of 2 to 8 files each, a fifth of them
    large: the first 4 KiB of a Wine DLL (a real PE header) in a sparse file of 65,001 to 400,000
    bytes. A few infected and viral samples are planted among them. Returns the planted paths."""
    rng = random.Random(20261219)
    heads = []
    for n in sorted(os.listdir(WINE_DLLS)):
        path = os.path.join(WINE_DLLS, n)
        if os.path.getsize(path) > 65000:
            with open(path, "rb") as f:
                heads.append(f.read(4096))
    folders = [root]
    for n in range(args.win_folders - 1):
        parent = rng.choice(folders[-30:]) if rng.random() < 0.8 else rng.choice(folders)
        folder = os.path.join(parent, "Dir%05d" % n)
        os.mkdir(folder)
        folders.append(folder)
    for i, folder in enumerate(folders):
        for n in range(rng.randint(2, 8)):
            path = os.path.join(folder, "file%d_%d.dll" % (i, n))
            with open(path, "wb") as f:
                if rng.random() < 0.2:
                    f.write(heads[rng.randrange(len(heads))])
                    f.truncate(rng.randint(65001, 400000))
                else:
                    f.write(rng.randbytes(rng.randint(0, 2048)))
    planted = []
    clean = os.path.join(root, "..", "win-clean.exe")
    for n in range(args.infected // 3 or 1):
        subprocess.run([sample_tool, "clean", clean, "--size", "90000"], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(rng.choice(folders), "inf%02d.exe" % n)
        subprocess.run([sample_tool, "infect", clean, out], check=True, stdout=subprocess.DEVNULL)
        planted.append(out)
    os.remove(clean)
    for n in range(args.viral // 2 or 1):
        out = os.path.join(rng.choice(folders), "viral%02d.exe" % n)
        subprocess.run([sample_tool, "viral", out, "--size", "70000"], check=True, stdout=subprocess.DEVNULL)
        planted.append(out)
    return planted


def build_million_tree(root, files, folders):
    """FILES empty files in FOLDERS folders, nested a few levels deep as on a Windows volume."""
    rng = random.Random(20261220)
    made = [root]
    for n in range(folders - 1):
        parent = rng.choice(made[-30:]) if rng.random() < 0.8 else rng.choice(made)
        folder = os.path.join(parent, "D%06d" % n)
        os.mkdir(folder)
        made.append(folder)
    for n in range(files):
        open(os.path.join(made[n % folders], "f%07d" % n), "wb").close()


def hyperfine(cmds, runs, export, prepare=None, warmup=2):
    hf = ["hyperfine", "--runs", str(runs), "--ignore-failure", "--style", "basic", "--export-json", export]
    hf += ["--prepare", prepare] if prepare else ["--warmup", str(warmup)]
    for name, cmd in cmds:
        hf += ["-n", name, cmd]
    subprocess.run(hf, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(export) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def cpu_seconds(cmd):
    """User + system CPU seconds of one run of the shell command CMD (children included)."""
    before = os.times()
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def measure_tree(title, root, planted, tools, args, top):
    """Times the walkers on ROOT warm and (as root) cold, on every CPU and pinned to two, and
    prints the table. Returns whether every check held (exact detections, the same log for every
    job count)."""
    offline, floor_tool = tools
    files = sum(len(f) for _, _, f in os.walk(root))
    folders = sum(1 for _ in os.walk(root))
    large = sum(1 for d, _, fs in os.walk(root) for f in fs if os.path.getsize(os.path.join(d, f)) > 65000)
    print()
    print("== %s: %d files (%d larger than 65,000 bytes) in %d folders, %d infected or viral" %
          (title, files, large, folders, len(planted)), flush=True)
    walkers = [
        ("find", "find %s -type f -size +65000c | wc -l" % root),
        ("floor (C, 1 thread)", "%s %s" % (floor_tool, root)),
        ("fd", "fdfind --no-ignore --hidden --type f --size +65001b . %s | wc -l" % root),
        ("cleavix --jobs 1", "%s --dry-run --quiet --jobs 1 %s" % (offline, root)),
        ("cleavix --jobs 4", "%s --dry-run --quiet --jobs 4 %s" % (offline, root)),
        ("cleavix default", "%s --dry-run --quiet %s" % (offline, root)),
    ]
    if args.against:  # another build's cleaner, timed side by side in the same runs
        other = os.path.join(args.against, "cleavix-offline")
        walkers += [("other --jobs 1", "%s --dry-run --quiet --jobs 1 %s" % (other, root)),
                    ("other default", "%s --dry-run --quiet %s" % (other, root))]

    def quoted_path(line):  # a walk line names its file in double quotes
        return line.split('"')[1] if line.count('"') >= 2 else None

    found, logs = {}, {}
    for name, jobs in (("cleavix --jobs 1", ["--jobs", "1"]), ("cleavix --jobs 4", ["--jobs", "4"]),
                       ("cleavix default", [])):
        out = subprocess.run([offline, "--dry-run"] + jobs + [root], stdout=subprocess.PIPE).stdout.decode()
        logs[name] = out
        found[name] = {quoted_path(l) for l in out.splitlines() if quoted_path(l)}
    listed = subprocess.run(walkers[0][1].replace("| wc -l", ""), shell=True, stdout=subprocess.PIPE).stdout
    by_fd = subprocess.run(walkers[2][1].replace("| wc -l", ""), shell=True, stdout=subprocess.PIPE).stdout
    by_floor = subprocess.run(walkers[1][1], shell=True, stdout=subprocess.PIPE).stdout.decode().strip()
    same_listing = sorted(listed.split()) == sorted(by_fd.split()) and by_floor == str(len(listed.split()))
    same_logs = len(set(logs.values())) == 1
    exact = all(found[n] == set(planted) for n in found)

    pinned = [(name, "taskset -c 0,1 " + cmd) for name, cmd in walkers]
    conditions = [("warm", walkers, None), ("warm, 2 CPUs", pinned, None)]
    if can_drop_caches() and not args.no_cold:
        drop = "sync; echo 3 > %s" % DROP_CACHES
        conditions += [("cold", walkers, drop), ("cold, 2 CPUs", pinned, drop)]
    results = {}
    for n, (label, cmds, prepare) in enumerate(conditions):
        runs = args.runs if prepare is None else args.cold_runs
        results[label] = hyperfine(cmds, runs, os.path.join(top, "hf%d.json" % n), prepare)
    cpu = {name: cpu_seconds(cmd) for name, cmd in walkers}

    print("CPUs this run may use: %d (online: %d); load before: %s" %
          (len(os.sched_getaffinity(0)), os.cpu_count(), " ".join("%.2f" % l for l in os.getloadavg())))
    header = "%-20s" % "command"
    for label, _, _ in conditions:
        header += " %14s %7s" % (label + " (s)", "x find")
    print(header + " %8s" % "CPU (s)")
    for name, _ in walkers:
        row = "%-20s" % name
        for label, _, _ in conditions:
            r = results[label]
            row += " %14.3f %7.2f" % (r[name]["median"], r[name]["median"] / r["find"]["median"])
        print(row + " %8.2f" % cpu[name])
    for label, _, _ in conditions:
        r = results[label]
        d, s = r["cleavix default"]["median"], r["cleavix --jobs 1"]["median"]
        print("%-14s default: %.2fx find, %.2fx fd, %.2fx --jobs 1; --jobs 1: %.2fx the floor" %
              (label + ":", d / r["find"]["median"], d / r["fd"]["median"], d / s,
               s / r["floor (C, 1 thread)"]["median"]))
    print("detections exactly the planted samples: %s; fd, find and the floor list the same large files: %s; "
          "the log is the same for --jobs 1, --jobs 4 and the default: %s" %
          tuple("yes" if b else "NO" for b in (exact, same_listing, same_logs)))
    return exact and same_listing and same_logs


def build_floor(out_dir):
    src = os.path.join(REPO, "bench", "walk_floor.c")
    out = os.path.join(out_dir, "walk_floor")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        os.makedirs(out_dir, exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", out, src], check=True)
    return out


def yara_and_clamav(root, planted, offline, top, args):
    """YARA and ClamAV with rules of ours for the same detection, against --jobs 1 (warm)."""
    rule, db = os.path.join(top, "quillmoth.yar"), os.path.join(top, "quillmoth.ldb")
    with open(rule, "w") as f:
        f.write(yara_rule())
    with open(db, "w") as f:
        f.write(clamav_db())
    cmds = [("cleavix --jobs 1", "%s --dry-run --quiet --jobs 1 %s" % (offline, root)),
            ("yara", "yara -p 1 -r %s %s" % (rule, root)),
            ("clamscan", "clamscan -r --no-summary -d %s %s" % (db, root))]
    found = {
        "yara": detections(cmds[1][1], lambda l: l.split(" ", 1)[1] if l.startswith("quillmoth_") else None),
        "clamscan": detections(cmds[2][1], lambda l: l.rsplit(": ", 1)[0] if l.endswith(" FOUND") else None),
    }
    r = hyperfine(cmds, args.runs, os.path.join(top, "hf-yara.json"))
    serial = r["cleavix --jobs 1"]["median"]
    for name in ("yara", "clamscan"):
        print("%-10s %8.3f s  %.0fx --jobs 1; detections exactly the samples: %s" %
              (name, r[name]["median"], r[name]["median"] / serial, "yes" if found[name] == set(planted) else "NO"))
    return all(found[n] == set(planted) for n in found)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(REPO, "build", "native", "bin"))
    ap.add_argument("--against", metavar="DIR",
                    help="also time the cleavix-offline in DIR (another build) in the same runs")
    ap.add_argument("--dir", help="where the trees are built (default: a new folder under /tmp)")
    ap.add_argument("--small", type=int, default=50000)
    ap.add_argument("--large-random", type=int, default=100)
    ap.add_argument("--pe", type=int, default=300)
    ap.add_argument("--infected", type=int, default=30)
    ap.add_argument("--viral", type=int, default=10)
    ap.add_argument("--win-folders", type=int, default=25000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cold-runs", type=int, default=3)
    ap.add_argument("--no-cold", action="store_true", help="no cold-cache runs even as root")
    ap.add_argument("--tree", choices=("both", "nested", "windows", "none"), default="both",
                    help="the trees timed (none: only --million)")
    ap.add_argument("--keep", action="store_true", help="keep the trees afterwards")
    ap.add_argument("--yara", action="store_true", help="also time yara and clamscan on the first tree")
    ap.add_argument("--million", action="store_true",
                    help="also the peak memory on a tree of a million files in 200,000 folders")
    args = ap.parse_args()

    ensure_tools(() if args.yara else ("yara", "clamscan"))
    offline, sample_tool = ensure_binaries(os.path.abspath(args.bin))
    floor_tool = build_floor(os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench"))
    top = args.dir or tempfile.mkdtemp(prefix="cleavix-bench-")
    ok = True
    try:
        if args.tree in ("both", "nested"):
            root = os.path.join(top, "tree")
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            planted = build_tree(root, sample_tool, args)
            ok = measure_tree("nested tree (about 45 files a folder)", root, planted, (offline, floor_tool), args,
                              top) and ok
            if args.yara:
                ok = yara_and_clamav(root, planted, offline, top, args) and ok
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)
        if args.tree in ("both", "windows"):
            root = os.path.join(top, "windows")
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            planted = build_windows_tree(root, sample_tool, args)
            ok = measure_tree("Windows-shaped tree (2-8 files a folder, a fifth large)", root, planted,
                              (offline, floor_tool), args, top) and ok
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)
        if args.million:
            root = os.path.join(top, "million")
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            build_million_tree(root, 1000000, 200000)
            print()
            print("== a million empty files in 200,000 folders: peak memory (RSS) and wall time")
            for name, jobs in (("--jobs 1", ["--jobs", "1"]), ("--jobs 4", ["--jobs", "4"]), ("default", [])):
                start = time.monotonic()
                code, rss = peak_rss_kb([offline, "--dry-run", "--quiet"] + jobs + [root])
                print("%-10s %10d kB %8.2f s  status %d" % (name, rss, time.monotonic() - start, code))
            shutil.rmtree(root, ignore_errors=True)
        return 0 if ok else 1
    finally:
        if not args.keep and not args.dir:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
