"""cleavix-offline end to end, on fixture volumes made in a temporary folder: the log lines and
report word for word, the exit status, and the exact bytes and modes of every file afterwards
(files outside the volume included). Environment: CLEAVIX_OFFLINE (the program), CLEAVIX_SAMPLE
(the sample tool), CLEAVIX_SOURCE, CLEAVIX_TMP (where fixtures go)."""

import os
import pty
import shutil
import stat
import subprocess
import tempfile
import unittest

OFFLINE = os.environ["CLEAVIX_OFFLINE"]
SAMPLE = os.environ["CLEAVIX_SAMPLE"]
SOURCE = os.environ.get("CLEAVIX_SOURCE", "")
TMP = os.environ.get("CLEAVIX_TMP") or None

CRLF = "\r\n"
NAME = "Quillmoth"
REPAIRED = 'The file "%s" is infected with Quillmoth. The file is repaired.'
DELETED_UNREPAIRABLE = ('The file "%s" is infected with Quillmoth. The file is deleted since the tool '
                        'cannot repair this file.')
NEITHER = 'The file "%s" is infected with Quillmoth. The tool could neither repair nor delete this file.'
VIRAL_DELETED = 'The tool has deleted the viral file "%s".'
VIRAL_NOT_DELETED = 'The tool could not delete the viral file "%s".'
DRY = {
    REPAIRED: 'The file "%s" is infected with Quillmoth. The file would be repaired.',
    DELETED_UNREPAIRABLE: ('The file "%s" is infected with Quillmoth. The file would be deleted since the '
                           'tool cannot repair this file.'),
    NEITHER: ('The file "%s" is infected with Quillmoth. The tool would be able neither to repair nor to '
              'delete this file.'),
    VIRAL_DELETED: 'The tool would delete the viral file "%s".',
    VIRAL_NOT_DELETED: 'The tool would not be able to delete the viral file "%s".',
}
SILENT = "The tool was executed in silent mode." + CRLF + CRLF
KB = "https://support.ulvenor.example/kb/search"


def report_removed(scanned, deleted, repaired):
    lines = ["Quillmoth has been successfully removed", "from your computer!", "", "Here is the report:", "",
             "The total number of the scanned files: %d" % scanned, "The number of deleted files: %d" % deleted,
             "The number of repaired files: %d" % repaired, "The number of viral processes terminated: 0",
             "The number of registry entries fixed: 0"]
    return "".join(l + CRLF for l in lines) + SILENT


def report_left(scanned, deleted, repaired, left):
    many = ("The tool could not delete %d Quillmoth files from your PC." % left if left > 1
            else "The tool could not delete one Quillmoth file from your PC.")
    lines = ["The Quillmoth removal was unsuccessful.", many, "Please boot into Safe mode and run this tool again.",
             "Files that could not be repaired or deleted by this tool must be removed",
             "manually. Check the log file for a list of files that could not be deleted.",
             "If you need more information to assist you in performing any of the above tasks,",
             "you may search our Knowledge Base at", KB, "", "Here is the report:", "",
             "The total number of the scanned files: %d" % scanned, "The number of deleted files: %d" % deleted,
             "The number of repaired files: %d" % repaired, "The number of viral processes terminated: 0",
             "The number of registry entries fixed: 0"]
    return "".join(l + CRLF for l in lines) + SILENT


def report_dry(scanned, deleted, repaired, left):
    lines = ["Quillmoth has been found. This was a dry run: no file has been changed.", "",
             "Here is what the tool would do:", "", "The total number of the scanned files: %d" % scanned,
             "The number of files that would be deleted: %d" % deleted,
             "The number of files that would be repaired: %d" % repaired,
             "The number of files that would be neither repaired nor deleted: %d" % left]
    return "".join(l + CRLF for l in lines) + SILENT


REPORT_CLEAN = "Quillmoth has not been found on your computer." + CRLF + SILENT


def enforcing_prefix():
    """The command prefix under which file permissions bind the program. As root they do not, so
    the run drops the capabilities that override them (the files stay root's own)."""
    if os.geteuid() != 0:
        return []
    caps = "-dac_override,-dac_read_search,-fowner"
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    return [setpriv, "--inh-caps=" + caps, "--bounding-set=" + caps]


def sample(*args):
    subprocess.run([SAMPLE] + [str(a) for a in args], check=True, stdout=subprocess.DEVNULL)


def snapshot(top):
    """Every file and link below TOP: bytes (or link target) and mode."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out[path] = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                os.chmod(path, st.st_mode | stat.S_IRUSR) if not st.st_mode & stat.S_IRUSR else None
                with open(path, "rb") as f:
                    data = f.read()
                os.chmod(path, stat.S_IMODE(st.st_mode))
                out[path] = (stat.S_IMODE(st.st_mode), data)
            elif stat.S_ISDIR(st.st_mode):
                out[path] = ("dir", stat.S_IMODE(st.st_mode))
    return out


class Fixture:
    """A temporary folder holding a volume (vol/), the clean originals (orig/) and an outside
    folder (outside/) that links on the volume lead to."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="cleavix-offline-", dir=TMP)
        self.vol = os.path.join(self.top, "vol")
        self.orig = os.path.join(self.top, "orig")
        self.outside = os.path.join(self.top, "outside")
        for d in (self.vol, self.orig, self.outside):
            os.makedirs(d)

    def close(self):
        for folder, dirs, _ in os.walk(self.top):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(self.top)

    def path(self, rel):
        return os.path.join(self.vol, *rel.split("/"))

    def put(self, rel, kind, mode=None, sections=3):
        """Makes vol/REL: 'clean' (a large clean program), 'small', 'infected' (of a clean
        program kept in orig/), 'viral' or 'unrepairable'. Returns the original's bytes for an
        infected file."""
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        original = None
        if kind == "small":
            with open(path, "wb") as f:
                f.write(b"MZ" + b"\0" * 100)
        elif kind == "clean":
            sample("clean", path, "--sections", sections, "--size", 80000)
        elif kind in ("infected", "unrepairable"):
            clean = os.path.join(self.orig, rel.replace("/", "_"))
            sample("clean", clean, "--sections", sections, "--size", 80000)
            sample("infect" if kind == "infected" else "unrepairable", clean, path)
            with open(clean, "rb") as f:
                original = f.read()
        elif kind == "viral":
            sample("viral", path, "--size", 70000)
        if mode is not None:
            os.chmod(path, mode)
        return original


def run(args, prefix=(), tty=False):
    cmd = list(prefix) + [OFFLINE] + list(args)
    if not tty:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return p.returncode, p.stdout.decode(), p.stderr.decode()
    # Standard error on a terminal, for the progress line.
    master, slave = pty.openpty()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        err += chunk
    out = p.communicate(timeout=120)[0]
    os.close(master)
    return p.returncode, out.decode(), err.decode(errors="replace")


def file_lines(log, report):
    """The walk's lines of LOG (each followed by an empty line), in walk order, once REPORT is
    taken off its end."""
    assert log.endswith(report), "log does not end with the report:\n" + log
    body = log[: len(log) - len(report)]
    blocks = body.split(CRLF + CRLF)
    assert blocks[-1] == "", "walk lines must each be followed by an empty line:\n" + body
    return blocks[:-1]


class OfflineCleaningTest(unittest.TestCase):
    """One volume with every kind of file, cleaned for real and in a dry run."""

    def setUp(self):
        self.prefix = enforcing_prefix()
        if self.prefix is None:
            self.skipTest("running as root without setpriv: file permissions cannot bind the program")
        self.fx = Fixture()
        fx = self.fx
        fx.put("small.txt", "small")
        fx.put("Windows/clean.exe", "clean")
        self.originals = {
            "Program Files/App/app.exe": fx.put("Program Files/App/app.exe", "infected"),
            "Program Files/App/readonly.exe": fx.put("Program Files/App/readonly.exe", "infected", mode=0o444),
            # An infected program with four sections ends with one.
            "Windows/one.exe": fx.put("Windows/one.exe", "infected", sections=1),
        }
        fx.put("Temp/viral.exe", "viral", mode=0o400)
        fx.put("Temp/unrepairable.exe", "unrepairable")
        # Outside the volume: an infected-shaped file, reached only through links on the volume.
        outside_file = os.path.join(fx.outside, "outside.exe")
        sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
        sample("infect", os.path.join(fx.outside, "c.exe"), outside_file)
        os.symlink(outside_file, fx.path("link.exe"))
        os.symlink(fx.outside, fx.path("Windows/outside-folder"))
        os.symlink("..", fx.path("Temp/loop"))
        os.symlink("loop2", fx.path("Temp/loop2"))
        self.before = snapshot(fx.top)
        self.log = os.path.join(fx.top, "cleavix.log")

    def tearDown(self):
        self.fx.close()

    def expected_lines(self, words, show):
        return sorted([
            words[REPAIRED] % show("Program Files/App/app.exe"),
            words[REPAIRED] % show("Program Files/App/readonly.exe"),
            words[REPAIRED] % show("Windows/one.exe"),
            words[VIRAL_DELETED] % show("Temp/viral.exe"),
            words[DELETED_UNREPAIRABLE] % show("Temp/unrepairable.exe"),
        ])

    def test_clean_a_volume_as_drive_c(self):
        code, out, err = run(["--as", "C:", "--log", self.log, self.fx.vol], self.prefix)
        self.assertEqual((code, err), (1, ""))
        with open(self.log, "rb") as f:
            log = f.read().decode()
        # Seven files scanned: the small and clean ones, three repaired, one viral and one
        # unrepairable; links are neither followed nor counted.
        report = report_removed(scanned=7, deleted=2, repaired=3)
        lines = file_lines(log, report)
        show = lambda rel: "C:\\" + rel.replace("/", "\\")
        identity = {k: k for k in DRY}
        self.assertEqual(sorted(lines), self.expected_lines(identity, show))
        self.assertEqual(out, log.replace(CRLF, "\n"))

        after = snapshot(self.fx.top)
        expected = dict(self.before)
        for rel, original in self.originals.items():
            mode = self.before[self.fx.path(rel)][0]
            expected[self.fx.path(rel)] = (mode, original)  # byte for byte, mode back
        for rel in ("Temp/viral.exe", "Temp/unrepairable.exe"):
            del expected[self.fx.path(rel)]
        del after[self.log]
        self.assertEqual(sorted(after), sorted(expected))
        for path in expected:
            self.assertEqual(after[path], expected[path], path)

    def test_dry_run_changes_nothing_and_says_what_it_would_do(self):
        code, out, err = run(["--dry-run", "--log", self.log, self.fx.vol], self.prefix)
        self.assertEqual((code, err), (1, ""))
        with open(self.log, "rb") as f:
            log = f.read().decode()
        lines = file_lines(log, report_dry(scanned=7, deleted=2, repaired=3, left=0))
        # Without --as the log shows Linux paths.
        show = lambda rel: self.fx.vol + "/" + rel
        self.assertEqual(sorted(lines), self.expected_lines(DRY, show))
        after = snapshot(self.fx.top)
        del after[self.log]
        self.assertEqual(after, self.before)

    def test_excluded_folder_is_skipped_whatever_its_case(self):
        code, out, _ = run(["--quiet", "--as", "C:", "--exclude", "c:\\temp", "--exclude", "C:\\Windows",
                            self.fx.vol], self.prefix)
        self.assertEqual((code, out), (1, ""))
        after = snapshot(self.fx.top)
        for rel in ("Temp/viral.exe", "Temp/unrepairable.exe", "Windows/one.exe"):
            self.assertEqual(after[self.fx.path(rel)], self.before[self.fx.path(rel)], rel)
        self.assertEqual(after[self.fx.path("Program Files/App/app.exe")][1],
                         self.originals["Program Files/App/app.exe"])


class SomethingLeftTest(unittest.TestCase):
    """Files in a folder that does not let them be deleted: they are left, logged and counted,
    and the status says so; a dry run predicts the same."""

    def setUp(self):
        self.prefix = enforcing_prefix()
        if self.prefix is None:
            self.skipTest("running as root without setpriv: file permissions cannot bind the program")
        self.fx = Fixture()
        self.fx.put("Locked/unrepairable.exe", "unrepairable")
        self.fx.put("Locked/viral.exe", "viral")
        os.chmod(self.fx.path("Locked"), 0o555)
        self.before = snapshot(self.fx.top)

    def tearDown(self):
        self.fx.close()

    def test_left_files(self):
        for dry in (False, True):
            with self.subTest(dry=dry):
                args = (["--dry-run"] if dry else []) + ["--as", "D:", self.fx.vol]
                code, out, err = run(args, self.prefix)
                self.assertEqual((code, err), (2, ""))
                words = DRY if dry else {k: k for k in DRY}
                report = (report_dry(2, 0, 0, 2) if dry else report_left(2, 0, 0, 2)).replace(CRLF, "\n")
                lines = file_lines(out.replace("\n", CRLF), report.replace("\n", CRLF))
                self.assertEqual(sorted(lines), sorted([words[NEITHER] % "D:\\Locked\\unrepairable.exe",
                                                        words[VIRAL_NOT_DELETED] % "D:\\Locked\\viral.exe"]))
                self.assertEqual(snapshot(self.fx.top), self.before)


class CleanVolumeTest(unittest.TestCase):
    def test_nothing_found_and_progress_line_only_on_a_terminal(self):
        fx = Fixture()
        try:
            fx.put("a/b/clean.exe", "clean")
            fx.put("a/small.txt", "small")
            before = snapshot(fx.top)
            code, out, err = run([fx.vol])
            self.assertEqual((code, out.replace("\n", CRLF), err), (0, REPORT_CLEAN, ""))
            code, out, err = run([fx.vol], tty=True)
            self.assertEqual(code, 0)
            self.assertIn("files scanned", err)
            self.assertIn("\r", err)
            code, out, err = run(["-q", fx.vol], tty=True)
            self.assertEqual((code, out, err), (0, "", ""))
            self.assertEqual(snapshot(fx.top), before)
        finally:
            fx.close()


class OpensTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_small_files_are_never_opened_and_large_ones_once(self):
        fx = Fixture()
        try:
            fx.put("small.exe", "small")
            fx.put("large.exe", "clean")
            fx.put("inf.exe", "infected")
            trace = os.path.join(fx.top, "trace")
            p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace,
                                OFFLINE, "--dry-run", "--quiet", fx.vol], stdout=subprocess.DEVNULL)
            self.assertEqual(p.returncode, 1)
            with open(trace) as f:
                opens = [l for l in f if '"' in l]
            named = lambda name: [l for l in opens if '"%s"' % name in l]
            self.assertEqual(named("small.exe"), [])
            self.assertEqual(len(named("large.exe")), 1, named("large.exe"))
            # The dry run's repair looks at a private copy: the infected file is opened twice.
            self.assertEqual(len(named("inf.exe")), 2, named("inf.exe"))
            for line in named("large.exe") + named("inf.exe"):
                self.assertIn("O_NOFOLLOW", line)
                self.assertIn("O_RDONLY", line)
        finally:
            fx.close()


class BadInputTest(unittest.TestCase):
    """A command line the program cannot work with: one line on standard error, status 3, no log,
    and the volume untouched."""

    def test_bad_command_lines(self):
        fx = Fixture()
        try:
            fx.put("app.exe", "infected")
            fx.put("viral.exe", "viral")
            missing = os.path.join(fx.top, "missing")
            log = os.path.join(fx.top, "made.log")
            os.symlink(os.path.join(fx.outside, "target.log"), os.path.join(fx.top, "link.log"))
            a_file = fx.path("app.exe")
            before = snapshot(fx.top)
            cases = [
                (["--bogus", fx.vol], "unknown option '--bogus'"),
                (["-x", fx.vol], "unknown option '-x'"),
                (["--dry-run=yes", fx.vol], "option '--dry-run' takes no value"),
                (["--log"], "option '--log' needs a value"),
                (["--as", "CC", fx.vol], "'CC' is not a Windows drive"),
                (["--as", "C:/Windows", fx.vol], "'C:/Windows' is not a Windows drive"),
                ([fx.vol, "--as", "C:"], "--as C: is not followed by a ROOT"),
                ([], "no ROOT given"),
                (["--log", log, missing], "cannot walk '%s'" % missing),
                (["--log", log, fx.vol, missing], "cannot walk '%s'" % missing),
                (["--log", log, a_file], "cannot walk '%s'" % a_file),
                (["--log", os.path.join(missing, "x.log"), fx.vol], "cannot create the log file"),
                (["--log", os.path.join(fx.top, "link.log"), fx.vol], "cannot create the log file"),
                (["--log", log, "--log", log, fx.vol], "--log is given more than once"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    code, out, err = run(args)
                    self.assertEqual(code, 3)
                    self.assertEqual(out, "")
                    self.assertTrue(err.startswith("cleavix-offline: "), err)
                    self.assertIn(message, err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertFalse(os.path.exists(log))
                    self.assertEqual(snapshot(fx.top), before)
        finally:
            fx.close()

    def test_help_and_version(self):
        code, out, err = run(["--help"])
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Usage: cleavix-offline [OPTION]..."))
        code, out, _ = run(["--version"])
        self.assertEqual((code, out), (0, "cleavix-offline %s\n" % os.environ["CLEAVIX_VERSION"]))


class KnowledgeBaseAddressTest(unittest.TestCase):
    def test_same_address_as_the_windows_program(self):
        if not SOURCE:
            self.skipTest("CLEAVIX_SOURCE not set")
        with open(os.path.join(SOURCE, "src", "res", "Cleavix.rc"), encoding="latin-1") as f:
            self.assertIn('"%s"' % KB, f.read())


if __name__ == "__main__":
    unittest.main()
