"""A fleet of three machines, end to end: each a sandbox prefix of its own with its own computer
name, all writing their logs with the real "Cleavix.exe /S /LOG=S:\\%COMPUTERNAME%.log" into one
shared folder mapped into each as the network drive S:. One machine is clean, one has infected
and viral files, one has an infected file held open so that it is left. Then cleavix-logs over
the share: the outcomes, counts and the left file, its CSV read back, and its summary page opened
in a real headless Chromium that must make no request beyond the page and show one row per
machine."""

import csv
import io
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

import samples
import sandbox as sandbox_mod
from cleavix import CleavixSandbox, sandbox_root

HELD = "D:\\Shared\\Tools\\report.exe"


def logs_tool():
    path = os.path.join(os.environ.get("CLEAVIX_NATIVE_BIN", ""), "cleavix-logs")
    if not os.access(path, os.X_OK):
        raise AssertionError("cleavix-logs not found in CLEAVIX_NATIVE_BIN: build the native preset first")
    return path


def screenshot_dir():
    d = os.path.join(os.path.dirname(os.environ["CLEAVIX_SANDBOX_ROOT"]), "screenshots")
    os.makedirs(d, exist_ok=True)
    return d


class FleetMachine(CleavixSandbox):
    """A sandbox machine with its own computer name. Wine takes the computer name from the host
    name whatever the registry and the environment say, so each program of the machine starts in
    a host-name namespace of its own that carries the machine's name."""

    def __init__(self, name):
        self.computer_name = name
        super().__init__(name="fleet-" + name.lower() + "-" + uuid.uuid4().hex[:6])

    def start(self, exe, args=(), cwd="C:\\cleavix", stdout=None, stderr=None):
        sandbox_mod.guard(self.prefix, self.root)
        self._start_server()
        win_exe = cwd.rstrip("\\") + "\\" + exe
        namespace = ["unshare", "--uts"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        p = subprocess.Popen(namespace + ["sh", "-c", 'hostname "$0" && exec wine "$@"', self.computer_name,
                                          win_exe] + list(args),
                             env=self.env(), cwd=self.host_path(cwd), stdin=subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL,
                             stderr=stderr if stderr is not None else subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def hold(self, win_path, seconds=300):
        ready = "C:\\cleavix\\held.txt"
        p = self.start("hold_file.exe", [ready, str(seconds), win_path])
        deadline = time.time() + 60
        while not os.path.exists(self.host_path(ready)):
            if p.poll() is not None or time.time() > deadline:
                raise AssertionError("hold_file did not take the file")
            time.sleep(0.1)
        return p


class Fleet(unittest.TestCase):
    def setUp(self):
        self.share = os.path.join(sandbox_root(), "runs", "fleet-share-" + uuid.uuid4().hex[:6])
        os.makedirs(self.share)
        self.addCleanup(shutil.rmtree, self.share, True)

    def run_machine(self, name, plant=None, held=None):
        """Makes one machine, plants its files on D:, runs the tool and returns its exit code."""
        with FleetMachine(name) as sb:
            d = sb.add_drive("d", "hd")
            sb.add_drive("s", "network", path=self.share)
            if plant:
                plant(d)
            holder = sb.hold(held) if held else None
            try:
                # C: is Wine's own system: left out, so that the scanned count is D:'s files.
                result = sb.run_silent(["/LOG=S:\\%COMPUTERNAME%.log", "/EXCLUDE=C:"], log=None)
            finally:
                if holder:
                    holder.kill()
                    holder.wait()
            self.assertEqual(result.exit_code, 0)
            return sum(len(f) for _, _, f in os.walk(d))

    def test_three_machines_clean_removed_and_left(self):
        originals = tempfile.mkdtemp(dir=os.path.join(sandbox_root(), "runs"))
        self.addCleanup(shutil.rmtree, originals, True)
        clean = samples.make_clean(os.path.join(originals, "program.exe"))

        def plant_clean(d):
            os.makedirs(os.path.join(d, "Apps"))
            samples.make_clean(os.path.join(d, "Apps", "editor.exe"))
            samples.make_small(os.path.join(d, "notes.txt"), 100)

        def plant_infected(d):
            os.makedirs(os.path.join(d, "Apps"))
            samples.make_infected(clean, os.path.join(d, "Apps", "editor.exe"))
            samples.make_infected(clean, os.path.join(d, "Apps", "viewer.exe"))
            samples.make_viral(os.path.join(d, "setup.exe"))
            samples.make_clean(os.path.join(d, "Apps", "clean.exe"))

        def plant_held(d):
            os.makedirs(os.path.join(d, "Shared", "Tools"))
            samples.make_infected(clean, os.path.join(d, "Shared", "Tools", "report.exe"))
            samples.make_infected(clean, os.path.join(d, "Shared", "Tools", "other.exe"))

        scanned = {
            "PC-CLEAN": self.run_machine("PC-CLEAN", plant_clean),
            "PC-INFECTED": self.run_machine("PC-INFECTED", plant_infected),
            "PC-HELD": self.run_machine("PC-HELD", plant_held, held=HELD),
        }
        # The command line is upper-cased before the variables are expanded.
        self.assertEqual(sorted(os.listdir(self.share)), ["PC-CLEAN.LOG", "PC-HELD.LOG", "PC-INFECTED.LOG"])

        csv_path = os.path.join(self.share, "..", os.path.basename(self.share) + ".csv")
        html_path = os.path.join(screenshot_dir(), "fleet.html")
        self.addCleanup(lambda: os.path.exists(csv_path) and os.unlink(csv_path))
        r = subprocess.run([logs_tool(), "--csv", csv_path, "--html", html_path, self.share],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)  # a machine is left infected
        lines = r.stdout.splitlines()
        self.assertEqual([l.split()[:2] for l in lines[:3]],
                         [["left", "PC-HELD"], ["removed", "PC-INFECTED"], ["clean", "PC-CLEAN"]])
        self.assertIn(HELD, lines[0])
        self.assertEqual(lines[3], "3 machines: 1 left, 1 removed, 1 clean")

        with open(csv_path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        by_name = {row["machine"]: row for row in rows}
        self.assertEqual(len(rows), 3)
        self.assertEqual(by_name["PC-CLEAN"], {
            "machine": "PC-CLEAN", "outcome": "clean", "scanned": "", "deleted": "", "repaired": "",
            "processes": "", "not_deleted": "", "left_files": ""})
        self.assertEqual(by_name["PC-INFECTED"], {
            "machine": "PC-INFECTED", "outcome": "removed", "scanned": str(scanned["PC-INFECTED"] + 1),
            "deleted": "1", "repaired": "2", "processes": "0", "not_deleted": "", "left_files": ""})
        self.assertEqual(by_name["PC-HELD"], {
            "machine": "PC-HELD", "outcome": "left", "scanned": str(scanned["PC-HELD"]),
            "deleted": "0", "repaired": "1", "processes": "0", "not_deleted": "1", "left_files": HELD})

        self.check_page_in_chromium(html_path, machines=3)

    def chromium(self, url, *extra):
        """Runs Debian's headless Chromium on URL in a fresh profile; returns its standard output
        and the URLs of the requests that the page itself made (from the browser's network log;
        the browser's own background requests carry no page as their initiator)."""
        chromium = shutil.which("chromium")
        self.assertIsNotNone(chromium, "chromium is not installed (scripts/setup installs it)")
        profile = tempfile.mkdtemp(prefix="cleavix-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        netlog = os.path.join(profile, "netlog.json")
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + os.path.join(profile, "data"), "--log-net-log=" + netlog,
                "--hide-scrollbars"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's own sandbox refuses to start as root
        env = dict(os.environ, HOME=profile)
        env.pop("DISPLAY", None)
        r = subprocess.run(args + list(extra) + [url], capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        with open(netlog, encoding="utf-8") as f:
            text = f.read().rstrip().rstrip(",")
        if not text.endswith("}"):
            text += "]}"  # a log cut at the browser's exit lacks its end
        requested = set()
        for event in json.loads(text).get("events", []):
            params = event.get("params") or {}
            if isinstance(params.get("url"), str) and params.get("initiator", "not an origin") != "not an origin":
                requested.add(params["url"])
        return r.stdout, requested

    def check_page_in_chromium(self, html_path, machines):
        # The check itself: a page with one image from elsewhere is caught.
        probe = os.path.join(os.path.dirname(html_path), "probe.html")
        with open(probe, "w") as f:
            f.write('<!DOCTYPE html><title>probe</title><img src="http://192.0.2.1/x.png">')
        _, requested = self.chromium("file://" + os.path.realpath(probe), "--dump-dom")
        self.assertEqual(requested, {"http://192.0.2.1/x.png"})

        url = "file://" + os.path.realpath(html_path)
        dom, requested = self.chromium(url, "--dump-dom")
        self.assertEqual(requested, set(), "the page made requests")
        self.assertEqual(dom.count('<tr class="machine"'), machines)
        for outcome in ("left", "removed", "clean"):
            self.assertIn('data-outcome="%s"' % outcome, dom)

        png = os.path.join(screenshot_dir(), "fleet.png")
        self.chromium(url, "--window-size=1100,900", "--screenshot=" + png)
        self.assertTrue(os.path.getsize(png) > 10000)


if __name__ == "__main__":
    unittest.main()
