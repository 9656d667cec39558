"""The release that scripts/package leaves in dist/: the Windows zip, the static Linux programs,
the Debian package and the checksums. Run after scripts/package:

    python3 tests/package/test_package.py -v        (CLEAVIX_DIST=... to look elsewhere)

The version every part must carry is read from the one line that writes it, project(... VERSION
...) in the top CMakeLists.txt; every date in the release is the last commit's, and lintian finds
nothing in the package but the tags its overrides give a reason for. The release is made once
more (scripts/package into a temporary folder) to see that it comes out the same, byte for byte.
"""

import email.utils
import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST = os.environ.get("CLEAVIX_DIST") or os.path.join(SOURCE, "dist")
SAMPLE = os.environ.get("CLEAVIX_SAMPLE") or os.path.join(SOURCE, "build", "native", "bin", "cleavix-sample")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(\s*Cleavix\s+VERSION\s+([0-9.]+)", f.read(), re.M).group(1)


VERSION = project_version()
ZIP = "Cleavix-%s-win32.zip" % VERSION
DEB = "cleavix_%s_amd64.deb" % VERSION
RESCUE = "cleavix-rescue-%s.iso" % VERSION


def run(args, timeout=60, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def commit_time():
    """The time of the commit the release is built from (what every date in it must be)."""
    out = run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"])
    assert out.returncode == 0 and out.stdout.strip(), "not a git checkout: " + out.stderr
    return int(out.stdout)


def checksum_lines(text):
    """{name: sha256} from the lines of a SHA256SUMS file, "HASH  NAME" each."""
    sums = {}
    for line in text.splitlines():
        found = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
        assert found, "not a checksum line: %r" % line
        sums[found.group(2)] = found.group(1)
    return sums


def help_switches():
    """The switches the Windows program's own help lists (/HELP, /S, /LOG=, ...)."""
    with open(os.path.join(SOURCE, "src", "run", "Texts.h"), encoding="utf-8") as f:
        texts = f.read()
    body = re.search(r"kHelp\[\] =(.*?);", texts, re.S).group(1)
    return sorted(set(re.findall(r"(/[A-Z?]+=?)", body)))


def fixed_file_version(image):
    """(major, minor, patch, build) of the version resource's fixed part of a PE image."""
    at = image.find(struct.pack("<I", 0xFEEF04BD))
    assert at >= 0, "no version resource"
    _, _, ms, ls = struct.unpack_from("<4I", image, at)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def elf_facts(path):
    """(machine, has an interpreter, has a dynamic section) of an ELF file, from its headers."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not a 64-bit little-endian ELF"
    machine, = struct.unpack_from("<H", data, 18)
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    return machine, 3 in types, 2 in types  # PT_INTERP, PT_DYNAMIC


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="cleavix-package-")
        cls.root = os.path.join(cls.scratch, "root")
        out = run(["dpkg", "-x", os.path.join(DIST, DEB), cls.root])
        assert out.returncode == 0, out.stderr
        cls.programs = sorted(os.listdir(os.path.join(cls.root, "usr", "bin")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_dist_holds_the_release_and_its_checksums(self):
        self.assertIn("cleavix-offline", self.programs)
        expected = sorted([ZIP, DEB, RESCUE, "SHA256SUMS"] + self.programs)
        self.assertEqual(sorted(os.listdir(DIST)), expected)
        with open(os.path.join(DIST, "SHA256SUMS"), encoding="ascii") as f:
            sums = checksum_lines(f.read())
        self.assertEqual(sorted(sums), sorted(n for n in expected if n != "SHA256SUMS"))
        out = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=DIST)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        # The loose programs are the packaged ones, byte for byte.
        for program in self.programs:
            with self.subTest(program=program):
                with open(os.path.join(DIST, program), "rb") as a, \
                     open(os.path.join(self.root, "usr", "bin", program), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertTrue(os.access(os.path.join(DIST, program), os.X_OK))

    def test_windows_zip(self):
        with zipfile.ZipFile(os.path.join(DIST, ZIP)) as z:
            self.assertEqual(sorted(z.namelist()), ["Cleavix.exe", "README.txt", "SHA256SUMS"])
            self.assertIsNone(z.testzip())
            files = {name: z.read(name) for name in z.namelist()}
        sums = checksum_lines(files["SHA256SUMS"].decode("ascii"))
        self.assertEqual(sums, {name: hashlib.sha256(files[name]).hexdigest()
                                for name in ("Cleavix.exe", "README.txt")})

        exe = files["Cleavix.exe"]
        self.assertEqual(exe[:2], b"MZ")
        numbers = tuple(int(n) for n in VERSION.split(".")) + (0, 0, 0)
        self.assertEqual(fixed_file_version(exe), numbers[:3] + (0,))
        for text in ("ProductVersion", VERSION, "Cleavix Version " + VERSION):
            self.assertIn(text.encode("utf-16-le"), exe)

        readme = files["README.txt"]
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "a line end without CR")
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertNotIn(b"@", readme, "a placeholder was left")
        text = readme.decode("ascii")
        self.assertTrue(text.startswith("Ulvenor Quillmoth Cleavix %s\r\n" % VERSION), text[:60])
        for switch in help_switches():
            with self.subTest(switch=switch):
                self.assertRegex(text, r"(?m)(?:^  |, )" + re.escape(switch) + r"(?![A-Z])")
        for topic in ("Torvane.log", "has been successfully removed", "removal was unsuccessful",
                      "has not been found", "Administrator rights", "exit code is always 0"):
            self.assertIn(topic, text)

    def test_debian_package(self):
        deb = os.path.join(DIST, DEB)
        out = run(["dpkg-deb", "--info", deb])
        self.assertEqual(out.returncode, 0, out.stderr)
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Pre-Depends", "Section"):
            fields[name] = run(["dpkg-deb", "--field", deb, name]).stdout.strip()
        self.assertEqual(fields, {"Package": "cleavix", "Version": VERSION, "Architecture": "amd64",
                                  "Depends": "", "Pre-Depends": "", "Section": "utils"})
        listing = run(["dpkg-deb", "--contents", deb]).stdout
        self.assertIn("./usr/share/doc/cleavix/copyright\n", listing)
        for line in listing.splitlines():
            with self.subTest(line=line):
                self.assertRegex(line, r"^[-d]r[-w]xr-xr-x root/root |^-rw-r--r-- root/root ")

    def test_debian_changelog_and_dates_are_the_commits(self):
        when = commit_time()
        page = os.path.join(self.root, "usr", "share", "doc", "cleavix", "changelog.gz")
        with open(page, "rb") as f:
            self.assertEqual(struct.unpack_from("<I", f.read(10), 4)[0], 0, "a time stamp in the gzip header")
        with gzip.open(page, "rt", encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("cleavix (%s) " % VERSION), text)
        stamp = re.search(r"^ -- .+ <.+>  (.+)$", text, re.M).group(1)
        self.assertEqual(email.utils.parsedate_to_datetime(stamp).timestamp(), when)
        # Every member of the package and every file in it carries the commit's time.
        out = run(["ar", "tv", os.path.join(DIST, DEB)], env=dict(os.environ, TZ="UTC", LC_ALL="C"))
        stamp = time.strftime("%b %e %H:%M %Y", time.gmtime(when))
        for line in out.stdout.splitlines():
            with self.subTest(member=line):
                self.assertIn(stamp, line)
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", os.path.join(DIST, DEB)], capture_output=True,
                              timeout=60).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            self.assertEqual({m.name: m.mtime for m in tar}, {m.name: when for m in tar})

    def test_lintian_finds_nothing_but_the_overridden_tags(self):
        lintian = shutil.which("lintian")
        self.assertIsNotNone(lintian, "lintian is missing: run scripts/setup")
        out = run([lintian, "--show-overrides", os.path.join(DIST, DEB)], timeout=600)
        tags = [line for line in out.stdout.splitlines() if re.match(r"[A-Z]: ", line)]
        self.assertEqual([t for t in tags if t[0] in "EW"], [], out.stdout + out.stderr)
        # Each override is still needed: it is the tag of one program (and shows that lintian ran).
        overridden = sorted(t.split()[2:4] for t in tags if t.startswith("O: "))
        self.assertEqual(overridden, [["statically-linked-binary", "[usr/bin/%s]" % p] for p in self.programs])

    def test_the_same_commit_gives_the_same_bytes(self):
        # The release made again, later, from the same tree: every file of it the same.
        again = os.path.join(self.scratch, "again")
        out = run([os.path.join(SOURCE, "scripts", "package"), again], timeout=3600,
                  env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(sorted(os.listdir(again)), sorted(os.listdir(DIST)))
        for name in sorted(os.listdir(DIST)):
            with self.subTest(file=name):
                with open(os.path.join(DIST, name), "rb") as a, open(os.path.join(again, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), name + " differs when built again")

    def test_programs_are_static_and_run(self):
        for program in self.programs:
            path = os.path.join(self.root, "usr", "bin", program)
            with self.subTest(program=program):
                out = run(["ldd", path])
                self.assertIn("not a dynamic executable", out.stdout + out.stderr)
                self.assertEqual(elf_facts(path), (62, False, False))  # x86-64, no loader, no libraries
                out = run([path, "--version"], env={})
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn(VERSION, out.stdout)
        out = run([os.path.join(self.root, "usr", "bin", "cleavix-offline"), "--version"])
        self.assertEqual(out.stdout, "cleavix-offline %s\n" % VERSION)

    def test_offline_cleaner_works_in_an_empty_root(self):
        # Inside a root that holds the package's files and nothing else (no libc, no loader, no
        # /etc), the cleaner still walks a volume and finds a viral file: it needs nothing from
        # the system it runs on.
        chroot = shutil.which("chroot", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if os.geteuid() != 0 or not chroot:
            self.skipTest("chroot needs root")
        if not os.path.isfile(SAMPLE):
            self.skipTest("no sample builder (the native build's cleavix-sample)")
        volume = os.path.join(self.root, "volume", "WINDOWS")
        os.makedirs(volume)
        with open(os.path.join(volume, "clean.bin"), "wb") as f:
            f.write(b"MZ" + bytes(70000))
        out = run([SAMPLE, "viral", os.path.join(volume, "moth.exe"), "--size=70000"])
        self.assertEqual(out.returncode, 0, out.stderr)
        out = run([chroot, self.root, "/usr/bin/cleavix-offline", "--version"], env={})
        self.assertEqual((out.returncode, out.stdout), (0, "cleavix-offline %s\n" % VERSION), out.stderr)
        out = run([chroot, self.root, "/usr/bin/cleavix-offline", "--dry-run", "--log", "/c.log",
                   "--as", "C:", "/volume"], env={})
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn('The tool would delete the viral file "C:\\WINDOWS\\moth.exe".', out.stdout)
        self.assertIn("The total number of the scanned files: 2", out.stdout)
        with open(os.path.join(self.root, "c.log"), "rb") as f:
            self.assertIn(b"The total number of the scanned files: 2\r\n", f.read())
        self.assertTrue(os.path.isfile(os.path.join(volume, "moth.exe")))

    def test_manual_pages(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        for program in self.programs:
            page = os.path.join(self.root, "usr", "share", "man", "man1", program + ".1.gz")
            with self.subTest(program=program):
                self.assertTrue(os.path.isfile(page), "no manual page for " + program)
                with open(page, "rb") as f:
                    header = f.read(10)
                self.assertEqual(struct.unpack_from("<I", header, 4)[0], 0, "a time stamp in the gzip header")
                with gzip.open(page, "rt", encoding="utf-8") as f:
                    self.assertTrue(f.readline().startswith(".TH %s 1 " % program.upper()))
                out = run(["man", "--warnings", "-l", page], env=env)
                self.assertEqual((out.returncode, out.stderr), (0, ""))
                self.assertRegex(out.stdout, r"NAME\s+%s\s+-\s+" % re.escape(program))
                self.assertLessEqual(max(len(line) for line in out.stdout.splitlines()), 80)


if __name__ == "__main__":
    unittest.main()
