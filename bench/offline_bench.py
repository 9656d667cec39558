#!/usr/bin/env python3
"""The offline cleaner against the floor, fd, YARA and ClamAV on one tree, side by side.

Builds a tree of small random files in nested folders, a few hundred large clean programs (copies
of Wine's own 32-bit DLLs), some large random files, and infected and viral samples from the
sample builder. Then, on a warm cache, hyperfine times:

  1. the floor: find ROOT -type f -size +65000c | wc -l
  2. fd: fdfind --no-ignore --hidden --type f --size +65001b . ROOT | wc -l   (parallel walker)
  3. cleavix-offline --dry-run --quiet --jobs 1 ROOT   (the serial walk)
  4. cleavix-offline --dry-run --quiet --jobs 4 ROOT
  5. cleavix-offline --dry-run --quiet ROOT            (the default: one job per CPU, at most 16)
  6. yara -p 1 -r RULE ROOT      with a rule of ours (pe module) for the same detection
  7. clamscan -r --no-summary -d DB ROOT   with a signature of ours anchored at the entry point

and prints the medians, each tool's ratio to the floor and what each tool detected, which must be
exactly the planted samples (and the same log for every --jobs). Then, where it may (as root, with
/proc/sys/vm/drop_caches writable), it times the walkers again with the page cache dropped before
each run. With --million and --folders it also builds a tree of a million small files and one of
100,000 folders and prints the peak memory (RSS) of --jobs 1 and the default on each, side by side.
It installs hyperfine, fd-find, yara and clamav with apt-get when they are missing. Not part of the
test command.

usage: bench/offline_bench.py [--bin DIR] [--dir DIR] [--small N] [--pe N] [--infected N]
                              [--viral N] [--runs N] [--no-yara] [--million] [--keep]
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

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
    """Runs CMD (a list) and returns its exit status and peak resident memory in kB."""
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execv(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def can_drop_caches():
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def build_flat(root, files_per_folder, folders, folder_fanout=100):
    """FOLDERS folders (FOLDER_FANOUT to a parent) with FILES_PER_FOLDER empty files each."""
    for n in range(folders):
        folder = os.path.join(root, "p%03d" % (n // folder_fanout), "q%03d" % (n % folder_fanout))
        os.makedirs(folder, exist_ok=True)
        for i in range(files_per_folder):
            open(os.path.join(folder, "f%04d" % i), "wb").close()


def memory_table(offline, top):
    """Peak RSS of the serial walk and of the default on a tree of a million files and one of
    100,000 folders, each built once."""
    print()
    print("%-34s %14s %14s" % ("tree", "--jobs 1 (kB)", "default (kB)"))
    for name, files, folders in (("1,000,000 files in 1,000 folders", 1000, 1000),
                                 ("100,000 folders, 1 file each", 1, 100000)):
        root = os.path.join(top, "mem")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        build_flat(root, files, folders)
        serial = peak_rss_kb([offline, "--dry-run", "--quiet", "--jobs", "1", root])
        default = peak_rss_kb([offline, "--dry-run", "--quiet", root])
        print("%-34s %14d %14d" % (name, serial[1], default[1]))
        shutil.rmtree(root, ignore_errors=True)


def detections(cmd, parse):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, shell=True)
    return {parse(line) for line in p.stdout.decode(errors="replace").splitlines() if parse(line)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(REPO, "build", "native", "bin"))
    ap.add_argument("--dir", help="where the tree is built (default: a new folder under /tmp)")
    ap.add_argument("--small", type=int, default=50000)
    ap.add_argument("--large-random", type=int, default=100)
    ap.add_argument("--pe", type=int, default=300)
    ap.add_argument("--infected", type=int, default=30)
    ap.add_argument("--viral", type=int, default=10)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", action="store_true", help="keep the tree afterwards")
    ap.add_argument("--no-yara", action="store_true", help="time neither yara nor clamscan")
    ap.add_argument("--million", action="store_true",
                    help="also the peak memory on a tree of a million files and one of 100,000 folders")
    args = ap.parse_args()

    ensure_tools(("yara", "clamscan") if args.no_yara else ())
    offline, sample_tool = ensure_binaries(os.path.abspath(args.bin))
    top = args.dir or tempfile.mkdtemp(prefix="cleavix-bench-")
    root = os.path.join(top, "tree")
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    try:
        planted = set(build_tree(root, sample_tool, args))
        files = sum(len(f) for _, _, f in os.walk(root))
        large = sum(1 for d, _, fs in os.walk(root) for f in fs if os.path.getsize(os.path.join(d, f)) > 65000)
        print("tree: %d files (%d larger than 65,000 bytes), %d infected or viral" % (files, large, len(planted)))

        rule, db = os.path.join(top, "quillmoth.yar"), os.path.join(top, "quillmoth.ldb")
        with open(rule, "w") as f:
            f.write(yara_rule())
        with open(db, "w") as f:
            f.write(clamav_db())

        walkers = [
            ("floor (find)", "find %s -type f -size +65000c | wc -l" % root),
            ("fd", "fdfind --no-ignore --hidden --type f --size +65001b . %s | wc -l" % root),
            ("cleavix --jobs 1", "%s --dry-run --quiet --jobs 1 %s" % (offline, root)),
            ("cleavix --jobs 4", "%s --dry-run --quiet --jobs 4 %s" % (offline, root)),
            ("cleavix default", "%s --dry-run --quiet %s" % (offline, root)),
        ]
        cmds = list(walkers)
        if not args.no_yara:
            cmds += [("yara", "yara -p 1 -r %s %s" % (rule, root)),
                     ("clamscan", "clamscan -r --no-summary -d %s %s" % (db, root))]

        def quoted_path(line):  # a walk line names its file in double quotes
            return line.split('"')[1] if line.count('"') >= 2 else None

        found = {"floor (find)": None}
        listed = subprocess.run(walkers[0][1].replace("| wc -l", ""), shell=True, stdout=subprocess.PIPE).stdout
        by_fd = subprocess.run(walkers[1][1].replace("| wc -l", ""), shell=True, stdout=subprocess.PIPE).stdout
        found["fd"] = None
        same_listing = sorted(listed.split()) == sorted(by_fd.split())
        logs = {}
        for name, jobs in (("cleavix --jobs 1", ["--jobs", "1"]), ("cleavix --jobs 4", ["--jobs", "4"]),
                           ("cleavix default", [])):
            out = subprocess.run([offline, "--dry-run"] + jobs + [root], stdout=subprocess.PIPE).stdout.decode()
            logs[name] = out
            found[name] = {quoted_path(l) for l in out.splitlines() if quoted_path(l)}
        same_logs = len(set(logs.values())) == 1
        if not args.no_yara:
            found["yara"] = detections(cmds[5][1], lambda l: l.split(" ", 1)[1] if l.startswith("quillmoth_") else None)
            found["clamscan"] = detections(cmds[6][1],
                                           lambda l: l.rsplit(": ", 1)[0] if l.endswith(" FOUND") else None)

        export = os.path.join(top, "hyperfine.json")
        hf = ["hyperfine", "--warmup", "2", "--runs", str(args.runs), "--ignore-failure", "--style", "basic",
              "--export-json", export]
        for name, cmd in cmds:
            hf += ["-n", name, cmd]
        subprocess.run(hf, check=True)
        with open(export) as f:
            results = {r["command"]: r for r in json.load(f)["results"]}

        cold = None
        if can_drop_caches():
            cold_export = os.path.join(top, "hyperfine-cold.json")
            hf = ["hyperfine", "--runs", str(args.runs), "--ignore-failure", "--style", "basic",
                  "--prepare", "sync; echo 3 > %s" % DROP_CACHES, "--export-json", cold_export]
            for name, cmd in walkers:
                hf += ["-n", name, cmd]
            subprocess.run(hf, check=True)
            with open(cold_export) as f:
                cold = {r["command"]: r for r in json.load(f)["results"]}

        floor = results["floor (find)"]["median"]
        print()
        print("CPUs this run may use: %d (online: %d)" % (len(os.sched_getaffinity(0)), os.cpu_count()))
        print("%-18s %11s %8s %11s %8s %11s  %s" % ("command", "warm (s)", "x find", "cold (s)", "x find",
                                                    "detections", "exactly the samples"))
        ok = True
        for name, _ in cmds:
            median = results[name]["median"]
            got = found[name]
            count = "-" if got is None else str(len(got))
            exact = "-" if got is None else ("yes" if got == planted else "NO")
            ok = ok and exact != "NO"
            if cold and name in cold:
                c = "%11.3f %8.2f" % (cold[name]["median"], cold[name]["median"] / cold["floor (find)"]["median"])
            else:
                c = "%11s %8s" % ("-", "-")
            print("%-18s %11.3f %8.2f %s %11s  %s" % (name, median, median / floor, c, count, exact))
        print()
        print("fd lists the same large files as find: %s" % ("yes" if same_listing else "NO"))
        print("the log is the same for --jobs 1, --jobs 4 and the default: %s" % ("yes" if same_logs else "NO"))
        ok = ok and same_listing and same_logs
        ours, serial = results["cleavix default"]["median"], results["cleavix --jobs 1"]["median"]
        print("cleavix default: %.2fx find, %.2fx fd, %.2fx --jobs 1" %
              (ours / floor, ours / results["fd"]["median"], ours / serial))
        if not args.no_yara:
            print("cleavix --jobs 1: %.0fx faster than yara, %.0fx faster than clamscan" %
                  (results["yara"]["median"] / serial, results["clamscan"]["median"] / serial))
        if args.million:
            memory_table(offline, top)
        return 0 if ok else 1
    finally:
        if not args.keep and not args.dir:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
