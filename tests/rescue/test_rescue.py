"""The rescue image booted in QEMU on disks this test makes: on BIOS (SeaBIOS, the image as a CD)
and on UEFI with Secure Boot enforced (OVMF with the usual keys, the image as a USB stick). Each
machine has Windows volumes on NTFS and FAT32 (clean, infected, read-only and hidden infected,
viral and unrepairable programs, a non-ASCII folder, a long path), a hibernated NTFS volume, an
ext4 volume and a FAT stick for the logs, on SATA, virtio and USB, with MBR and GPT tables. Once
the machine has said its result and powered off, the images are read on the host: every repaired
program is its clean original with its attributes, viral and unrepairable ones are gone,
everything else is as it was, the hibernated and ext4 volumes are untouched bit for bit, and the
logs on each volume and on the stick say so, as cleavix-logs reads them.

Environment: CLEAVIX_RESCUE_ISO (the image), CLEAVIX_SAMPLE (cleavix-sample), CLEAVIX_LOGS
(cleavix-logs), CLEAVIX_OFFLINE (for the shared helpers only), CLEAVIX_RESCUE_OUT (where the
serial transcripts and screendumps are kept; default build/rescue/test), CLEAVIX_QEMU_ACCEL (kvm
or tcg; default: KVM when a probe boot works, else TCG). Needs root for ntfs-3g."""

import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The host's cleaner puts the stick's copies back: the static build's, beside cleavix-logs.
OFFLINE = os.environ.get("CLEAVIX_OFFLINE") or \
    (os.path.join(os.path.dirname(os.environ["CLEAVIX_LOGS"]), "cleavix-offline") if os.environ.get("CLEAVIX_LOGS") else "")
os.environ.setdefault("CLEAVIX_OFFLINE", "/bin/false")
sys.path.insert(0, os.path.join(SOURCE, "tests", "offline"))

from offline_fixture import DELETED_UNREPAIRABLE, REPAIRED, VIRAL_DELETED, sample  # noqa: E402
from test_volumes import (A_ARCHIVE, A_HIDDEN, A_READONLY, A_SYSTEM, FILES, Scratch, fat_attributes,  # noqa: E402
                          fat_bytes, fat_mount, fat_names, fill, get_attrib, mtool, ntfs_image, ntfs_mount,
                          read, set_attrib, tool)

ISO = os.environ.get("CLEAVIX_RESCUE_ISO", "")
LOGS = os.environ.get("CLEAVIX_LOGS", "")
OUT = os.environ.get("CLEAVIX_RESCUE_OUT", os.path.join(SOURCE, "build", "rescue", "test"))
OVMF = "/usr/share/OVMF"
MIB = 1 << 20

# The Windows volumes' files: the offline tests' set and an unrepairable program; the NTFS
# volume holds the registry too, which makes it drive C:.
WINDOWS_FILES = FILES + [("Temp/unrepairable.exe", "unrepairable", A_ARCHIVE | A_HIDDEN, "unrepairable")]
SYSTEM_FILES = WINDOWS_FILES + [("Windows/System32/config/SYSTEM", "small", A_ARCHIVE | A_SYSTEM, "kept")]
# The same with a real registry hive, which names the machine.
NAMED_FILES = WINDOWS_FILES + [("Windows/System32/config/SYSTEM", "hive:OFFICE-PC7", A_ARCHIVE | A_SYSTEM, "kept")]


def system_hive(computer):
    """A small Windows SYSTEM hive whose current control set names the machine COMPUTER."""
    bins = bytearray(b"hbin" + bytes(28))

    def cell(data):
        offset = len(bins)
        size = (len(data) + 4 + 7) & ~7
        bins.extend(struct.pack("<i", -size) + data + bytes(size - 4 - len(data)))
        return offset

    def value(name, kind, data):
        raw = name.encode()
        if len(data) <= 4:
            size, where = 0x80000000 | len(data), int.from_bytes(data.ljust(4, b"\0"), "little")
        else:
            size, where = len(data), cell(data)
        return cell(b"vk" + struct.pack("<HIIIHH", len(raw), size, where, kind, 1, 0) + raw)

    def key(name, subkeys=(), values=()):
        raw = name.encode()
        lists = cell(b"lf" + struct.pack("<H", len(subkeys)) + b"".join(struct.pack("<II", k, 0) for k in subkeys)) \
            if subkeys else 0xFFFFFFFF
        vals = cell(b"".join(struct.pack("<I", v) for v in values)) if values else 0xFFFFFFFF
        nk = bytearray(0x4C)
        nk[0:4] = b"nk" + struct.pack("<H", 0x20)
        struct.pack_into("<I", nk, 0x14, len(subkeys))
        struct.pack_into("<I", nk, 0x1C, lists)
        struct.pack_into("<I", nk, 0x24, len(values))
        struct.pack_into("<I", nk, 0x28, vals)
        struct.pack_into("<H", nk, 0x48, len(raw))
        return cell(bytes(nk) + raw)

    name = key("ComputerName", values=[value("ComputerName", 1, (computer + "\0").encode("utf-16-le"))])
    control = key("Control", [key("ComputerName", [name])])
    root = key("SYSTEM", [key("ControlSet001"), key("ControlSet002", [control]),
                          key("Select", values=[value("Current", 4, struct.pack("<I", 2))])])
    base = bytearray(4096)
    base[0:4] = b"regf"
    struct.pack_into("<I", base, 0x24, root)
    return bytes(base + bins)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def disk(path, label, fs_image, kind):
    """A disk image at PATH: a LABEL ('dos' or 'gpt') partition table whose one partition, 1 MiB
    in, holds the bytes of FS_IMAGE; KIND names its type (ntfs, fat32, linux)."""
    size = os.path.getsize(fs_image)
    with open(path, "wb") as f:
        f.truncate(size + 2 * MIB)
    types = {"dos": {"ntfs": "7", "fat32": "c", "linux": "83"},
             "gpt": {"ntfs": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "fat32": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                     "linux": "0FC63DAF-8483-4772-8E79-3D69D8477DE4", "esp": "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
                     "recovery": "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"}}
    table = "label: %s\nstart=2048, size=%d, type=%s\n" % (label, size // 512, types[label][kind])
    subprocess.run([tool("sfdisk"), "-q", path], input=table.encode(), check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["dd", "if=" + fs_image, "of=" + path, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"],
                   check=True)


def partition(scratch, disk_path, name):
    """The bytes of DISK_PATH's partition (1 MiB in, to 1 MiB before the end), copied out to NAME."""
    out = scratch.path(name)
    size = os.path.getsize(disk_path) - 2 * MIB
    subprocess.run(["dd", "if=" + disk_path, "of=" + out, "bs=1M", "skip=1", "count=%d" % (size // MIB),
                    "conv=sparse", "status=none"], check=True)
    return out


def ntfs_serial(fs_image):
    """The serial as blkid and the rescue image name it: the boot sector's 64-bit number, hex."""
    with open(fs_image, "rb") as f:
        return "%016X" % struct.unpack_from("<Q", f.read(512), 0x48)[0]


def windows_path(letter, rel):
    return letter + ":\\" + rel.replace("/", "\\")


def expected_walk(letter):
    lines = []
    for rel, _, _, outcome in WINDOWS_FILES:
        if outcome == "repaired":
            lines.append(REPAIRED % windows_path(letter, rel))
        elif outcome == "deleted":
            lines.append(VIRAL_DELETED % windows_path(letter, rel))
        elif outcome == "unrepairable":
            lines.append(DELETED_UNREPAIRABLE % windows_path(letter, rel))
    return sorted(lines)


def walk_of(log_text):
    return sorted(l for l in log_text.replace("\r\n", "\n").splitlines()
                  if l.startswith(("The file ", "The tool has", "The tool could")) and '"' in l)


def accel():
    """kvm when a probe boot of the image's kernel ends in time under KVM, else tcg."""
    chosen = os.environ.get("CLEAVIX_QEMU_ACCEL")
    if chosen:
        return chosen
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return "tcg"
    kernel = os.path.join(OUT, "vmlinuz")
    if os.path.exists(kernel):
        os.remove(kernel)
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", ISO, "-extract", "/boot/vmlinuz", kernel],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(kernel):
        return "tcg"
    # No root file system: the kernel panics at once and, with panic=-1 and -no-reboot, QEMU ends.
    try:
        p = subprocess.run(["qemu-system-x86_64", "-machine", "q35,accel=kvm", "-m", "256", "-display", "none",
                            "-no-reboot", "-serial", "none", "-monitor", "none", "-kernel", kernel,
                            "-append", "panic=-1 loglevel=0"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        return "kvm" if p.returncode == 0 else "tcg"
    except subprocess.TimeoutExpired:
        return "tcg"


class Machine:
    """One QEMU machine: its command line, serial transcript and human monitor."""

    def __init__(self, name, args, accel_name):
        self.name = name
        self.serial = os.path.join(OUT, name + "-serial.txt")
        self.screen = os.path.join(OUT, name + "-screen.png")
        self.monitor_path = os.path.join("/tmp", "cleavix-rescue-%d-%s.mon" % (os.getpid(), name))
        for path in (self.serial, self.screen, self.monitor_path):
            if os.path.exists(path):
                os.remove(path)
        self.args = ["qemu-system-x86_64", "-machine", "q35,accel=" + accel_name + ",smm=on", "-m", "768",
                     "-smp", "2", "-display", "none", "-vga", "std", "-no-reboot",
                     "-serial", "file:" + self.serial,
                     "-monitor", "unix:%s,server,nowait" % self.monitor_path] + args

    def transcript(self):
        try:
            with open(self.serial, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def monitor(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.monitor_path)
            s.settimeout(10)
            s.sendall(command.encode() + b"\n")
            time.sleep(1)

    def run(self, timeout, menu_keys=()):
        """Boots (pressing MENU_KEYS in the boot menu); when the machine asks for a key, keeps its
        screen and presses one; waits until it powers off. Returns the seconds it ran and the
        serial transcript."""
        start = time.monotonic()
        proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        pressed = False
        chosen = not menu_keys
        try:
            while proc.poll() is None:
                if time.monotonic() - start > timeout:
                    raise AssertionError("%s did not power off within %d s:\n%s" %
                                         (self.name, timeout, self.transcript()[-3000:]))
                if not chosen and "executed automatically in" in self.transcript():
                    for key in menu_keys:
                        self.monitor("sendkey " + key)
                    chosen = True
                if not pressed and "powers off by itself in two minutes" in self.transcript():
                    time.sleep(2)
                    self.monitor("screendump %s -f png" % self.screen)
                    self.monitor("sendkey ret")
                    pressed = True
                time.sleep(1)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            if os.path.exists(self.monitor_path):
                os.remove(self.monitor_path)
        output = proc.stdout.read().decode(errors="replace")
        proc.stdout.close()
        if proc.returncode != 0:
            raise AssertionError("%s: qemu ended with %d: %s" % (self.name, proc.returncode, output))
        return time.monotonic() - start, self.transcript()


def sata(n, path, readonly=False):
    return ["-drive", "if=none,id=sata%d,file=%s,format=raw%s" % (n, path, ",readonly=on" if readonly else ""),
            "-device", "ide-hd,drive=sata%d,bus=ide.%d" % (n, n)]


def virtio(n, path):
    return ["-drive", "if=none,id=vd%d,file=%s,format=raw" % (n, path), "-device", "virtio-blk-pci,drive=vd%d" % n]


def usb(n, path, readonly=False, boot=False):
    return ["-drive", "if=none,id=usb%d,file=%s,format=raw%s" % (n, path, ",readonly=on" if readonly else ""),
            "-device", "usb-storage,bus=xhci.0,drive=usb%d%s" % (n, ",bootindex=0" if boot else "")]


class RescueImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ISO or not os.path.exists(ISO):
            raise unittest.SkipTest("no rescue image (CLEAVIX_RESCUE_ISO; scripts/package makes it)")
        if not shutil.which("qemu-system-x86_64"):
            raise unittest.SkipTest("QEMU cannot run here: qemu-system-x86_64 is not installed (scripts/setup)")
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("making the NTFS disks needs root and /dev/fuse")
        os.makedirs(OUT, exist_ok=True)
        cls.accel = accel()

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)
        self.originals = {}  # image name: {rel: the bytes it was made with}

    # --- The disks ---------------------------------------------------------------------------

    def ntfs_volume(self, name, files=SYSTEM_FILES):
        """An NTFS file system image with FILES; returns it and {rel: bytes wanted after}."""
        s = self.scratch
        image = ntfs_image(s, name, 24)
        vol = s.path(name + ".mnt")
        attributes = {rel: a for rel, _, a, _ in files}

        def write(rel, source, kind):
            self.originals.setdefault(name, {})[rel] = read(source)
            path = os.path.join(vol, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(source, path)
            set_attrib(path, attributes[rel])

        with ntfs_mount(image, vol):
            want = self.fill(write, files)
        return image, want

    def fat_volume(self, name, label="WINDATA", files=WINDOWS_FILES, size_mb=40):
        s = self.scratch
        image = s.path(name)
        with open(image, "wb") as f:
            f.truncate(size_mb * MIB)
        subprocess.run([tool("mkfs.vfat"), "-F", "32", "-n", label, image], check=True, stdout=subprocess.DEVNULL)
        made = set()

        def write(rel, source, kind):
            self.originals.setdefault(name, {})[rel] = read(source)
            parts = rel.split("/")
            for i in range(1, len(parts)):
                folder = "/".join(parts[:i])
                if folder not in made:
                    mtool("mmd", "-i", image, "::/" + folder)
                    made.add(folder)
            mtool("mcopy", "-i", image, source, "::/" + rel)

        want = self.fill(write, files)
        for rel, _, attrib, _ in files:
            flags = [("+" if attrib & bit else "-") + letter
                     for bit, letter in ((A_READONLY, "r"), (A_HIDDEN, "h"), (A_SYSTEM, "s"), (A_ARCHIVE, "a"))]
            mtool("mattrib", "-i", image, *flags, "::/" + rel)
        return image, want

    def fill(self, write, files):
        """fill() of the offline tests, which knows unrepairable programs and registry hives
        (kind "hive:NAME") too."""
        plain = [(rel, kind, a, o) for rel, kind, a, o in files if kind != "unrepairable" and ":" not in kind]
        want, _ = fill(self.scratch, write, plain)
        for n, (rel, kind, _, _) in enumerate(files):
            if kind.startswith("hive:"):
                path = self.scratch.path("hive%d" % n)
                with open(path, "wb") as f:
                    f.write(system_hive(kind[5:]))
                want[rel] = read(path)
                write(rel, path, kind)
        for n, (rel, kind, _, _) in enumerate(files):
            if kind == "unrepairable":
                clean, bad = self.scratch.path("u%d.clean" % n), self.scratch.path("u%d.bad" % n)
                sample("clean", clean, "--sections", 3, "--size", 80000)
                sample("unrepairable", clean, bad)
                write(rel, bad, kind)
        return want

    def hibernated_volume(self, name):
        """An NTFS volume whose Windows hibernated: hiberfil.sys begins with HIBR, beside a viral file."""
        s = self.scratch
        image = ntfs_image(s, name, 16)
        vol = s.path(name + ".mnt")
        with ntfs_mount(image, vol):
            with open(os.path.join(vol, "hiberfil.sys"), "wb") as f:
                f.write(b"HIBR" + bytes(8188))
            sample("viral", os.path.join(vol, "viral.exe"), "--size", 70000)
        return image

    def ext4_volume(self, name):
        s = self.scratch
        folder = s.path(name + ".d")
        os.makedirs(folder)
        sample("viral", os.path.join(folder, "viral.exe"), "--size", 70000)
        image = s.path(name)
        with open(image, "wb") as f:
            f.truncate(8 * MIB)
        subprocess.run([tool("mkfs.ext4"), "-q", "-F", "-d", folder, image], check=True)
        return image

    # --- Checks ------------------------------------------------------------------------------

    def check_ntfs(self, image, want, letter, files=SYSTEM_FILES):
        vol = self.scratch.path("check-%s.mnt" % letter)
        with ntfs_mount(image, vol):
            for rel, kind, attrib, outcome in files:
                path = os.path.join(vol, rel)
                with self.subTest(volume=letter, file=rel):
                    if outcome in ("deleted", "unrepairable"):
                        self.assertFalse(os.path.exists(path))
                        continue
                    self.assertEqual(read(path), want[rel])
                    self.assertEqual("0x%x" % get_attrib(path), "0x%x" % attrib)
            names = sorted(os.path.relpath(os.path.join(d, f), vol) for d, _, fs in os.walk(vol) for f in fs)
            log = read(os.path.join(vol, "Cleavix-rescue.log")).decode("utf-8")
        kept = sorted(rel for rel, _, _, o in files if o in ("kept", "repaired"))
        self.assertEqual(names, sorted(kept + ["Cleavix-rescue.log"]))
        self.assertEqual(walk_of(log), expected_walk(letter))
        return log

    def check_fat(self, image, want, letter):
        for rel, kind, attrib, outcome in WINDOWS_FILES:
            with self.subTest(volume=letter, file=rel):
                if outcome in ("deleted", "unrepairable"):
                    self.assertIsNone(fat_attributes(image, rel))
                    continue
                self.assertEqual(fat_bytes(self.scratch, image, rel), want[rel])
                # The kernel's vfat: the read-only attribute is the write bit; hidden, system and
                # archive stay as the cleaner found them.
                self.assertEqual("0x%x" % fat_attributes(image, rel), "0x%x" % attrib)
        log = fat_bytes(self.scratch, image, "Cleavix-rescue.log").decode("utf-8")
        self.assertEqual(walk_of(log), expected_walk(letter))
        return log

    def check_stick(self, stick, logs):
        """The stick holds LOGS ({file name: the volume's log}) and the screen's text, and
        cleavix-logs reads each as a machine whose virus is removed, and an empty log (a volume
        not cleaned) as incomplete."""
        folder = self.scratch.path("stick-logs")
        os.makedirs(folder)
        mtool("mcopy", "-n", "-s", "-i", stick, "::/*", folder)
        names = sorted(os.listdir(folder))
        self.assertEqual([n for n in names if n.endswith(".log")], sorted(logs))
        for name, text in logs.items():
            self.assertEqual(read(os.path.join(folder, name)).decode("utf-8"), text)
        if LOGS:
            p = subprocess.run([LOGS, "--csv", self.scratch.path("fleet.csv"), folder], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            outcomes = {n[:-4]: "removed" if text else "incomplete" for n, text in logs.items()}
            self.assertEqual(p.returncode, 0 if set(outcomes.values()) == {"removed"} else 1, p.stdout.decode())
            with open(self.scratch.path("fleet.csv"), encoding="utf-8") as f:
                rows = [l.split(",")[:2] for l in f.read().splitlines()[1:]]
            self.assertEqual(sorted(rows), sorted([n, o] for n, o in outcomes.items()))
        return names

    def check_copies(self, backup, originals, files):
        """BACKUP, a drive's folder of copies on the stick, names in its manifest a copy of every
        file the cleaner changed, and each copy is that file as it was."""
        copies = {}
        with open(os.path.join(backup, "manifest.txt"), "rb") as f:
            for line in f:
                if line.startswith(b"copy "):
                    words = dict(w.split(b"=", 1) for w in line.split()[1:])
                    copies[urllib.parse.unquote_to_bytes(words[b"path"]).decode("utf-8")] = words[b"file"].decode()
        changed = [rel for rel, _, _, outcome in files if outcome in ("repaired", "deleted", "unrepairable")]
        self.assertEqual(sorted(copies), sorted(changed))
        for rel, copy in copies.items():
            with self.subTest(copy=rel):
                self.assertEqual(read(os.path.join(backup, copy)), originals[rel])

    def restore(self, backup, point):
        """cleavix-offline --restore BACKUP onto the volume mounted at POINT: every file is back."""
        p = subprocess.run([OFFLINE, "--restore", backup, point], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 1, p.stdout.decode(errors="replace"))

    def boot(self, name, args, timeout, menu_keys=()):
        machine = Machine(name, args, self.accel)
        seconds, screen = machine.run(timeout, menu_keys)
        print("\n%s: booted, cleaned and powered off in %.0f s (%s)" % (name, seconds, self.accel), file=sys.stderr)
        return screen

    # --- The machines ------------------------------------------------------------------------

    def test_bios_machine_from_a_cd(self):
        """SeaBIOS, the image as a SATA CD: NTFS (MBR, SATA) is C:, FAT32 (GPT, virtio) D:, a
        hibernated NTFS (GPT, virtio) and ext4 (MBR, SATA) are left alone; the stick is on USB."""
        s = self.scratch
        ntfs_fs, ntfs_want = self.ntfs_volume("c.fs", NAMED_FILES)
        fat_fs, fat_want = self.fat_volume("d.fs")
        disks = {"c": ("dos", ntfs_fs, "ntfs"), "d": ("gpt", fat_fs, "fat32"),
                 "hib": ("gpt", self.hibernated_volume("hib.fs"), "ntfs"),
                 "ext": ("dos", self.ext4_volume("ext.fs"), "linux")}
        for n, (label, fs, kind) in disks.items():
            disk(s.path(n + ".disk"), label, fs, kind)
        # Room for the copies of what is changed (a sparse image: only what is written takes space).
        stick_fs, _ = self.fat_volume("stick.fs", label="CLEAVIXLOGS", files=[], size_mb=96)
        disk(s.path("stick.disk"), "dos", stick_fs, "fat32")
        untouched = {n: sha(s.path(n + ".disk")) for n in ("hib", "ext")}

        screen = self.boot("bios", [
            "-drive", "if=none,id=cd,file=%s,format=raw,media=cdrom,readonly=on" % ISO,
            "-device", "ide-cd,drive=cd,bus=ide.0,bootindex=0",
            *sata(1, s.path("c.disk")), *sata(2, s.path("ext.disk")),
            *virtio(1, s.path("d.disk")), *virtio(2, s.path("hib.disk")),
            "-device", "qemu-xhci,id=xhci", *usb(1, s.path("stick.disk"))], timeout=900)

        for n, digest in untouched.items():
            self.assertEqual(sha(s.path(n + ".disk")), digest, n + " was written")
        c_after, d_after = partition(s, s.path("c.disk"), "c.after"), partition(s, s.path("d.disk"), "d.after")
        c_log = self.check_ntfs(c_after, ntfs_want, "C", NAMED_FILES)
        d_log = self.check_fat(d_after, fat_want, "D")
        machine = "OFFICE-PC7"  # the registry's name
        names = self.check_stick(partition(s, s.path("stick.disk"), "stick.after"),
                                 {machine + "-C.log": c_log, machine + "-D.log": d_log,
                                  machine + "-E.log": ""})  # E: hibernated, not cleaned
        self.assertIn(machine + "-screen.txt", names)
        stick = s.path("stick-logs")
        transcript = read(os.path.join(stick, machine + "-screen.txt")).decode("utf-8")
        for letter in "CD":
            said = "Copies of the files changed go to the logs stick, in %s-backup/%s." % (machine, letter)
            self.assertIn(said, screen)
            self.assertIn(said, transcript)
            self.assertRegex(screen, r"Copies on the logs stick, in %s-backup/%s: \d+ files" % (machine, letter))
        self.assertIn("Copies of the changed files: %s-backup" % machine, screen)

        # The copies put back on the host: every file is as it was before the cleaning.
        c_backup, d_backup = (os.path.join(stick, machine + "-backup", letter) for letter in "CD")
        self.check_copies(c_backup, self.originals["c.fs"], NAMED_FILES)
        self.check_copies(d_backup, self.originals["d.fs"], WINDOWS_FILES)
        with ntfs_mount(c_after, s.path("restore-c.mnt")) as vol:
            self.restore(c_backup, vol)
            for rel, _, attrib, _ in NAMED_FILES:
                with self.subTest(restored="C", file=rel):
                    self.assertEqual(read(os.path.join(vol, rel)), self.originals["c.fs"][rel])
                    self.assertEqual("0x%x" % get_attrib(os.path.join(vol, rel)), "0x%x" % attrib)
        # FAT through fusefat, which keeps no attributes: the bytes come back, checked through mtools.
        with fat_mount(d_after, s.path("restore-d.mnt"), "rw+") as vol:
            self.restore(d_backup, vol)
        for rel, _, _, _ in WINDOWS_FILES:
            with self.subTest(restored="D", file=rel):
                self.assertEqual(fat_bytes(s, d_after, rel), self.originals["d.fs"][rel])
        self.assertRegex(screen, r"C:  CLEANED")
        self.assertRegex(screen, r"D:  CLEANED")
        self.assertRegex(screen, r"E:  NOT CLEANED: Windows is hibernated\s+Start Windows, shut it down fully")
        self.assertIn("shut it down fully", screen)

    def test_uefi_secure_boot_machine_from_a_stick(self):
        """OVMF with Secure Boot enforced, the image written to a USB stick: NTFS (GPT, virtio) is
        C: and FAT32 (MBR, SATA) D:; the stick's own EFI partition is not touched."""
        s = self.scratch
        code, varstore = os.path.join(OVMF, "OVMF_CODE_4M.secboot.fd"), os.path.join(OVMF, "OVMF_VARS_4M.ms.fd")
        if not (os.path.exists(code) and os.path.exists(varstore)):
            self.skipTest("no OVMF firmware with Secure Boot (Debian's ovmf; scripts/setup)")
        shutil.copyfile(varstore, s.path("vars.fd"))
        boot_stick = s.path("boot-stick.img")
        shutil.copyfile(ISO, boot_stick)
        ntfs_fs, ntfs_want = self.ntfs_volume("c.fs")
        fat_fs, fat_want = self.fat_volume("d.fs")
        disk(s.path("c.disk"), "gpt", ntfs_fs, "ntfs")
        disk(s.path("d.disk"), "dos", fat_fs, "fat32")
        stick_fs, _ = self.fat_volume("stick.fs", label="CLEAVIXLOGS", files=[], size_mb=34)
        disk(s.path("stick.disk"), "gpt", stick_fs, "fat32")

        screen = self.boot("uefi-secure-boot", [
            "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
            "-drive", "if=pflash,format=raw,unit=1,file=" + s.path("vars.fd"),
            "-device", "qemu-xhci,id=xhci", *usb(0, boot_stick, boot=True),
            *virtio(1, s.path("c.disk")), *sata(1, s.path("d.disk")), *usb(1, s.path("stick.disk"))],
            timeout=1200)

        self.assertIn("UEFI Secure Boot is on", screen)
        self.assertEqual(sha(boot_stick), sha(ISO))
        c_log = self.check_ntfs(partition(s, s.path("c.disk"), "c.after"), ntfs_want, "C")
        d_log = self.check_fat(partition(s, s.path("d.disk"), "d.after"), fat_want, "D")
        machine = ntfs_serial(ntfs_fs)  # no hive to read the name in: the volume's serial
        names = self.check_stick(partition(s, s.path("stick.disk"), "stick.after"),
                                 {machine + "-C.log": c_log, machine + "-D.log": d_log})
        self.assertRegex(screen, r"C:  CLEANED")
        # A stick with less than 64 MiB free keeps the logs and no copies, and says so.
        self.assertIn("The logs stick has no room (64 MiB free needed): no copies of the files changed are kept.",
                      screen)
        self.assertIn("No room on the logs stick: no copies kept.", screen)
        self.assertEqual([n for n in names if "backup" in n], [])


    def test_uefi_machine_cleans_and_powers_off_by_itself(self):
        """OVMF without Secure Boot, the image as a CD, the menu's entry that powers off without
        waiting: a FAT32 disk with no partition table (as some sticks are) is cleaned as C:; an
        EFI system partition and a recovery partition (GPT, SATA), each with a viral file, are
        left alone."""
        s = self.scratch
        code, varstore = os.path.join(OVMF, "OVMF_CODE_4M.fd"), os.path.join(OVMF, "OVMF_VARS_4M.fd")
        if not (os.path.exists(code) and os.path.exists(varstore)):
            self.skipTest("no OVMF firmware (Debian's ovmf; scripts/setup)")
        shutil.copyfile(varstore, s.path("vars.fd"))
        files = [f for f in WINDOWS_FILES if f[0].startswith(("Program Files/", "Temp/viral"))]
        fat_fs, fat_want = self.fat_volume("c.fs", files=files)
        viral = [f for f in WINDOWS_FILES if f[0] == "Temp/viral.exe"]
        disk(s.path("esp.disk"), "gpt", self.fat_volume("esp.fs", label="SYSTEM", files=viral)[0], "esp")
        disk(s.path("re.disk"), "gpt", self.ntfs_volume("re.fs", viral)[0], "recovery")
        untouched = {n: sha(s.path(n + ".disk")) for n in ("esp", "re")}
        screen = self.boot("uefi", [
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
            "-drive", "if=pflash,format=raw,unit=1,file=" + s.path("vars.fd"),
            "-drive", "if=none,id=cd,file=%s,format=raw,media=cdrom,readonly=on" % ISO,
            "-device", "ide-cd,drive=cd,bus=ide.0,bootindex=0", *sata(1, s.path("esp.disk")),
            *sata(2, s.path("re.disk")), *virtio(1, fat_fs)],
            timeout=900, menu_keys=("down", "down", "ret"))
        for n, digest in untouched.items():
            self.assertEqual(sha(s.path(n + ".disk")), digest, n + " was written")
        self.assertIn("the EFI system partition, left alone", screen)
        self.assertIn("the Windows recovery partition, left alone", screen)
        self.assertIn("UEFI, Secure Boot off", screen)
        self.assertNotIn("powers off by itself", screen)
        for rel, kind, attrib, outcome in files:
            with self.subTest(file=rel):
                if outcome == "deleted":
                    self.assertIsNone(fat_attributes(fat_fs, rel))
                else:
                    self.assertEqual(fat_bytes(s, fat_fs, rel), fat_want[rel])
                    self.assertEqual("0x%x" % fat_attributes(fat_fs, rel), "0x%x" % attrib)
        self.assertIn("C:  CLEANED", screen)
        self.assertIn("No logs stick", screen)


    def test_dry_run_changes_nothing_on_the_volumes(self):
        """SeaBIOS, the menu's dry-run entry: the FAT32 volume is only looked at (its files and
        names as they were, no log on it); the log of what would be done is on the stick."""
        s = self.scratch
        files = [f for f in WINDOWS_FILES if f[0].startswith(("Program Files/App/readonly", "Temp/viral"))]
        fat_fs, _ = self.fat_volume("c.fs", files=files)
        before = fat_names(fat_fs), {rel: fat_bytes(s, fat_fs, rel) for rel, _, _, _ in files}
        disk(s.path("c.disk"), "dos", fat_fs, "fat32")
        stick_fs, _ = self.fat_volume("stick.fs", label="CLEAVIXLOGS", files=[], size_mb=34)
        screen = self.boot("bios-dry-run", [
            "-drive", "if=none,id=cd,file=%s,format=raw,media=cdrom,readonly=on" % ISO,
            "-device", "ide-cd,drive=cd,bus=ide.0,bootindex=0", *sata(1, s.path("c.disk")),
            "-device", "qemu-xhci,id=xhci", *usb(1, stick_fs)], timeout=900, menu_keys=("down", "ret"))
        after_fs = partition(s, s.path("c.disk"), "c.after")
        self.assertEqual((fat_names(after_fs), {rel: fat_bytes(s, after_fs, rel) for rel, _, _, _ in files}), before)
        self.assertIn("C:  INFECTED: the virus was found (dry run: nothing changed)", screen)
        self.assertIn("(a dry run writes nothing on the volumes)", screen)
        self.assertNotIn("on each cleaned volume", screen)
        with open(fat_fs, "rb") as f:
            serial = "%08X" % struct.unpack_from("<I", f.read(512), 0x43)[0]
        log = fat_bytes(s, stick_fs, serial + "-C.log").decode("utf-8")
        self.assertIn('The tool would delete the viral file "C:\\Temp\\viral.exe".', log)


class ReproducibleImageTest(unittest.TestCase):
    def test_the_same_commit_gives_the_same_image(self):
        if not ISO or not os.path.exists(ISO):
            self.skipTest("no rescue image (CLEAVIX_RESCUE_ISO; scripts/package makes it)")
        static = os.environ.get("CLEAVIX_STATIC_BUILD", os.path.join(SOURCE, "build", "static"))
        out = os.path.join(SOURCE, "build", "rescue", "again")
        shutil.rmtree(out, ignore_errors=True)
        p = subprocess.run([os.path.join(SOURCE, "scripts", "rescue"), static, out], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        again = os.path.join(out, os.path.basename(ISO))
        self.assertEqual(sha(again), sha(ISO))
        shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
