#!/usr/bin/env python3
"""The Wine sandbox: every Wine run of the project goes through here.

Cleavix walks every fixed drive it sees and repairs, deletes and re-attributes files. Under a
default Wine prefix Z: is the Linux root and the shell folders link into $HOME, so a run would walk
and change the host. This module makes prefixes that cannot reach anything outside the sandbox
root (a folder of the build tree), and refuses to start any program in a prefix that can.

A sandbox root holds:
  template/   a 32-bit prefix made once per test run, sealed (no z:, no links out of it)
  runs/NAME/  one run: prefix/ (a copy of the template), home/, drives/ (fixture folders)

Used as a module by the scenario tests and scripts/demo, and as a command:
  sandbox.py template --root R [--fresh]       make the template (once per test run)
  sandbox.py run --root R [--version V] [--drive D:=PATH[:TYPE]] [--keep] -- EXE [ARGS...]
  sandbox.py check PREFIX --root R              exit 0 when the prefix is sealed, 97 if not
                                                (its drives, and every folder of them, looked at)
  sandbox.py cleanup --root R                   stop the template's server, remove old runs
"""

import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

REFUSED = 97  # exit status of a run that the guard refused

DRIVE_TYPES = ("hd", "network", "cdrom", "floppy", "ramdisk")


class SandboxError(Exception):
    pass


def _real(path):
    return os.path.realpath(path)


def _inside(path, top):
    path, top = _real(path), _real(top)
    return path == top or path.startswith(top.rstrip("/") + "/")


def base_env(prefix, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.update({
        "WINEPREFIX": prefix,
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
    })
    env.pop("DISPLAY", None)
    return env


# --- sealing and the guard -------------------------------------------------------------------

def seal(prefix):
    """Removes every way out of the prefix: all dosdevices entries but c:, and every symbolic
    link inside drive_c that leads out of the prefix (replaced by an empty folder)."""
    dosdevices = os.path.join(prefix, "dosdevices")
    for name in os.listdir(dosdevices):
        if name.lower() != "c:":
            os.unlink(os.path.join(dosdevices, name))
    drive_c = os.path.join(prefix, "drive_c")
    for dirpath, dirnames, filenames in os.walk(drive_c):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            if os.path.islink(p) and not _inside(p, prefix):
                os.unlink(p)
                os.mkdir(p)


def violations(prefix, root):
    """Every way out of the sandbox that the prefix still has; empty when it is sealed."""
    found = []
    dosdevices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(dosdevices):
        return ["no dosdevices folder in %s" % prefix]
    for name in sorted(os.listdir(dosdevices)):
        p = os.path.join(dosdevices, name)
        low = name.lower()
        if low == "z:":
            found.append("the z: drive is still there (%s)" % os.readlink(p) if os.path.islink(p) else "z:")
            continue
        if not os.path.islink(p):
            found.append("dosdevices/%s is not a link" % name)
        elif re.fullmatch(r"(com|lpt)[0-9]+", low) and os.readlink(p).startswith("/dev/"):
            # Serial and parallel ports, which Wine's mount manager links at every start. They
            # are no drives: no listing of drives shows them and no walk goes through them.
            continue
        elif len(low) != 2 or low[1] != ":":
            found.append("dosdevices/%s is a device link (%s)" % (name, os.readlink(p)))
        elif not _inside(p, root):
            found.append("drive %s leads out of the sandbox (%s)" % (name, _real(p)))
    # Every folder a program can reach through a drive: drive_c and the folder of each drive link
    # that stays inside the root. Any link in them leading out is a way out; a link to a folder
    # inside the root is followed as Wine would follow it, each real folder once.
    tops = [os.path.join(prefix, "drive_c")]
    for name in sorted(os.listdir(dosdevices)):
        p = os.path.join(dosdevices, name)
        if len(name) == 2 and name[1] == ":" and os.path.islink(p) and _inside(p, root):
            tops.append(_real(p))
    seen = set()
    while tops:
        top = _real(tops.pop())
        if top in seen or not os.path.isdir(top):
            continue
        seen.add(top)
        for dirpath, dirnames, filenames in os.walk(top):
            for name in dirnames + filenames:
                p = os.path.join(dirpath, name)
                if not os.path.islink(p):
                    continue
                if not _inside(p, root):
                    found.append("link %s leads out of the sandbox (%s)" % (p, _real(p)))
                elif os.path.isdir(p):
                    tops.append(p)
    return found


def guard(prefix, root):
    bad = violations(prefix, root)
    if bad:
        raise SandboxError("refusing to run a program in %s:\n  %s" % (prefix, "\n  ".join(bad)))


# --- the template ----------------------------------------------------------------------------

def make_template(root, fresh=False):
    root = _real(root)
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _make_template_locked(root, fresh)


def _make_template_locked(root, fresh):
    template = os.path.join(root, "template")
    stamp = os.path.join(template, ".cleavix-sealed")
    if os.path.exists(stamp) and not fresh:
        return template
    if os.path.exists(template):
        kill_server(template, os.path.join(root, "home"))
        shutil.rmtree(template)
    home = os.path.join(root, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = base_env(template, home)
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=240)
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=120)
    if not os.path.isfile(os.path.join(template, "system.reg")):
        raise SandboxError("wineboot did not make a prefix in %s" % template)
    seal(template)
    guard(template, root)
    open(stamp, "w").close()
    return template


def kill_server(prefix, home):
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], env=base_env(prefix, home), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


# --- registry files, edited while no server runs ---------------------------------------------

def _reg_escape(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


def add_reg_file_values(reg_file, key, values):
    """Adds (name, data) string values to KEY in one of the prefix's .reg files. Only for Wine's
    own settings (drive types, per-program versions), written before the prefix's server starts."""
    header = "[%s]" % _reg_escape(key)
    lines = ['"%s"="%s"\n' % (_reg_escape(n), _reg_escape(d)) for n, d in values]
    with open(reg_file, encoding="utf-8", errors="surrogateescape") as f:
        text = f.readlines()
    for i, line in enumerate(text):
        if line.split(" ")[0].rstrip("\n") == header:
            text[i + 1:i + 1] = lines
            break
    else:
        text += ["\n", "%s %d\n" % (header, int(time.time()))] + lines
    with open(reg_file, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.writelines(text)


# --- the private display ---------------------------------------------------------------------

def _die_with_parent():
    """In a child before exec: ask the kernel to end it when the process that started it ends
    (a killed test run leaves no display behind)."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Display:
    """A private Xvfb, started here and stopped by its process id."""

    def __init__(self, width=1024, height=768):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        os.close(w)
        data = b""
        deadline = time.time() + 30
        while not data.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.stop()
            raise SandboxError("Xvfb did not start")
        self.name = ":" + data.decode().strip()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def screenshot(self, png_path, window="root"):
        subprocess.run(["import", "-display", self.name, "-window", window, png_path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


# --- one run ---------------------------------------------------------------------------------

class Sandbox:
    """A fresh copy of the template with its own home, drives, display and server.

        with Sandbox(root) as sb:
            d = sb.add_drive("d", kind="hd")      # a folder of the run, seen as D:
            sb.set_version("Cleavix.exe", "winme")
            sb.install(bin_dir)                    # copies the programs to C:\\cleavix
            p = sb.start("Cleavix.exe", ["/S"])
    """

    def __init__(self, root, name=None, display=True, keep=False):
        self.root = _real(root)
        template = make_template(self.root)
        self.dir = os.path.join(self.root, "runs", name or uuid.uuid4().hex[:12])
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.prefix = os.path.join(self.dir, "prefix")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        subprocess.run(["cp", "-a", "--reflink=auto", template, self.prefix], check=True)
        # Without a window manager on the private display, Wine draws the window frames itself,
        # so screenshots show captions and borders as a user would see them.
        add_reg_file_values(os.path.join(self.prefix, "user.reg"), "Software\\Wine\\X11 Driver",
                            [("Decorated", "N"), ("Managed", "N")])
        self.keep = keep
        self.server_started = False
        # display: True for a private Xvfb, a name such as ":0" for that display, False for none.
        self.display = Display() if display is True else None
        self.display_name = self.display.name if self.display else (display or None)
        self.procs = []
        # Wine's debug channels for the programs of this run ("+debugstr" shows what they send
        # through OutputDebugString); off by default.
        self.winedebug = "-all"

    # paths
    @property
    def drive_c(self):
        return os.path.join(self.prefix, "drive_c")

    def host_path(self, win_path):
        """The Linux path of C:\\... inside the prefix (or of a drive added with add_drive)."""
        drive, rest = win_path[0].lower(), win_path[2:].lstrip("\\")
        base = _real(os.path.join(self.prefix, "dosdevices", drive + ":"))
        return os.path.join(base, *[p for p in rest.split("\\") if p])

    def env(self):
        env = base_env(self.prefix, self.home)
        env["WINEDEBUG"] = self.winedebug
        if self.display_name:
            env["DISPLAY"] = self.display_name
        return env

    # configuration before the server starts
    def _before_start(self, what):
        if self.server_started:
            raise SandboxError("%s must come before the first program starts" % what)

    def add_drive(self, letter, kind="hd", path=None):
        """Maps LETTER: to a folder inside this run (made when PATH is None) with its type."""
        self._before_start("add_drive")
        if kind not in DRIVE_TYPES:
            raise SandboxError("unknown drive type %s" % kind)
        letter = letter.lower().rstrip(":")
        if len(letter) != 1 or not letter.isalpha() or letter in "cz":
            raise SandboxError("drive letter %s is not allowed" % letter)
        if path is None:
            path = os.path.join(self.dir, "drives", letter)
            os.makedirs(path, exist_ok=True)
        if not _inside(path, self.root):
            raise SandboxError("drive %s: would lead out of the sandbox (%s)" % (letter, path))
        os.symlink(_real(path), os.path.join(self.prefix, "dosdevices", letter + ":"))
        add_reg_file_values(os.path.join(self.prefix, "system.reg"),
                            "Software\\Wine\\Drives", [(letter + ":", kind)])
        return path

    def set_version(self, exe_name, version):
        """The Windows version that EXE_NAME sees (winme, win98, win95, nt40, win2k, winxp)."""
        self._before_start("set_version")
        add_reg_file_values(os.path.join(self.prefix, "user.reg"),
                            "Software\\Wine\\AppDefaults\\" + exe_name, [("Version", version)])

    def install(self, bin_dir, names=None, dest="C:\\cleavix"):
        """Copies programs (all .exe and .dll of BIN_DIR, or NAMES) into the prefix."""
        target = self.host_path(dest)
        os.makedirs(target, exist_ok=True)
        for n in names or sorted(os.listdir(bin_dir)):
            if n.lower().endswith((".exe", ".dll")):
                shutil.copy2(os.path.join(bin_dir, n), os.path.join(target, n))
        return dest

    # programs
    def _start_server(self):
        if not self.server_started:
            guard(self.prefix, self.root)
            # Persistent while this run lasts, and gone two minutes after its last program even
            # when the run itself is killed before close().
            subprocess.run(["wineserver", "-p120"], env=self.env(), check=True)
            self.server_started = True

    def start(self, exe, args=(), cwd="C:\\cleavix", stdout=None, stderr=None):
        """Starts C:\\cleavix\\EXE (or a full Windows path) and returns its Popen."""
        guard(self.prefix, self.root)
        self._start_server()
        win_exe = exe if (len(exe) > 1 and exe[1] == ":") else cwd.rstrip("\\") + "\\" + exe
        p = subprocess.Popen(["wine", win_exe] + list(args), env=self.env(),
                             cwd=self.host_path(cwd), stdin=subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL,
                             stderr=stderr if stderr is not None else subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def run(self, exe, args=(), cwd="C:\\cleavix", timeout=120, capture=True):
        """Runs a program to its end; returns (exit status, output)."""
        out = tempfile.TemporaryFile() if capture else None
        p = self.start(exe, args, cwd, stdout=out, stderr=subprocess.STDOUT if capture else None)
        try:
            rc = p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        text = ""
        if out:
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
            out.close()
        return rc, text

    def wine(self, *args, timeout=120):
        """Runs one of Wine's own tools (reg, sc, cmd) in this prefix. Its output goes through a
        file: a pipe can stay held by the services a tool starts."""
        guard(self.prefix, self.root)
        self._start_server()
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(["wine"] + list(args), env=self.env(), cwd=self.drive_c,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                               timeout=timeout)
            out.seek(0)
            return r.returncode, out.read().decode("utf-8", "replace")

    def reg_add(self, key, name, data, kind="REG_SZ"):
        rc, out = self.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")
        if rc != 0:
            raise SandboxError("reg add %s %s failed: %s" % (key, name, out))

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        kill_server(self.prefix, self.home)
        if self.display:
            self.display.stop()
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- command line ----------------------------------------------------------------------------

def _cmd_run(a):
    exe = os.path.abspath(a.command[0])
    with Sandbox(a.root, display=not a.no_display, keep=a.keep) as sb:
        for drive in a.drive:
            letter, _, rest = drive.partition("=")
            path, _, kind = rest.partition(":")
            sb.add_drive(letter, kind or "hd", path or None)
        if a.version:
            sb.set_version(os.path.basename(exe), a.version)
        sb.install(os.path.dirname(exe))
        p = sb.start(os.path.basename(exe), a.command[1:], stdout=sys.stdout, stderr=sys.stderr)
        try:
            return p.wait(a.timeout)
        except subprocess.TimeoutExpired:
            print("sandbox: %s did not end within %d s" % (exe, a.timeout), file=sys.stderr)
            return 124


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("template")
    t.add_argument("--root", required=True)
    t.add_argument("--fresh", action="store_true")
    r = sub.add_parser("run")
    r.add_argument("--root", required=True)
    r.add_argument("--version")
    r.add_argument("--drive", action="append", default=[])
    r.add_argument("--keep", action="store_true")
    r.add_argument("--no-display", action="store_true")
    r.add_argument("--timeout", type=int, default=600)
    r.add_argument("command", nargs=argparse.REMAINDER)
    c = sub.add_parser("check")
    c.add_argument("prefix")
    c.add_argument("--root", required=True)
    k = sub.add_parser("cleanup")
    k.add_argument("--root", required=True)
    a = ap.parse_args(argv)
    try:
        if a.cmd == "template":
            start = time.time()
            make_template(a.root, a.fresh)
            print("sandbox: template ready in %.1f s" % (time.time() - start))
            return 0
        if a.cmd == "run":
            if a.command and a.command[0] == "--":
                a.command = a.command[1:]
            if not a.command:
                ap.error("run needs a program")
            return _cmd_run(a)
        if a.cmd == "check":
            bad = violations(a.prefix, a.root)
            for b in bad:
                print("sandbox: " + b)
            return REFUSED if bad else 0
        if a.cmd == "cleanup":
            root = _real(a.root)
            kill_server(os.path.join(root, "template"), os.path.join(root, "home"))
            return 0
    except SandboxError as e:
        print("sandbox: %s" % e, file=sys.stderr)
        return REFUSED
    return 2


if __name__ == "__main__":
    sys.exit(main())
