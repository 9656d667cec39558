"""cleavix-offline end to end, on fixture volumes made in a temporary folder: the log lines and
report word for word, the exit status, and the exact bytes and modes of every file afterwards
(files outside the volume included); every log it writes is read by cleavix-logs as what the exit
status says. Environment: CLEAVIX_OFFLINE (the program), CLEAVIX_SAMPLE (the sample tool),
CLEAVIX_LOGS (the log reader; beside the program by default), CLEAVIX_SOURCE, CLEAVIX_TMP (where
fixtures go)."""

import contextlib
import fcntl
import os
import pty
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

OFFLINE = os.environ["CLEAVIX_OFFLINE"]
SAMPLE = os.environ["CLEAVIX_SAMPLE"]
LOGS = os.environ.get("CLEAVIX_LOGS") or os.path.join(os.path.dirname(OFFLINE), "cleavix-logs")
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


NOBODY = 65534


def sanitized():
    """Whether the program under test is built with the address sanitizer."""
    with open(OFFLINE, "rb") as f:
        return b"__asan_init" in f.read()


def nobody_prefix():
    """The command prefix that runs the program as an unprivileged user, or None."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        return None
    return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def users():
    """The users the permission tests run as: root without the capabilities that override file
    permissions, and an unprivileged user (as root), or the user running the tests."""
    out = []
    enforcing = enforcing_prefix()
    if enforcing is not None:
        out.append(("root" if os.geteuid() == 0 else "user", enforcing, os.geteuid()))
    if nobody_prefix():
        out.append(("nobody", nobody_prefix(), NOBODY))
    return out


def chown_tree(top, uid):
    os.chown(top, uid, uid)
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            os.chown(os.path.join(folder, name), uid, uid, follow_symlinks=False)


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


def reachable_by_all(folder):
    """Whether every folder from / down to FOLDER lets any user through."""
    path = os.path.abspath(folder)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


# Fixtures go where the unprivileged user can reach them too.
FIXTURES = TMP if TMP and reachable_by_all(TMP) else None


def chattr(*args):
    """chattr ARGS; False where it cannot be had or does not work here."""
    if not shutil.which("chattr"):
        return False
    return subprocess.run(["chattr"] + list(args), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Fixture:
    """A temporary folder holding a volume (vol/), the clean originals (orig/) and an outside
    folder (outside/) that links on the volume lead to."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="cleavix-offline-", dir=FIXTURES)
        os.chmod(self.top, 0o755)  # reachable by the unprivileged user
        self.vol = os.path.join(self.top, "vol")
        self.orig = os.path.join(self.top, "orig")
        self.outside = os.path.join(self.top, "outside")
        for d in (self.vol, self.orig, self.outside):
            os.makedirs(d)

    def close(self):
        chattr("-R", "-i", "-a", self.top)
        subprocess.run(["chmod", "-R", "u+rwx", self.top], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.top], check=True)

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



F_SETLEASE = 1024


@contextlib.contextmanager
def lease(test, path, kind, on_break=None):
    """Holds a lease of KIND (fcntl.F_RDLCK or fcntl.F_WRLCK) on PATH; ON_BREAK(fd) runs when the
    kernel asks the holder to let go, else the holder keeps it. Skips TEST where leases are not to
    be had."""
    fd = os.open(path, os.O_RDWR if kind == fcntl.F_WRLCK else os.O_RDONLY)
    old = signal.signal(signal.SIGIO, (lambda *_: on_break(fd)) if on_break else (lambda *_: None))
    try:
        try:
            fcntl.fcntl(fd, F_SETLEASE, kind)
        except OSError as e:
            test.skipTest("no leases here: %s" % e)
        yield fd
    finally:
        os.close(fd)
        signal.signal(signal.SIGIO, old)


def let_go(fd):
    fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)

def log_arg(args):
    for i, a in enumerate(args):
        if a == "--log" and i + 1 < len(args):
            return args[i + 1]
        if a.startswith("--log="):
            return a[len("--log="):]
    return None


# What cleavix-logs must call a log whose run ended with each status.
OUTCOMES = {0: {"clean"}, 1: {"removed"}, 2: {"left"}, 3: {"cancelled", "incomplete"}}


def check_log_is_read(args, code, err):
    """Every log the cleaner writes is one cleavix-logs reads, as what the run's status says."""
    log = log_arg(args)
    if log is None or not os.path.exists(LOGS):
        return
    try:
        if not stat.S_ISREG(os.lstat(log).st_mode) or os.path.getsize(log) == 0:
            return
    except OSError:
        return
    p = subprocess.run([LOGS, log], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    line = p.stdout.decode(errors="replace").split("\n")[0]
    outcome = line.split()[0] if line.split() else ""
    assert outcome != "unreadable", "cleavix-logs cannot read the cleaner's log:\n" + line
    if "cannot write the log" in err:
        return  # a log that lost lines: whatever it still says
    want = {"left"} if code == 1 and "--dry-run" in args else OUTCOMES.get(code, set())
    assert outcome in want, "status %d, yet cleavix-logs reads the log as:\n%s" % (code, line)


def run(args, prefix=(), tty=False, timeout=120, preexec=None, stdout=subprocess.PIPE):
    cmd = list(prefix) + [OFFLINE] + list(args)
    if not tty:
        p = subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec)
        check_log_is_read(args, p.returncode, p.stderr.decode())
        if stdout != subprocess.PIPE:
            return p.returncode, "", p.stderr.decode()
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


def relative_snapshot(top):
    return {os.path.relpath(path, top): what for path, what in snapshot(top).items()}


class JobsTest(unittest.TestCase):
    """The workers read ahead of the walk; what the run says and does is the serial walk's: the
    log, standard output and standard error byte for byte, the exit status and every file
    afterwards, on a tree of thousands of folders with samples, links, folders that cannot be
    listed or searched and an excluded folder spread through it."""

    JOBS = (1, 2, 4, 16)

    @classmethod
    def setUpClass(cls):
        cls.prefix = enforcing_prefix()
        fx = cls.fx = Fixture()
        import random
        rng = random.Random(20250316)
        folders = [""]
        for n in range(2500):
            parent = rng.choice(folders[-40:] if rng.random() < 0.7 else folders)
            folders.append((parent + "/" if parent else "") + "d%04d" % n)
        for f in folders[1:]:
            os.makedirs(fx.path(f), exist_ok=True)
        at = lambda name: (lambda f: (f + "/" if f else "") + name)(rng.choice(folders))
        for n in range(4000):
            with open(fx.path(at("s%05d.txt" % n)), "wb") as f:
                f.write(b"x" * rng.randint(0, 300))
        clean = os.path.join(fx.orig, "clean.exe")
        sample("clean", clean, "--size", 80000)
        cleans = [at("c%03d.exe" % n) for n in range(150)]
        for rel in cleans:
            shutil.copyfile(clean, fx.path(rel))
        for n in range(25):
            fx.put(at("inf%02d.exe" % n), "infected")
        for n in range(10):
            fx.put(at("viral%02d.exe" % n), "viral", mode=0o400 if n % 2 else None)
        for n in range(5):
            fx.put(at("unrep%02d.exe" % n), "unrepairable")
        fx.put(at("ro.exe"), "infected", mode=0o444)
        # Hard links: a clean file and an infected one, each reached twice.
        os.link(fx.path(cleans[0]), fx.path(at("hardclean.exe")))
        infected = at("hardinf.exe")
        fx.put(infected, "infected")
        os.link(fx.path(infected), fx.path(at("hardinf2.exe")))
        os.symlink(fx.path(cleans[1]), fx.path(at("link.exe")))
        os.symlink("..", fx.path(at("loop")))
        # Skipped whole, whatever is inside.
        fx.put(folders[7] + "/Skipped/inf.exe", "infected")
        cls.exclude = "C:\\" + folders[7].replace("/", "\\") + "\\skipped"
        if cls.prefix is not None:
            # A folder that cannot be listed and one that cannot be searched, with samples below.
            fx.put(folders[300] + "/nolist/inf.exe", "infected")
            fx.put(folders[900] + "/nosearch/inf.exe", "infected")
            fx.put(folders[1500] + "/unreadable.exe", "infected", mode=0o000)
            os.chmod(fx.path(folders[300] + "/nolist"), 0o300)
            os.chmod(fx.path(folders[900] + "/nosearch"), 0o600)
        cls.folders = folders

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def run_jobs(self, vol, jobs, extra=()):
        log = os.path.join(self.fx.top, "jobs%d.log" % jobs)
        args = ["--jobs", str(jobs), "--as", "C:", "--exclude", self.exclude, "--log", log] + list(extra) + [vol]
        code, out, err = run(args, prefix=self.prefix or (), timeout=300)
        with open(log, "rb") as f:
            return code, out, err, f.read()

    def test_every_job_count_says_and_does_what_the_serial_walk_does(self):
        fx = self.fx
        results = {}
        for jobs in self.JOBS:
            copy = os.path.join(fx.top, "copy%d" % jobs)
            subprocess.run(["cp", "-a", fx.vol, copy], check=True)
            dry = self.run_jobs(copy, jobs, ["--dry-run"])
            real = self.run_jobs(copy, jobs)
            results[jobs] = (dry, real, relative_snapshot(copy))
            subprocess.run(["chmod", "-R", "u+rwx", copy], check=True)
            shutil.rmtree(copy)
        serial = results[1]
        (dcode, dout, _, _), (code, out, err, log) = serial[0], serial[1]
        # The serial walk's own run is what the fixture says it should be: 25 repaired, the
        # read-only one and one of the two hard links (the other is the same file, repaired).
        unexamined = self.prefix is not None
        self.assertEqual((dcode, code), (2, 2) if unexamined else (1, 1), err)
        self.assertIn("The number of repaired files: 27", out)
        self.assertIn("The number of files that would be repaired: 27", dout)
        if self.prefix is not None:
            self.assertEqual(len(not_examined_paths(err)), 3, err)
        for jobs in self.JOBS[1:]:
            with self.subTest(jobs=jobs):
                self.assertEqual(results[jobs][0], serial[0])  # the dry run
                self.assertEqual(results[jobs][1], serial[1])  # the run
                self.assertEqual(results[jobs][2], serial[2])  # the files afterwards

    def test_a_signal_finishes_the_file_in_hand_and_reports_the_cancel(self):
        # The walk is held in a repair by a read lease; a SIGTERM comes while the workers read
        # ahead; the lease is let go: the repair is finished, the cancelled report is written.
        fx = Fixture()
        p = None
        try:
            for n in range(600):
                os.makedirs(fx.path("z%03d/y" % n))
                with open(fx.path("z%03d/y/s.txt" % n), "wb") as f:
                    f.write(b"x")
            original = fx.put("leased.exe", "infected")

            def stop_then_let_go(fd):
                os.kill(p.pid, signal.SIGTERM)
                time.sleep(0.2)
                let_go(fd)

            with lease(self, fx.path("leased.exe"), fcntl.F_RDLCK, stop_then_let_go):
                p = subprocess.Popen([OFFLINE, "--jobs", "4", "--as", "C:", fx.vol], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                out, err = p.communicate(timeout=60)
            out, err = out.decode(), err.decode()
            self.assertEqual(p.returncode, 3, err)
            self.assertIn("cancelled; the file being handled was finished first", err)
            self.assertIn(REPAIRED % "C:\\leased.exe", out)
            self.assertIn("The number of repaired files: 1", out)
            with open(fx.path("leased.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()


class StaleReadAheadTest(unittest.TestCase):
    """While the walk waits (its repair held up by a read lease), the workers read the folders
    that come after it; files there are then replaced, rewritten in place or added. The walk
    uses what it finds when it gets there, as the serial walk does: every infected file is
    repaired, with any number of jobs."""

    def test_changes_made_after_the_workers_read_a_folder_are_seen(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                fx = Fixture()
                try:
                    for n in range(8):
                        os.makedirs(fx.path("d%d" % n))
                    # The walk's order is the listing's: the lease goes into the first folder.
                    first, replaced, rewritten, added = os.listdir(fx.vol)[:4]
                    originals = {first + "/leased.exe": fx.put(first + "/leased.exe", "infected")}
                    changes = []
                    # (name, what is there while the workers read, how it changes)
                    for rel, how in ((replaced + "/app.exe", "replace"), (rewritten + "/tool.exe", "rewrite"),
                                     (added + "/new.exe", "add")):
                        clean = os.path.join(fx.orig, rel.replace("/", "_"))
                        infected = clean + ".infected"
                        sample("clean", clean, "--size", 80000)
                        sample("infect", clean, infected)
                        with open(clean, "rb") as f:
                            originals[rel] = f.read()
                        if how != "add":  # a clean program of the infected one's size in its place
                            sample("clean", fx.path(rel), "--size", os.path.getsize(infected))
                        changes.append((rel, how, infected))

                    def change_then_let_go(fd):
                        time.sleep(0.3)  # the workers read the folders after the first meanwhile
                        for rel, how, infected in changes:
                            if how == "rewrite":  # the same inode and size, other bytes
                                with open(infected, "rb") as src, open(fx.path(rel), "r+b") as dst:
                                    dst.write(src.read())
                            else:  # a new inode at the name, or a new name
                                os.rename(infected, fx.path(rel))
                        let_go(fd)

                    with lease(self, fx.path(first + "/leased.exe"), fcntl.F_RDLCK, change_then_let_go):
                        code, out, err = run(["--jobs", str(jobs), "--as", "C:", fx.vol], timeout=60)
                    self.assertEqual((code, err), (1, ""))
                    self.assertIn("The number of repaired files: 4", out)
                    for rel, original in originals.items():
                        self.assertIn(REPAIRED % ("C:\\" + rel.replace("/", "\\")), out)
                        with open(fx.path(rel), "rb") as f:
                            self.assertEqual(f.read(), original, rel)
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
            # The dry run's repair looks at a private copy: the infected file is opened twice by
            # the serial walk. With workers it is examined once more: ahead by a worker, then by
            # the walk itself right before it acts on it.
            for jobs, infected_opens in ((1, 2), (4, 3)):
                with self.subTest(jobs=jobs):
                    p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace,
                                        OFFLINE, "--dry-run", "--quiet", "--jobs", str(jobs), fx.vol],
                                       stdout=subprocess.DEVNULL)
                    self.assertEqual(p.returncode, 1)
                    with open(trace) as f:
                        opens = [l for l in f if '"' in l]
                    named = lambda name: [l for l in opens if '"%s"' % name in l]
                    self.assertEqual(named("small.exe"), [])
                    self.assertEqual(len(named("large.exe")), 1, named("large.exe"))
                    self.assertEqual(len(named("inf.exe")), infected_opens, named("inf.exe"))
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
                (["--log", log, "--backup", fx.path("backup"), fx.vol], "cannot use the backup folder"),
                (["--log", log, "--backup", fx.vol, fx.vol], "it lies inside a ROOT"),
                (["--log", log, "--backup", a_file, fx.vol], "cannot use the backup folder"),
                (["--restore", missing], "cannot use the backup folder '%s'" % missing),
                (["--restore", fx.top], "cannot use the backup folder '%s'" % fx.top),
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


    def test_a_dry_runs_status_has_its_own_words(self):
        # A dry run that finds the virus ends with 1, which a real run gives when everything was
        # removed: the help, the README and the manual page each say what it means after a dry run.
        fx = Fixture()
        try:
            fx.put("a.exe", "infected")
            self.assertEqual(run(["--dry-run", "-q", fx.vol])[0], 1)
        finally:
            fx.close()
        flat = lambda text: " ".join(text.replace("\\-", "-").split())
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        with open(os.path.join(SOURCE, "docs", "man", "cleavix-offline.1"), encoding="utf-8") as f:
            page = f.read()
        for name, text in (("--help", run(["--help"])[1]), ("README", readme), ("manual page", page)):
            with self.subTest(name):
                self.assertIn("a real run would repair or delete every file", flat(text))
        # The rescue steps: where the program comes from, a log named after the machine, and the
        # type of a volume where lsblk shows none.
        rescue = readme[readme.index("### On a rescue system"):readme.index("## Making a release")]
        self.assertIn("dist/cleavix-offline", rescue)
        self.assertIn("blkid", rescue)
        self.assertNotIn("--log /root/cleavix.log", rescue)


NOT_EXAMINED = "cleavix-offline: cannot examine '%s': %s\n"
TOTAL = "cleavix-offline: %d files or folders could not be examined; see above\n"
TOTAL_LOG = "%d files or folders could not be examined; see above" + CRLF


def not_examined_paths(err):
    """The paths the run said it could not examine, in order."""
    prefix = "cleavix-offline: cannot examine '"
    return [l[len(prefix):l.rindex("': ")] for l in err.splitlines() if l.startswith(prefix)]


class UnexaminedTest(unittest.TestCase):
    """What the running user cannot read or search, a file under a write lease and a folder deeper
    than the walk goes: each is listed, a closing line counts them and the status is 2, even
    though the rest of the volume is clean. A file of 4 GB or more is judged by its size alone."""

    def test_unreadable_and_unsearchable_are_listed(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                fx = Fixture()
                try:
                    fx.put("noread.exe", "infected", mode=0o000)
                    fx.put("NoList/a.exe", "infected")
                    fx.put("NoSearch/b.exe", "infected")
                    fx.put("Fine/clean.exe", "clean")
                    chown_tree(fx.vol, uid)
                    os.chmod(fx.path("NoList"), 0o300)    # search but no read
                    os.chmod(fx.path("NoSearch"), 0o600)  # read but no search
                    huge = fx.path("huge.exe")
                    fx.put("huge.exe", "infected")
                    os.truncate(huge, (1 << 32) + 80000)  # sparse: costs no disk
                    os.chown(fx.top, uid, uid)
                    log = os.path.join(fx.top, "c.log")
                    code, out, err = run(["--as", "C:", "--log", log, fx.vol], prefix)
                    self.assertEqual(code, 2, err)
                    self.assertEqual(sorted(not_examined_paths(err)),
                                     ["C:\\NoList", "C:\\NoSearch", "C:\\noread.exe"])
                    self.assertTrue(err.endswith(TOTAL % 3), err)
                    with open(log, "rb") as f:
                        text = f.read().decode()
                    self.assertEqual(text, REPORT_CLEAN + TOTAL_LOG % 3)
                finally:
                    fx.close()

    def test_root_without_search_permission(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                fx = Fixture()
                try:
                    fx.put("a.exe", "infected")
                    chown_tree(fx.vol, uid)
                    os.chmod(fx.vol, 0o444)
                    code, _, err = run(["--as", "D:", "-q", fx.vol], prefix)
                    self.assertEqual((code, not_examined_paths(err)), (2, ["D:"]), err)
                finally:
                    fx.close()

    def test_file_under_a_write_lease(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        fx = Fixture()
        try:
            fx.put("leased.exe", "infected")
            with lease(self, fx.path("leased.exe"), fcntl.F_WRLCK):  # the holder keeps its lease
                code, _, err = run(["--dry-run", "-q", fx.vol], timeout=30)
            self.assertEqual((code, not_examined_paths(err)), (2, [fx.path("leased.exe")]), err)
        finally:
            fx.close()

    def test_deep_trees_with_few_descriptors(self):
        # Thirty folders deep with twelve descriptors: the walk gives back the outer folders'
        # descriptors and opens them again on its way back up.
        fx = Fixture()
        try:
            deep = "/".join("d%02d" % i for i in range(30))
            original = fx.put(deep + "/inf.exe", "infected")
            fx.put("d00/d01/side/inf2.exe", "infected")
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12))
            code, out, err = run(["--as", "C:", fx.vol], preexec=limit)
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % ("C:\\" + deep.replace("/", "\\") + "\\inf.exe"), out)
            self.assertIn("The number of repaired files: 2", out)
            with open(fx.path(deep + "/inf.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()

    def test_folder_past_the_walks_depth_is_listed(self):
        fx = Fixture()
        try:
            fd = os.open(fx.vol, os.O_RDONLY | os.O_DIRECTORY)
            for _ in range(4100):
                os.mkdir("d", dir_fd=fd)
                nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nxt
            os.close(fd)
            code, _, err = run(["--as", "C:", "-q", fx.vol])
            self.assertEqual(code, 2, err[-300:])
            self.assertEqual(not_examined_paths(err), ["C:" + "\\d" * 4097])
            self.assertIn("folder too deep to walk", err)
        finally:
            fx.close()


class LongPathTest(unittest.TestCase):
    """Shown paths longer than the Windows program's buffers are walked: a cache folder under a
    long mount path, a folder path of CJK characters and a folder name of 255 bytes."""

    def test_long_paths_are_walked(self):
        fx = Fixture()
        try:
            mount = os.path.join(fx.top, *(["m" * 60] * 5))  # a 300-byte mount path
            vol = os.path.join(mount, "vol")
            cache = "Users/u/AppData/Local/Microsoft/Windows/INetCache/IE/X1/a.exe"
            cjk = "/".join(["\u6587\u4ef6\u5939" * 8] * 4 + ["\u6587"]) + "/b.exe"  # 97 characters
            named = "n" * 255 + "/c.exe"
            os.makedirs(vol)
            for rel in (cache, cjk, named):
                path = os.path.join(vol, rel)
                os.makedirs(os.path.dirname(path))
                sample("clean", path + ".orig", "--size", 80000)
                sample("infect", path + ".orig", path)
                os.unlink(path + ".orig")
            for args in (["--as", "C:"], []):
                with self.subTest(args=args):
                    code, out, err = run(args + ["--dry-run", vol])
                    self.assertEqual((code, err), (1, ""))
                    self.assertIn("would be repaired: 3", out)
            code, out, err = run([vol])
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % (vol + "/" + named), out)
        finally:
            fx.close()


class RepairNotDeletionTest(unittest.TestCase):
    """A repair that cannot open the file never turns into its deletion, and what can be
    repaired is repaired: a read lease is broken, not given up on; a file whose owner lacks write
    permission gets it for the repair and its mode back."""

    def test_read_lease_is_waited_for(self):
        if os.geteuid() != 0:
            self.skipTest("a lease on the fixture needs its owner or CAP_LEASE; run as root")
        fx = Fixture()
        try:
            original = fx.put("leased.exe", "infected")
            with lease(self, fx.path("leased.exe"), fcntl.F_RDLCK, let_go):
                code, out, err = run(["--as", "C:", fx.vol], timeout=60)
            self.assertEqual((code, err), (1, ""))
            self.assertIn(REPAIRED % "C:\\leased.exe", out)
            with open(fx.path("leased.exe"), "rb") as f:
                self.assertEqual(f.read(), original)
        finally:
            fx.close()

    def test_modes_and_owners(self):
        prefix = nobody_prefix()
        if prefix is None:
            self.skipTest("needs root to run as another user")
        # mode, owner: the owner (the running user) lacks write permission and gets it for the
        # repair; another user's file cannot be opened for writing and is left, never deleted.
        cases = [(0o446, NOBODY, REPAIRED), (0o464, NOBODY, REPAIRED), (0o466, NOBODY, REPAIRED),
                 (0o444, NOBODY, REPAIRED), (0o644, 0, NEITHER), (0o444, 0, NEITHER)]
        for mode, owner, line in cases:
            with self.subTest(mode=oct(mode), owner=owner):
                fx = Fixture()
                try:
                    original = fx.put("a.exe", "infected")
                    os.chown(fx.vol, NOBODY, NOBODY)
                    os.chown(fx.path("a.exe"), owner, owner)
                    os.chmod(fx.path("a.exe"), mode)
                    for dry in (True, False):
                        code, out, err = run((["--dry-run"] if dry else []) + ["--as", "C:", fx.vol], prefix)
                        words = DRY[line] if dry else line
                        self.assertEqual((code, err), (1 if line == REPAIRED else 2, ""))
                        self.assertIn(words % "C:\\a.exe", out)
                    st = os.stat(fx.path("a.exe"))
                    self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                    with open(fx.path("a.exe"), "rb") as f:
                        self.assertEqual(f.read() == original, line == REPAIRED)
                finally:
                    fx.close()

    def test_few_descriptors(self):
        if sanitized():
            self.skipTest("the sanitizers' own checks open descriptors of their own")
        # At ulimit -n 7 the walk's outer folders give their descriptors back so that the repair
        # can open the file; with the log taking one more there is no room even then: the file is
        # left, and standard error says why.
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (7, 7))
        shown = "C:\\a\\b\\inf.exe"
        for log, code, line, err in ((False, 1, REPAIRED, ""),
                                     (True, 2, NEITHER, "cleavix-offline: cannot repair '%s': Too many open files\n" %
                                      shown)):
            with self.subTest(log=log):
                fx = Fixture()
                try:
                    original = fx.put("a/b/inf.exe", "infected")
                    args = (["--log", os.path.join(fx.top, "c.log")] if log else []) + ["--as", "C:", fx.vol]
                    got = run(args, preexec=limit)
                    self.assertEqual((got[0], got[2]), (code, err))
                    self.assertIn(line % shown, got[1])
                    with open(fx.path("a/b/inf.exe"), "rb") as f:
                        self.assertEqual(f.read() == original, line == REPAIRED)
                finally:
                    fx.close()

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_mode_is_changed_only_when_writing_needs_it(self):
        if os.geteuid() != 0:
            self.skipTest("root writes a read-only file without changing its mode")
        fx = Fixture()
        try:
            fx.put("ro.exe", "infected", mode=0o444)
            trace = os.path.join(fx.top, "trace")
            p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=chmod,fchmod,fchmodat", "-o", trace,
                                OFFLINE, "-q", fx.vol])
            self.assertEqual(p.returncode, 1)
            with open(trace) as f:
                self.assertEqual([l for l in f if "chmod" in l], [])
        finally:
            fx.close()


class LogFileTest(unittest.TestCase):
    """The log file must be a regular file reached through no link inside a ROOT; write errors are
    told and counted; closed standard descriptors do not make the log standard output."""

    def test_refused_logs(self):
        fx = Fixture()
        try:
            fx.put("app.exe", "infected")
            os.mkfifo(fx.path("fifo.log"))
            os.symlink(fx.outside, fx.path("Logs"))
            cases = [(fx.path("fifo.log"), "it is not a regular file"),
                     (os.path.join(fx.path("Logs"), "c.log"), "a folder on its path is a symbolic link"),
                     (fx.vol, "it is not a regular file")]
            try:
                os.mknod(fx.path("dev.log"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # like /dev/null
                cases.append((fx.path("dev.log"), "it is not a regular file"))
            except OSError as e:
                print("LogFileTest: no device node can be made here (%s); only the others are tested" % e)
            before = snapshot(fx.top)
            for log, message in cases:
                with self.subTest(log=log):
                    code, out, err = run(["--log", log, fx.vol], timeout=20)
                    self.assertEqual((code, out), (3, ""))
                    self.assertIn("cannot create the log file '%s': %s" % (log, message), err)
                    self.assertEqual(snapshot(fx.top), before)
            # A link outside every ROOT is the machine's own, and followed.
            os.symlink(fx.outside, os.path.join(fx.top, "logs"))
            code, _, err = run(["--dry-run", "-q", "--log", os.path.join(fx.top, "logs", "c.log"), fx.vol])
            self.assertEqual((code, err), (1, ""))
            self.assertTrue(os.path.isfile(os.path.join(fx.outside, "c.log")))
        finally:
            fx.close()

    def test_write_errors_are_told(self):
        fx = Fixture()
        try:
            for i in range(3):
                fx.put("v%d.exe" % i, "viral")
            with open("/dev/full", "wb") as full:
                code, _, err = run(["--dry-run", fx.vol], stdout=full)
            self.assertEqual(code, 2)
            self.assertEqual(err, "cleavix-offline: cannot write the log to standard output: No space left on device\n")
            if os.geteuid() != 0:
                return
            small = os.path.join(fx.top, "small")
            os.mkdir(small)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", small]).returncode != 0:
                print("LogFileTest: this machine cannot mount a small file system; the full log is not tested")
                return
            try:
                try:
                    with open(os.path.join(small, "fill"), "wb") as f:
                        f.write(b"x" * 8192)
                except OSError:
                    pass  # full, as meant
                log = os.path.join(small, "c.log")
                code, _, err = run(["--dry-run", "-q", "--log", log, fx.vol])
                self.assertEqual(code, 2)
                self.assertIn("cannot write the log file '%s': No space left on device" % log, err)
            finally:
                subprocess.run(["umount", "-l", small])
        finally:
            fx.close()

    def test_closed_standard_descriptors(self):
        fx = Fixture()
        try:
            fx.put("viral.exe", "viral")
            log = os.path.join(fx.top, "c.log")

            def close_standard():
                for fd in (0, 1, 2):
                    os.close(fd)

            p = subprocess.run([OFFLINE, "--dry-run", "--log", log, fx.vol], preexec_fn=close_standard,
                               stdout=None, stderr=None, timeout=60)
            self.assertEqual(p.returncode, 1)
            with open(log, "rb") as f:
                text = f.read().decode()
            self.assertEqual(text.count("would delete the viral file"), 1, text)
            self.assertTrue(text.endswith(report_dry(1, 1, 0, 0)), text)
        finally:
            fx.close()


def lines_and_counts(out):
    """The walk's lines in order (each names its file in quotes), and the report's counts of
    files scanned, deleted and repaired."""
    lines = [l for l in out.splitlines() if '"' in l]
    counts = [int(l.rsplit(": ", 1)[1]) for l in out.splitlines()
              if l.startswith("The total number") or l.startswith("The number of deleted")
              or l.startswith("The number of repaired") or l.startswith("The number of files that would be ")
              and "neither" not in l]
    return lines, counts


def as_real(line):
    for real, dry in DRY.items():
        dhead, dtail = dry.split("%s", 1)
        rhead, rtail = real.split("%s", 1)
        if line.startswith(dhead) and line.endswith(dtail):
            return rhead + line[len(dhead):len(line) - len(dtail)] + rtail
    return line


class DryRunTruthTest(unittest.TestCase):
    """The same volume through --dry-run and then a real run gives the same lines and counts:
    immutable and append-only files, a sticky folder, hard links, a ROOT given twice and one
    inside another. No examined file's access time changes."""

    OLD = 1000000000

    def build(self, uid):
        fx = Fixture()
        fx.put("Hard/a.exe", "infected")
        os.link(fx.path("Hard/a.exe"), fx.path("Hard/b.exe"))
        fx.put("Hard/v.exe", "viral")
        os.link(fx.path("Hard/v.exe"), fx.path("Hard/w.exe"))
        fx.put("Sub/inner.exe", "infected")
        fx.put("Sub/viral.exe", "viral")
        fx.put("Sticky/theirs.exe", "viral")
        fx.put("Sticky/infected.exe", "infected", mode=0o666)
        chown_tree(fx.vol, uid)
        for folder, _, files in os.walk(fx.vol):
            for name in files:
                os.utime(os.path.join(folder, name), (self.OLD, self.OLD), follow_symlinks=False)
        os.chown(fx.path("Sticky/theirs.exe"), 0, 0)
        os.chown(fx.path("Sticky/infected.exe"), 0, 0)
        os.chown(fx.path("Sticky"), 0, 0)
        os.chmod(fx.path("Sticky"), 0o1777)
        self.locked = os.geteuid() == 0
        if self.locked:
            fx.put("Locked/immutable.exe", "infected")
            fx.put("Locked/append.exe", "viral")
            fx.put("LockedDir/viral.exe", "viral")
            chown_tree(fx.path("Locked"), uid)
            chown_tree(fx.path("LockedDir"), uid)
            for rel in ("Locked/immutable.exe", "Locked/append.exe", "LockedDir/viral.exe"):
                os.utime(fx.path(rel), (self.OLD, self.OLD))
            self.locked = (chattr("+i", fx.path("Locked/immutable.exe")) and chattr("+a", fx.path("Locked/append.exe"))
                           and chattr("+i", fx.path("LockedDir")))
            if not self.locked:
                print("DryRunTruthTest: chattr does not work here; immutable files are not tested")
        return fx

    def test_dry_run_predicts_the_real_run(self):
        for who, prefix, uid in users():
            with self.subTest(user=who):
                results = []
                for dry in (True, False):
                    fx = self.build(uid)
                    try:
                        old = self.OLD
                        args = (["--dry-run"] if dry else []) + ["--as", "C:", fx.vol, fx.vol, fx.path("Sub")]
                        code, out, err = run(args, prefix)
                        self.assertEqual(err, "")
                        lines, counts = lines_and_counts(out)
                        results.append((code, [as_real(l) for l in lines], counts))
                        if dry:
                            for folder, _, files in os.walk(fx.vol):
                                for name in files:
                                    st = os.stat(os.path.join(folder, name), follow_symlinks=False)
                                    # O_NOATIME is allowed on one's own files (or with CAP_FOWNER).
                                    if st.st_size > 65000 and (st.st_uid == uid or who == "root"):
                                        self.assertEqual(st.st_atime, old, name)
                    finally:
                        fx.close()
                self.assertEqual(results[0], results[1])
                code, lines, counts = results[1]
                self.assertEqual(code, 2)
                # One repair for the two links of a.exe; the viral file's two names deleted.
                self.assertEqual(sum(REPAIRED % "C:\\Hard\\a.exe" == l or REPAIRED % "C:\\Hard\\b.exe" == l
                                     for l in lines), 1, lines)
                self.assertIn(VIRAL_DELETED % "C:\\Hard\\v.exe", lines)
                self.assertIn(VIRAL_DELETED % "C:\\Hard\\w.exe", lines)
                self.assertIn(REPAIRED % "C:\\Sub\\inner.exe", lines)
                self.assertEqual(len([l for l in lines if "inner.exe" in l]), 1, lines)
                sticky = VIRAL_NOT_DELETED if uid != 0 else VIRAL_DELETED
                self.assertIn(sticky % "C:\\Sticky\\theirs.exe", lines)
                if self.locked:
                    self.assertIn(NEITHER % "C:\\Locked\\immutable.exe", lines)
                    self.assertIn(VIRAL_NOT_DELETED % "C:\\Locked\\append.exe", lines)
                    self.assertIn(VIRAL_NOT_DELETED % "C:\\LockedDir\\viral.exe", lines)


class MountTest(unittest.TestCase):
    """A bind mount of the same file system and a loop-mounted image inside the ROOT are not
    entered: their files are outside the volume."""

    def test_mounts_inside_the_root_are_not_walked(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        mounted = []
        try:
            fx.put("inside.exe", "infected")
            sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
            sample("infect", os.path.join(fx.outside, "c.exe"), os.path.join(fx.outside, "out.exe"))
            os.makedirs(fx.path("Bound"))
            if subprocess.run(["mount", "--bind", fx.outside, fx.path("Bound")]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted.append(fx.path("Bound"))
            image = os.path.join(fx.top, "image")
            loop_ok = False
            mkfs = shutil.which("mkfs.ext2") or shutil.which("mkfs.ext2", path="/usr/sbin:/sbin")
            if mkfs:
                with open(image, "wb") as f:
                    f.truncate(4 << 20)
                subprocess.run([mkfs, "-q", "-F", image], check=True, stdout=subprocess.DEVNULL)
                os.makedirs(fx.path("Loop"))
                if subprocess.run(["mount", "-o", "loop", image, fx.path("Loop")],
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    mounted.append(fx.path("Loop"))
                    shutil.copy(os.path.join(fx.outside, "out.exe"), fx.path("Loop/out.exe"))
                    loop_ok = True
            before = snapshot(fx.outside)
            code, out, err = run(["--as", "C:", fx.vol])
            self.assertEqual((code, err), (1, ""))
            self.assertIn("The number of repaired files: 1", out)
            self.assertIn(REPAIRED % "C:\\inside.exe", out)
            self.assertEqual(snapshot(fx.outside), before)
            if loop_ok:
                with open(fx.path("Loop/out.exe"), "rb") as a, open(os.path.join(fx.outside, "out.exe"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
            else:
                print("MountTest: loop devices are not available; only the bind mount was tested")
        finally:
            for m in reversed(mounted):
                subprocess.run(["umount", "-l", m])
            fx.close()


READ_ONLY = ("The volume was mounted read-only, so the tool could not change it: mount it read-write and run the "
             "tool again.")


class ReadOnlyTest(unittest.TestCase):
    """A ROOT mounted read-only: the run says so before the walk and, as the files are left, in a
    closing line behind the report whose advice (Safe mode) is the Windows tool's. A dry run,
    which changes nothing, says nothing of it."""

    def test_read_only_mount_is_told(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        ro = os.path.join(fx.top, "ro")
        os.makedirs(ro)
        mounted = False
        try:
            fx.put("a.exe", "infected")
            if subprocess.run(["mount", "--bind", fx.vol, ro]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted = True
            if subprocess.run(["mount", "-o", "remount,bind,ro", ro]).returncode != 0:
                self.skipTest("this machine cannot make a bind mount read-only")
            log = os.path.join(fx.top, "pc.log")
            code, out, err = run(["--as", "C:", "--log", log, ro])
            self.assertEqual(code, 2, err)
            self.assertTrue(err.startswith("cleavix-offline: '%s' is mounted read-only" % ro), err)
            self.assertTrue(err.endswith("cleavix-offline: " + READ_ONLY + "\n"), err)
            with open(log, "rb") as f:
                text = f.read().decode()
            self.assertTrue(text.endswith(report_left(1, 0, 0, 1) + READ_ONLY + CRLF), text)
            code, _, err = run(["--dry-run", "-q", ro])
            self.assertEqual((code, err), (2, ""))  # it foresees the file left
        finally:
            if mounted:
                subprocess.run(["umount", "-l", ro])
            fx.close()


class BoundFileTest(unittest.TestCase):
    def test_file_mounted_over_a_name_is_listed(self):
        # What the volume holds under the name cannot be reached: the file is listed as not
        # examined, and the file mounted there (outside the volume) is neither read nor changed.
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting needs root")
        fx = Fixture()
        mounted = None
        try:
            fx.put("Windows/inf.exe", "infected")
            fx.put("Windows/bound.exe", "clean")
            sample("clean", os.path.join(fx.outside, "c.exe"), "--size", 80000)
            sample("infect", os.path.join(fx.outside, "c.exe"), os.path.join(fx.outside, "out.exe"))
            if subprocess.run(["mount", "--bind", os.path.join(fx.outside, "out.exe"),
                               fx.path("Windows/bound.exe")]).returncode != 0:
                self.skipTest("this machine cannot bind-mount")
            mounted = fx.path("Windows/bound.exe")
            before = snapshot(fx.outside)
            for jobs in ("1", "4"):
                with self.subTest(jobs=jobs):
                    code, out, err = run(["--jobs", jobs, "--dry-run", "--as", "C:", fx.vol])
                    self.assertEqual(code, 2, err)
                    self.assertEqual(not_examined_paths(err), ["C:\\Windows\\bound.exe"])
                    self.assertIn("a file mounted from outside the volume", err)
                    self.assertIn(DRY[REPAIRED] % "C:\\Windows\\inf.exe", out)
            self.assertEqual(snapshot(fx.outside), before)
        finally:
            if mounted:
                subprocess.run(["umount", "-l", mounted])
            fx.close()


class NamesTest(unittest.TestCase):
    """Control bytes, raw bytes and layout-steering characters are shown escaped, each name its
    own way; a Linux name holding '\\' is not taken for two Windows folders, by the log or by
    --exclude."""

    def test_names_are_shown_escaped_and_excluded_by_their_real_names(self):
        fx = Fixture()
        try:
            names = {
                b"a\x01b.exe": "a?01b.exe",
                b"a?b.exe": "a?3Fb.exe",
                b"c\xc2\x9b2J.exe": "c?C2?9B2J.exe",
                b"d\x9b.exe": "d?9B.exe",
                b"e\xe2\x80\xaeexe.txt": "e?E2?80?AEexe.txt",
                b"\xc3\xa9t\xc3\xa9.exe": "\u00e9t\u00e9.exe",
            }
            vol = os.fsencode(fx.vol)
            for raw in names:
                sample("viral", os.fsdecode(vol + b"/" + raw), "--size", 70000)
            fx.put("Windows/System32/a.exe", "viral")
            os.makedirs(fx.path("Windows\\System32"))
            sample("viral", fx.path("Windows\\System32") + "/a.exe", "--size", 70000)
            code, out, err = run(["--dry-run", "--as", "C:", fx.vol])
            self.assertEqual((code, err), (1, ""))
            lines = sorted(l for l in out.splitlines() if l.startswith("The tool would"))
            expected = sorted(DRY[VIRAL_DELETED] % ("C:\\" + shown) for shown in names.values())
            expected += [DRY[VIRAL_DELETED] % "C:\\Windows\\System32\\a.exe",
                         DRY[VIRAL_DELETED] % "C:\\Windows?5CSystem32\\a.exe"]
            self.assertEqual(lines, sorted(expected))
            for c in out:
                self.assertTrue(c in "\n" or (c.isprintable() and c not in "\u202e\u009b"), repr(c))
            code, out, err = run(["--dry-run", "--as", "C:", "--exclude", "c:\\windows\\system32", fx.vol])
            self.assertIn(DRY[VIRAL_DELETED] % "C:\\Windows?5CSystem32\\a.exe", out)
            self.assertNotIn(DRY[VIRAL_DELETED] % "C:\\Windows\\System32\\a.exe", out)
        finally:
            fx.close()


class SampleToolTest(unittest.TestCase):
    def test_check_of_a_folder_is_refused(self):
        p = subprocess.run([SAMPLE, "check", tempfile.gettempdir()], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot read", p.stderr)


class KnowledgeBaseAddressTest(unittest.TestCase):
    def test_same_address_as_the_windows_program(self):
        if not SOURCE:
            self.skipTest("CLEAVIX_SOURCE not set")
        with open(os.path.join(SOURCE, "src", "res", "Cleavix.rc"), encoding="latin-1") as f:
            self.assertIn('"%s"' % KB, f.read())


if __name__ == "__main__":
    unittest.main()
