"""Inert sample files for the walk scenarios, the benchmark and the demo, made on the Linux side
with the native cleavix-sample tool (the project's sample builder). The samples carry the byte
shapes the detection and the repair look for, and no working code.

    plant_demo_samples(drive_dir)   clean, infected, read-only infected, viral and unrepairable
                                    files in a folder that a sandbox maps as a drive
"""

import glob
import os
import stat
import subprocess

CLEAN_SIZE = 70000   # above 65,000: the tool opens and tests it, and finds it clean
VIRAL_SIZE = 70000   # viral but below the least infected size: viral only
BOTH_SIZE = 80000    # viral-shaped and large enough to count as infected too


def sample_tool():
    """The cleavix-sample program of a native build."""
    candidates = []
    if os.environ.get("CLEAVIX_NATIVE_BIN"):
        candidates.append(os.path.join(os.environ["CLEAVIX_NATIVE_BIN"], "cleavix-sample"))
    source = os.environ.get("CLEAVIX_SOURCE") or os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))))
    candidates.append(os.path.join(source, "build", "native", "bin", "cleavix-sample"))
    candidates += sorted(glob.glob(os.path.join(source, "build", "*", "bin", "cleavix-sample")))
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    raise RuntimeError("cleavix-sample not found: build the native preset (or set CLEAVIX_NATIVE_BIN)")


def _tool(*args):
    subprocess.run([sample_tool()] + [str(a) for a in args], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def make_clean(path, size=CLEAN_SIZE):
    """A clean PE32 image of SIZE bytes; the original that an infected sample repairs back to."""
    _tool("clean", path, "--size=%d" % size)
    return path


def make_infected(clean, path):
    """An infected-shaped copy of CLEAN that the repair turns back into CLEAN byte for byte."""
    _tool("infect", clean, path)
    return path


def make_unrepairable(clean, path):
    """Found infected, but the repair refuses it: the tool deletes it."""
    _tool("unrepairable", clean, path)
    return path


def make_viral(path, size=VIRAL_SIZE):
    """A stand-alone viral-shaped file (infected as well when SIZE is 73,000 or more)."""
    _tool("viral", path, "--size=%d" % size)
    return path


def make_small(path, size=1000, fill=b"x"):
    with open(path, "wb") as f:
        f.write(fill * size)
    return path


def set_read_only(path):
    """Read-only as Wine sees it: no write bits."""
    mode = os.stat(path).st_mode
    os.chmod(path, mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))


def plant_demo_samples(drive_dir):
    """Plants the demo's five kinds of file in DRIVE_DIR; returns {name: what the run should do}."""
    apps = os.path.join(drive_dir, "Apps")
    downloads = os.path.join(drive_dir, "Downloads")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(downloads, exist_ok=True)
    originals = os.path.join(drive_dir, "Originals")
    os.makedirs(originals, exist_ok=True)
    clean = make_clean(os.path.join(originals, "editor.exe"))
    make_small(os.path.join(drive_dir, "readme.txt"), 300, b"Inert demo samples. ")
    make_clean(os.path.join(apps, "clean.exe"))
    make_infected(clean, os.path.join(apps, "infected.exe"))
    ro = make_infected(clean, os.path.join(apps, "readonly_infected.exe"))
    set_read_only(ro)
    make_viral(os.path.join(downloads, "viral.exe"))
    make_unrepairable(clean, os.path.join(apps, "unrepairable.exe"))
    return {
        "Originals\\editor.exe": "clean, left alone",
        "readme.txt": "small, not opened",
        "Apps\\clean.exe": "clean, left alone",
        "Apps\\infected.exe": "repaired (equal to Originals\\editor.exe)",
        "Apps\\readonly_infected.exe": "repaired, read-only again",
        "Downloads\\viral.exe": "deleted",
        "Apps\\unrepairable.exe": "deleted since it cannot be repaired",
    }
