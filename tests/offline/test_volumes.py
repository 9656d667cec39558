"""cleavix-offline on real Windows volumes: NTFS images made by mkntfs and mounted with ntfs-3g,
FAT32 images made by mkfs.vfat and mounted with fusefat, each filled, cleaned with --as C:,
unmounted and looked at again from a fresh mount (NTFS) or without mounting (FAT, mtools): every
file's bytes and Windows attributes, and a clean file's times and streams, must be what the
Windows program leaves on the same volume. Needs root, /dev/fuse and the drivers; where one is
missing or cannot mount here, its tests say so and skip. Every mount is undone on every path."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

from offline_fixture import (DELETED_UNREPAIRABLE, NEITHER, OFFLINE, REPAIRED, TMP, VIRAL_DELETED,
                             VIRAL_NOT_DELETED, nobody_prefix, report_left, report_removed, run, sample)

ATTRIB = "system.ntfs_attrib_be"
A_READONLY, A_HIDDEN, A_SYSTEM, A_ARCHIVE = 0x01, 0x02, 0x04, 0x20
SBIN = "/usr/sbin:/sbin:" + os.environ.get("PATH", "")


def tool(name):
    return shutil.which(name, path=SBIN)


def need(*names):
    """Skips unless the test runs as root with FUSE and every tool NAMES."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting images needs root")
    if not os.path.exists("/dev/fuse"):
        raise unittest.SkipTest("no /dev/fuse: FUSE drivers cannot mount here")
    missing = [n for n in names if not tool(n)]
    if missing:
        raise unittest.SkipTest("not installed: %s (scripts/setup installs them)" % ", ".join(missing))


def is_mount(path):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


def unmount(path):
    """Undoes the mount at PATH: fusermount or umount, lazily as a last resort."""
    for cmd in (["fusermount", "-u", path], ["fusermount3", "-u", path], ["umount", path], ["umount", "-l", path]):
        if not is_mount(path):
            return
        if tool(cmd[0]):
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if is_mount(path):
        raise AssertionError("could not unmount " + path)


@contextlib.contextmanager
def mounted(cmd, point):
    """Runs the mount command CMD (whose last word is POINT), yields, unmounts on every path.
    Skips when the driver cannot mount here."""
    os.makedirs(point, exist_ok=True)
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0 or not is_mount(point):
        unmount(point)
        raise unittest.SkipTest("%s cannot mount here: %s" % (cmd[0], p.stdout.decode(errors="replace").strip()))
    try:
        yield point
    finally:
        unmount(point)


class Scratch:
    """A temporary folder for images, mount points and samples; removed at the end once nothing
    is mounted in it."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="cleavix-volume-", dir=TMP)
        os.chmod(self.top, 0o755)

    def path(self, *names):
        return os.path.join(self.top, *names)

    def close(self):
        with open("/proc/self/mountinfo") as f:
            inside = [l.split()[4] for l in f if l.split()[4].startswith(self.top + "/")]
        for point in sorted(inside, reverse=True):
            unmount(point)
        shutil.rmtree(self.top)

    def programs(self, name):
        """A clean program NAME.clean and its infected copy NAME.inf; returns both paths."""
        clean, infected = self.path(name + ".clean"), self.path(name + ".inf")
        sample("clean", clean, "--sections", 3, "--size", 80000)
        sample("infect", clean, infected)
        return clean, infected

    def viral(self, name):
        path = self.path(name + ".viral")
        sample("viral", path, "--size", 70000)
        return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


# A deep folder chain: the file's Windows path is longer than 260 characters.
DEEP = "/".join(["Deep"] + ["folder-%02d-" % i + "x" * 40 for i in range(6)])
FOREIGN = "Программы/Café"


# The fixture on every volume: its path, what it is, its Windows attributes, what the run does.
# A file whose attributes lack the archive bit shows that the attributes come back as they were:
# a driver that writes a file gives it the archive bit (ntfs-3g does), the Windows program's
# setting back takes it away again.
FILES = [
    ("Windows/clean.exe", "clean", A_ARCHIVE, "kept"),
    ("Windows/readme.txt", "small", A_ARCHIVE | A_READONLY, "kept"),
    ("Program Files/App/app.exe", "infected", A_ARCHIVE, "repaired"),
    ("Program Files/App/readonly.exe", "infected", A_READONLY, "repaired"),
    ("Windows/System32/hidden.exe", "infected", A_HIDDEN | A_SYSTEM, "repaired"),
    ("Temp/viral.exe", "viral", A_ARCHIVE, "deleted"),
    ("Temp/readonly_viral.exe", "viral", A_ARCHIVE | A_READONLY | A_HIDDEN, "deleted"),
    (FOREIGN + "/app.exe", "infected", A_ARCHIVE, "repaired"),
    (DEEP + "/deep.exe", "infected", A_READONLY, "repaired"),
]


def windows(rel):
    return "C:\\" + rel.replace("/", "\\")


def expected_lines(files, repaired=REPAIRED, deleted=VIRAL_DELETED):
    """The walk's lines for FILES, sorted: REPAIRED for a file to be repaired, DELETED for one to
    be deleted (or the lines of the files left, when the run may do neither)."""
    lines = []
    for rel, _, _, outcome in files:
        if outcome == "repaired":
            lines.append(repaired % windows(rel))
        elif outcome == "deleted":
            lines.append(deleted % windows(rel))
    return sorted(lines)


def walk_lines(out):
    """The walk's lines of the cleaner's standard output."""
    return sorted(l for l in out.splitlines()
                  if l.startswith(("The file ", "The tool has", "The tool could")) and '"' in l)


def fill(scratch, write, files):
    """Makes the sample files of FILES through WRITE(rel, source path, kind); returns {rel: the
    bytes a repair gives back, or the file's own bytes} and {rel: the bytes written}."""
    want, written = {}, {}
    for n, (rel, kind, _, _) in enumerate(files):
        if kind == "small":
            source = scratch.path("small%d" % n)
            with open(source, "wb") as f:
                f.write(b"Inert sample. " * 20)
            want[rel] = read(source)
        elif kind == "clean":
            source, _ = scratch.programs("c%d" % n)
            want[rel] = read(source)
        elif kind == "infected":
            clean, source = scratch.programs("i%d" % n)
            want[rel] = read(clean)
        else:
            source = scratch.viral("v%d" % n)
        written[rel] = read(source)
        write(rel, source, kind)
    return want, written


# NTFS through ntfs-3g, mounted as the README's rescue section says.
NTFS_OPTIONS = "noatime"


def ntfs_image(scratch, name, size_mb=16):
    image = scratch.path(name)
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    subprocess.run([tool("mkntfs"), "-q", "-F", "-f", image], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return image


def ntfs_mount(image, point):
    return mounted([tool("ntfs-3g"), "-o", NTFS_OPTIONS, image, point], point)


def get_attrib(path):
    out = subprocess.run(["getfattr", "--only-values", "-n", ATTRIB, path], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return int.from_bytes(out, "big")


def set_attrib(path, value):
    subprocess.run(["setfattr", "-n", ATTRIB, "-v", "0x%08x" % value, path], check=True)


def streams(path):
    """The named data streams of PATH (ntfs-3g shows them as user. extended attributes)."""
    out = subprocess.run(["getfattr", "-d", "-m", "^user\\.", "-e", "hex", path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout.decode()
    return sorted(l for l in out.splitlines() if l.startswith("user."))


def ntfs_state(top):
    """Every entry below TOP: a file's bytes, Windows attributes, link count, times and streams."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs:
            state[os.path.relpath(os.path.join(folder, name), top)] = "folder"
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            state[os.path.relpath(path, top)] = {
                "bytes": read(path), "attributes": get_attrib(path), "links": st.st_nlink,
                "times": (st.st_atime_ns, st.st_mtime_ns, st.st_ctime_ns), "streams": streams(path)}
    return state


class NtfsVolumeTest(unittest.TestCase):
    """One NTFS volume with every kind of file, a hard link to an infected program and a stream
    on a clean one: the dry run changes nothing, the run leaves what the Windows program leaves."""

    def setUp(self):
        need("mkntfs", "ntfs-3g", "getfattr", "setfattr")
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def test_clean_an_ntfs_volume_as_drive_c(self):
        s = self.scratch
        image = ntfs_image(s, "ntfs.img")
        vol = s.path("vol")
        attributes = {rel: a for rel, _, a, _ in FILES}

        def write(rel, source, kind):
            path = os.path.join(vol, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(source, path)
            set_attrib(path, attributes[rel])

        with ntfs_mount(image, vol):
            want, _ = fill(s, write, FILES)
            clean = os.path.join(vol, "Windows/clean.exe")
            subprocess.run(["setfattr", "-n", "user.Zone.Identifier", "-v", "[ZoneTransfer] ZoneId=3", clean],
                           check=True)
            os.utime(clean, ns=(1262304000 * 10**9, 1262304000 * 10**9))
            os.link(os.path.join(vol, "Program Files/App/app.exe"), os.path.join(vol, "Program Files/App/app-link.exe"))
        with ntfs_mount(image, vol):
            before = ntfs_state(vol)
            self.assertEqual(len(before["Windows/clean.exe"]["streams"]), 1)
            self.assertEqual(before["Program Files/App/app-link.exe"]["links"], 2)
            self.assertEqual({rel: before[rel]["attributes"] for rel in attributes}, attributes)

            code, out, err = run(["--dry-run", "--as", "C:", vol])
            self.assertEqual((code, err), (1, ""))
            self.assertEqual(ntfs_state(vol), before)

            log = s.path("cleavix.log")
            code, out, err = run(["--as", "C:", "--log", log, vol])
        self.assertEqual((code, err), (1, ""), out)
        # The hard link names the program repaired already: counted, not repaired twice.
        self.assertEqual(out.count('App\\app.exe"') + out.count('App\\app-link.exe"'), 1, out)
        lines = [l.replace("app-link.exe", "app.exe") for l in walk_lines(out)]
        self.assertEqual(sorted(lines), expected_lines(FILES))
        self.assertTrue(out.endswith(report_removed(scanned=len(FILES) + 1, deleted=2, repaired=5)
                                     .replace("\r\n", "\n")), out)
        self.assertIn(REPAIRED % "C:\\Программы\\Café\\app.exe", out)

        with ntfs_mount(image, vol):
            after = ntfs_state(vol)
        gone = {rel for rel, _, _, outcome in FILES if outcome == "deleted"}
        self.assertEqual(sorted(after), sorted(set(before) - gone))  # nothing of ours is left behind
        for rel, kind, attrib, outcome in FILES:
            if outcome == "deleted":
                continue
            with self.subTest(file=rel):
                self.assertEqual(after[rel]["bytes"], want[rel])
                self.assertEqual("0x%x" % after[rel]["attributes"], "0x%x" % attrib)
                if outcome == "kept":
                    self.assertEqual(after[rel], before[rel])
        link = after["Program Files/App/app-link.exe"]
        self.assertEqual((link["bytes"], link["links"]), (want["Program Files/App/app.exe"], 2))


class NtfsVolumeEdgeTest(unittest.TestCase):
    """A second volume mounted inside the first is not walked, and a folder of the volume bound
    inside it is walked once."""

    def setUp(self):
        need("mkntfs", "ntfs-3g", "getfattr", "setfattr", "mount")
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def test_mounts_inside_the_volume(self):
        s = self.scratch
        outer, inner = ntfs_image(s, "outer.img"), ntfs_image(s, "inner.img", 8)
        vol, other = s.path("vol"), s.path("other")
        clean, infected = s.programs("p")
        with ntfs_mount(inner, other):
            shutil.copyfile(infected, os.path.join(other, "inner.exe"))
        with ntfs_mount(outer, vol):
            os.makedirs(os.path.join(vol, "Apps"))
            os.makedirs(os.path.join(vol, "Second"))
            os.makedirs(os.path.join(vol, "Bound"))
            shutil.copyfile(infected, os.path.join(vol, "Apps", "app.exe"))
            bind = os.path.join(vol, "Bound")
            if subprocess.run(["mount", "--bind", os.path.join(vol, "Apps"), bind]).returncode != 0:
                self.skipTest("this machine cannot bind-mount a folder of a FUSE volume")
            try:
                with ntfs_mount(inner, os.path.join(vol, "Second")):
                    code, out, err = run(["--as", "C:", vol])
            finally:
                unmount(bind)
            self.assertEqual((code, err), (1, ""))
            self.assertEqual(walk_lines(out), [REPAIRED % "C:\\Apps\\app.exe"])
            self.assertIn("The total number of the scanned files: 1\n", out)
            self.assertEqual(read(os.path.join(vol, "Apps", "app.exe")), read(clean))
        with ntfs_mount(inner, other):
            self.assertEqual(read(os.path.join(other, "inner.exe")), read(infected))


# FAT32 through fusefat; the attributes are set and read with mtools, on the unmounted image.
def mtools_env():
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    return env


def mtool(*args, stdout=subprocess.DEVNULL):
    return subprocess.run(list(args), check=True, env=mtools_env(), stdout=stdout).stdout


def fat_image(scratch, files):
    """A FAT32 image holding FILES (their attributes set with mattrib); returns it and the bytes
    wanted afterwards."""
    image = scratch.path("fat.img")
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run([tool("mkfs.vfat"), "-F", "32", image], check=True, stdout=subprocess.DEVNULL)
    made = set()

    def write(rel, source, kind):
        parts = rel.split("/")
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if folder not in made:
                mtool("mmd", "-i", image, "::/" + folder)
                made.add(folder)
        mtool("mcopy", "-i", image, source, "::/" + rel)

    want, written = fill(scratch, write, files)
    for rel, _, attrib, _ in files:
        flags = [("+" if attrib & bit else "-") + letter
                 for bit, letter in ((A_READONLY, "r"), (A_HIDDEN, "h"), (A_SYSTEM, "s"), (A_ARCHIVE, "a"))]
        mtool("mattrib", "-i", image, *flags, "::/" + rel)
    return image, want, written


def fat_attributes(image, rel):
    """The attributes mattrib reads for ::/REL, as FILE_ATTRIBUTE_ bits; None when it is gone."""
    p = subprocess.run(["mattrib", "-i", image, "::/" + rel], env=mtools_env(), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    if p.returncode != 0 or not p.stdout.strip():
        return None
    flags = p.stdout.decode()[:12]
    return sum(bit for bit, letter in ((A_ARCHIVE, "A"), (A_SYSTEM, "S"), (A_HIDDEN, "H"), (A_READONLY, "R"))
               if letter in flags)


def fat_bytes(scratch, image, rel):
    out = scratch.path("copied-out")
    if os.path.exists(out):
        os.remove(out)
    mtool("mcopy", "-n", "-i", image, "::/" + rel, out)
    return read(out)


def fat_names(image):
    out = mtool("mdir", "-/", "-a", "-b", "-i", image, "::/", stdout=subprocess.PIPE).decode()
    return sorted(l for l in out.splitlines() if l.strip())


def fat_mount(image, point, options):
    return mounted([tool("fusefat"), "-o", options, image, point], point)


class FatVolumeTest(unittest.TestCase):
    """A FAT32 volume through fusefat: as root every repair and deletion is done and the
    attributes stay as they were; where the driver refuses the writes, nothing is lost."""

    def setUp(self):
        need("mkfs.vfat", "fusefat", "mattrib", "mcopy", "mmd", "mdir")
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def test_clean_a_fat32_volume_as_drive_c(self):
        image, want, _ = fat_image(self.scratch, FILES)
        before = fat_names(image)
        vol = self.scratch.path("vol")
        with fat_mount(image, vol, "rw+"):
            code, out, err = run(["--as", "C:", vol])
        self.assertEqual((code, err), (1, ""), out)
        # fusefat shows the long names; a name that is its own short name shows in capitals.
        lines = sorted(l.upper() for l in walk_lines(out))
        self.assertEqual(lines, sorted(l.upper() for l in expected_lines(FILES)))
        self.assertIn((REPAIRED % "C:\\Программы\\Café\\app.exe").upper(), out.upper())
        self.assertTrue(out.endswith(report_removed(scanned=len(FILES), deleted=2, repaired=5)
                                     .replace("\r\n", "\n")), out)
        for rel, _, attrib, outcome in FILES:
            with self.subTest(file=rel):
                if outcome == "deleted":
                    self.assertIsNone(fat_attributes(image, rel))
                else:
                    self.assertEqual(fat_attributes(image, rel), attrib)
                    self.assertEqual(fat_bytes(self.scratch, image, rel), want[rel])
        gone = [rel for rel, _, _, outcome in FILES if outcome == "deleted"]
        self.assertEqual(len(fat_names(image)), len(before) - len(gone), fat_names(image))  # nothing of ours left behind

    def test_refused_writes_lose_nothing(self):
        # Mounted for all users with the kernel's permission checks and a umask that takes the
        # write bits away, fusefat shows every file and folder as root's with mode 0555: another
        # user's repair and deletion are refused. The files are left, listed and counted, with
        # their bytes and attributes.
        prefix = nobody_prefix()
        if prefix is None:
            self.skipTest("needs setpriv to run as another user")
        image, _, written = fat_image(self.scratch, FILES)
        os.chmod(self.scratch.top, 0o755)
        vol = self.scratch.path("vol")
        with fat_mount(image, vol, "rw+,allow_other,default_permissions,umask=0222"):
            code, out, err = run(["--as", "C:", vol], prefix)
        self.assertEqual((code, err), (2, ""), out)
        lines = expected_lines(FILES, NEITHER, VIRAL_NOT_DELETED)
        self.assertEqual(sorted(l.upper() for l in walk_lines(out)), sorted(l.upper() for l in lines))
        self.assertTrue(out.endswith(report_left(len(FILES), 0, 0, 7).replace("\r\n", "\n")), out)
        for rel, kind, attrib, outcome in FILES:
            with self.subTest(file=rel):
                self.assertEqual(fat_attributes(image, rel), attrib)
                self.assertEqual(fat_bytes(self.scratch, image, rel), written[rel])


# Stands for a driver that opens a file for writing and then refuses the write, as fusefat does
# with writes it does not support: every pwrite fails with EPERM.
REFUSING_WRITES = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>
ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) { errno = EPERM; return -1; }
ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) { errno = EPERM; return -1; }
"""


class RefusedWriteTest(unittest.TestCase):
    """A repair whose writes are refused after the open never becomes a deletion: the program is
    left whole, listed and counted."""

    def test_refused_write_keeps_the_file(self):
        cc = tool("cc") or tool("gcc")
        if not cc:
            self.skipTest("no C compiler to build the refusing library")
        s = Scratch()
        self.addCleanup(s.close)
        source, shim = s.path("refuse.c"), s.path("refuse.so")
        with open(source, "w") as f:
            f.write(REFUSING_WRITES)
        subprocess.run([cc, "-shared", "-fPIC", "-o", shim, source], check=True)
        vol = s.path("vol")
        os.makedirs(vol)
        _, infected = s.programs("p")
        shutil.copyfile(infected, os.path.join(vol, "app.exe"))
        env = dict(os.environ, LD_PRELOAD=shim, ASAN_OPTIONS="verify_asan_link_order=0")
        p = subprocess.run([OFFLINE, "--as", "C:", vol], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = p.stdout.decode()
        self.assertEqual((p.returncode, p.stderr.decode()), (2, ""), out)
        self.assertEqual(walk_lines(out), [NEITHER % "C:\\app.exe"])
        self.assertEqual(read(os.path.join(vol, "app.exe")), read(infected))


if __name__ == "__main__":
    unittest.main()
