"""Scenario harness: the real Cleavix.exe in a fresh sandbox prefix, driven like a user would.

    from cleavix import CleavixSandbox, TITLE

    with CleavixSandbox() as sb:                 # a fresh prefix, programs in C:\\cleavix
        d = sb.add_drive("d", "hd")              # Linux folder seen as D: (before any start)
        result = sb.run_silent(["/MAPPED"])      # runs "Cleavix.exe /S /MAPPED" to its end
        result.exit_code, result.log             # the log text (None when there is none)

        app = sb.start_cleavix(["/START"])       # with its dialog
        out = sb.drive("msgbox=" + TITLE, "answer=%s|1" % TITLE)
        out.texts                                # every "text" the driver read, in order
        app.wait(60)

Everything goes through sandbox.Sandbox, so no program runs where Z: or a link leads out.
"""

import os
import re
import subprocess
import time

import sandbox as sandbox_mod


def project_version():
    """The build's version: from the test run (CMake sets CLEAVIX_VERSION), else the one line that
    writes it, project(... VERSION ...) in the top CMakeLists.txt."""
    if os.environ.get("CLEAVIX_VERSION"):
        return os.environ["CLEAVIX_VERSION"]
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "CMakeLists.txt")
    with open(top, encoding="utf-8") as f:
        found = re.search(r"^project\(\s*Cleavix\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    return found.group(1)


TITLE = "Ulvenor Quillmoth Cleavix " + project_version()
APP_TITLE = "Cleavix"  # caption of the boxes the kit raises (the program file's name)
ABOUT_TITLE = "About Cleavix"
ERROR_TITLE = "Error"  # the system's caption of a box that has none of its own
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
IDC_START, IDC_STATUS, IDC_ABOUT = 1000, 1001, 1002
IDM_ABOUTBOX = 16
LOG_NAME = "Torvane.log"


def bin_dir():
    return os.environ["CLEAVIX_BIN"]


def sandbox_root():
    return os.environ["CLEAVIX_SANDBOX_ROOT"]


class DriverOutput:
    def __init__(self, rc, lines):
        self.rc = rc
        self.lines = lines

    @property
    def ok(self):
        return self.rc == 0

    def values(self, key):
        return [v for k, v in self.lines if k == key]

    @property
    def texts(self):
        return self.values("text")

    @property
    def failed_step(self):
        f = self.values("fail")
        return f[0] if f else None


def _unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


class RunResult:
    def __init__(self, exit_code, log):
        self.exit_code = exit_code
        self.log = log


class CleavixSandbox(sandbox_mod.Sandbox):
    """A Sandbox with the project's programs installed in C:\\cleavix."""

    def __init__(self, name=None, display=True, keep=False):
        super().__init__(sandbox_root(), name=name, display=display, keep=keep)
        self.install(bin_dir())
        self._driver_runs = 0

    # --- files -------------------------------------------------------------------------------
    def read_log(self, win_path="C:\\cleavix\\" + LOG_NAME):
        """The log's text with its CR LF kept, or None when there is no log file."""
        p = self.host_path(win_path)
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            return f.read().decode("latin-1")

    # --- the tool ----------------------------------------------------------------------------
    def start_cleavix(self, args=(), cwd="C:\\cleavix"):
        return self.start("Cleavix.exe", list(args), cwd=cwd)

    def run_silent(self, args=(), timeout=300, log="C:\\cleavix\\" + LOG_NAME):
        """Runs Cleavix.exe /S ARGS to its end and reads the log (at LOG, or None to skip)."""
        p = self.start_cleavix(["/S"] + list(args))
        try:
            rc = p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        return RunResult(rc, self.read_log(log) if log else None)

    # --- the UI driver -----------------------------------------------------------------------
    def drive(self, *steps, timeout=120):
        """Runs uidriver.exe with STEPS (see its source) and returns what it wrote."""
        self._driver_runs += 1
        out_win = "C:\\cleavix\\driver%d.txt" % self._driver_runs
        rc, _ = self.run("uidriver.exe", [out_win] + list(steps), timeout=timeout)
        lines = []
        p = self.host_path(out_win)
        if os.path.exists(p):
            with open(p, "rb") as f:
                for raw in f.read().decode("latin-1").splitlines():
                    k, _, v = raw.partition("\t")
                    lines.append((k, _unescape(v)))
        return DriverOutput(rc, lines)

    def screenshot(self, png_path, rect=None):
        """A PNG of the private display, or of RECT "l,t,r,b" on it."""
        self.display.screenshot(png_path)
        if rect:
            l, t, r, b = [int(v) for v in rect.split(",")]
            subprocess.run(["/usr/bin/convert", png_path, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t),
                            "+repage", png_path], check=True, timeout=30)
        return png_path

    def icon_kind(self, iconrect):
        """Which of the message box icons is drawn at ICONRECT, told by its colours: 'stop' (red),
        'exclamation' (orange), 'information' (blue), or None."""
        png = os.path.join(self.dir, "icon-%d.png" % time.monotonic_ns())
        self.screenshot(png, iconrect)
        r = subprocess.run(["/usr/bin/convert", png, "-format", "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:"],
                           capture_output=True, text=True, check=True, timeout=30)
        red, green, blue = [float(v) for v in r.stdout.split()]
        # Seen under Wine 8: stop 0.90/0.56/0.55, exclamation 0.93/0.75/0.56,
        # information 0.53/0.63/0.77 (mean red, green, blue of the icon's square).
        if red > blue + 0.1:
            return "exclamation" if green > blue + 0.1 else "stop"
        if blue > red + 0.1:
            return "information"
        return None
