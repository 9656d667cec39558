"""What the tests of cleavix-offline share: the fixture volume, the program's run (whose every log
cleavix-logs must read as what the exit status says), the sample tool, the lines and reports the
program writes word for word, and the users the permission tests run as. Environment:
CLEAVIX_OFFLINE (the program), CLEAVIX_SAMPLE (the sample tool), CLEAVIX_LOGS (the log reader;
beside the program by default), CLEAVIX_SOURCE, CLEAVIX_TMP (where fixtures go)."""

import contextlib
import fcntl
import os
import pty
import shutil
import signal
import stat
import subprocess
import tempfile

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


def relative_snapshot(top):
    return {os.path.relpath(path, top): what for path, what in snapshot(top).items()}


NOT_EXAMINED = "cleavix-offline: cannot examine '%s': %s\n"
TOTAL = "cleavix-offline: %d files or folders could not be examined; see above\n"
TOTAL_LOG = "%d files or folders could not be examined; see above" + CRLF


def not_examined_paths(err):
    """The paths the run said it could not examine, in order."""
    prefix = "cleavix-offline: cannot examine '"
    return [l[len(prefix):l.rindex("': ")] for l in err.splitlines() if l.startswith(prefix)]
