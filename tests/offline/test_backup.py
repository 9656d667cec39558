"""cleavix-offline --backup DIR and --restore DIR: the copies and the manifest a run leaves, the
files put back byte for byte with their modes, times and (on NTFS through ntfs-3g) Windows
attributes, what is refused and listed, and kills at random instants during both. Environment as
for offline_fixture.py."""

import os
import random
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from offline_fixture import (FIXTURES, NEITHER, NOBODY, OFFLINE, REPAIRED, VIRAL_NOT_DELETED, Fixture,
                             chown_tree, nobody_prefix, run, sample)
from test_volumes import (A_ARCHIVE, A_HIDDEN, A_READONLY, A_SYSTEM, Scratch, get_attrib, mounted, need,
                          ntfs_image, ntfs_mount, set_attrib, unmount)

COPY_NAME = re.compile(r"^[0-9]{8}$")
CHANGED_SINCE = "it has been changed since the backup"

# Names the volume may hold that must steer nothing: dots, a slash look-alike, controls, a
# percent sign, spaces, a name of 255 bytes.
HOSTILE = [
    "..exe..",
    "a\u2215..\u2215b.exe",      # DIVISION SLASH
    "c\x01\x1b[2J\n.exe",
    "%2F..%2Fd.exe",
    " spaced name .exe",
    "L" * 251 + ".exe",
]


def ino_read(path):
    """The bytes of PATH, read without changing its access time."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOATIME", 0))
    try:
        chunks = []
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    finally:
        os.close(fd)


def state(top):
    """Every file below TOP: bytes, mode, owner, access and modification times (ns)."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            out[os.path.relpath(path, top)] = (ino_read(path), stat.S_IMODE(st.st_mode), st.st_uid, st.st_atime_ns,
                                               st.st_mtime_ns)
        for name in dirs:
            out[os.path.relpath(os.path.join(folder, name), top) + "/"] = "folder"
    return out


def set_times(path, n):
    # An access time after the modification and recent: no mount option updates it on a read.
    now = time.time_ns()
    os.utime(path, ns=(now - 1000 * 10**9 + n * 7919, 1262304000 * 10**9 + n * 1000003))


def manifest(backup):
    with open(os.path.join(backup, "manifest.txt"), "rb") as f:
        return f.read().decode(errors="replace")


def copy_lines(backup):
    """{seq: {field: raw value}} of the copy lines."""
    lines = {}
    for line in manifest(backup).splitlines():
        if line.startswith("copy "):
            fields = dict(token.split("=", 1) for token in line.split(" ")[1:])
            lines[fields["seq"]] = fields
    return lines


def assert_backup_sound(test, backup):
    """The folder holds the manifest and copies named by number only, and every copy the manifest
    names is there whole."""
    names = os.listdir(backup)
    test.assertIn("manifest.txt", names)
    for name in names:
        test.assertTrue(name == "manifest.txt" or COPY_NAME.match(name), name)
    import hashlib
    for seq, fields in copy_lines(backup).items():
        with open(os.path.join(backup, fields["file"]), "rb") as f:
            data = f.read()
        test.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (int(fields["size"]), fields["sha256"]), seq)


def our_leftovers(top):
    """The files a restore writes before it renames them into place, where they were left."""
    return [os.path.join(f, n) for f, dirs, files in os.walk(top) for n in files if n.startswith(".cleavix-restore-")]


# The folder a deletion moves a file into before it removes it (InfectionFiles_posix.h). A kill
# inside the deletion can leave it behind; clearing it up is the next run's deletion's own work,
# not the backup's, so the kill test looks past it.
PRIVATE_FOLDER = re.compile(r"(^|/)\.cleavix-[0-9a-f]{8}/")


def without_private_folders(files):
    return {rel: what for rel, what in files.items() if not PRIVATE_FOLDER.search(rel)}


class BackupFixture(Fixture):
    """A volume of infected, read-only, viral and unrepairable files in folders, some under the
    hostile names, each with times of its own; the backup folder beside it."""

    def __init__(self):
        super().__init__()
        self.backup = os.path.join(self.top, "backup")
        puts = [("Program Files/App/app.exe", "infected", None), ("Program Files/App/ro.exe", "infected", 0o444),
                ("Windows/one.exe", "infected", 0o750), ("Temp/viral.exe", "viral", 0o400),
                ("Temp/unrepairable.exe", "unrepairable", None), ("Windows/clean.exe", "clean", None)]
        puts += [(name, "infected" if n % 2 else "viral", None) for n, name in enumerate(HOSTILE)]
        puts += [(HOSTILE[0] + "d/inner.exe", "infected", 0o555)]
        for n, (rel, kind, mode) in enumerate(puts):
            self.put(rel, kind, mode)
            set_times(self.path(rel), n)
        self.changed = [rel for rel, kind, _ in puts if kind != "clean"]


class RoundTripTest(unittest.TestCase):
    """Plain folders: the run copies each file before it changes it, the restore puts every byte,
    mode, owner and time back, and a second restore finds nothing to do."""

    def test_round_trip(self):
        self.round_trip(())

    def test_round_trip_as_the_files_owner(self):
        # Read-only files of a user who is not root: the repair gives them write permission for
        # its time, the copy and the restore keep the mode they had.
        if nobody_prefix() is None:
            self.skipTest("needs root and setpriv to run as another user")
        self.round_trip(nobody_prefix(), NOBODY)

    def round_trip(self, prefix, owner=None):
        fx = BackupFixture()
        self.addCleanup(fx.close)
        if owner is not None:
            chown_tree(fx.top, owner)
        run = lambda args: globals()["run"](args, prefix)
        before = state(fx.vol)
        code, out, err = run(["--dry-run", "--backup", fx.backup, "--as", "C:", fx.vol])
        self.assertEqual((code, err), (1, ""))
        self.assertFalse(os.path.exists(fx.backup))  # a dry run makes nothing
        size = sum(len(before[rel][0]) for rel in fx.changed)
        self.assertIn("--backup would copy %d files into '%s' before they were changed (%d bytes; " %
                      (len(fx.changed), fx.backup, size), out)
        self.assertEqual(state(fx.vol), before)

        log = os.path.join(fx.top, "cleavix.log")
        code, out, err = run(["--backup", fx.backup, "--as", "C:", "--log", log, fx.vol])
        self.assertEqual((code, err), (1, ""), out)
        self.assertIn("%d files copied into '%s'" % (len(fx.changed), fx.backup), out)
        with open(log, "rb") as f:
            self.assertNotIn(b"backup", f.read())  # the log keeps the Windows program's lines
        assert_backup_sound(self, fx.backup)
        self.assertEqual(sorted(os.listdir(fx.top)), ["backup", "cleavix.log", "orig", "outside", "vol"])
        self.assertEqual(os.stat(fx.backup).st_mode & 0o777, 0o700)
        lines = copy_lines(fx.backup)
        self.assertEqual(len(lines), len(fx.changed))
        for fields in lines.values():
            self.assertRegex(fields["root"], "^/")  # found again from any folder
            self.assertEqual(fields["as"], "C:")
        after = state(fx.vol)
        self.assertNotEqual(after, before)

        code, out, err = run(["--restore", fx.backup, "--dry-run"])
        self.assertEqual((code, err), (1, ""))
        self.assertIn("The number of files that would be restored: %d\n" % len(fx.changed), out)
        self.assertEqual(state(fx.vol), after)

        code, out, err = run(["--restore", fx.backup, fx.vol])
        self.assertEqual((code, err), (1, ""), out)
        self.assertIn('The file "C:\\Program Files\\App\\ro.exe" is restored.\n', out)
        self.assertIn("The number of files restored: %d\nThe number of files already as they were: 0\n"
                      "The number of files left: 0\n" % len(fx.changed), out)
        self.assertEqual(state(fx.vol), before)
        self.assertEqual(our_leftovers(fx.top), [])

        code, out, err = run(["--restore", fx.backup])
        self.assertEqual((code, err), (0, ""))
        self.assertIn("The number of files already as they were: %d\n" % len(fx.changed), out)
        self.assertEqual(state(fx.vol), before)

    def test_a_second_run_adds_to_the_manifest_and_a_restore_undoes_both(self):
        # A repaired file infected again and cleaned by a second run: the restore goes back through
        # both changes to the first original.
        fx = Fixture()
        self.addCleanup(fx.close)
        backup = os.path.join(fx.top, "backup")
        fx.put("app.exe", "infected")
        set_times(fx.path("app.exe"), 1)
        before = state(fx.vol)
        self.assertEqual(run(["-q", "--backup", backup, fx.vol])[0], 1)
        sample("infect", fx.path("app.exe"), os.path.join(fx.top, "again.exe"))
        shutil.copyfile(os.path.join(fx.top, "again.exe"), fx.path("app.exe"))
        # The first run's last line cut short, as a power cut can leave it: its change never
        # began, and the next run takes it away before it adds its own.
        with open(os.path.join(backup, "manifest.txt"), "a") as f:
            f.write("copy seq=2 file=0000")
        self.assertEqual(run(["-q", "--backup", backup, fx.vol])[0], 1)
        self.assertNotIn("file=0000 ", manifest(backup))
        self.assertEqual(sorted(copy_lines(backup)), ["1", "2"])
        # The volume is found elsewhere now: the ROOT given stands for the recorded one.
        moved = os.path.join(fx.top, "moved")
        os.rename(fx.vol, moved)
        self.assertEqual(run(["--restore", backup, moved, fx.vol])[0], 3)  # more ROOTs than recorded
        code, out, err = run(["--restore", backup, moved])
        self.assertEqual((code, err), (1, ""), out)
        self.assertIn('The file "%s/app.exe" is restored.\n' % fx.vol, out)  # as the log showed it
        self.assertEqual(state(moved), before)


class RefusalTest(unittest.TestCase):
    """What the backup and the restore refuse, list and leave."""

    def test_backup_folder_inside_a_root_is_refused(self):
        fx = Fixture()
        self.addCleanup(fx.close)
        fx.put("Sub/app.exe", "infected")
        os.symlink(fx.path("Sub"), os.path.join(fx.top, "into-volume"))
        before = state(fx.top)
        # By inode, not by name: the ROOT itself, a folder below it, a link into it, a path with "..".
        for folder in (fx.vol, fx.path("Sub"), fx.path("Sub/new"), os.path.join(fx.top, "into-volume", "b"),
                       os.path.join(fx.outside, "..", "vol", "b")):
            with self.subTest(folder=folder):
                code, out, err = run(["--backup", folder, fx.vol])
                self.assertEqual((code, out), (3, ""))
                self.assertIn("it lies inside a ROOT", err)
                self.assertEqual(state(fx.top), before)

    def test_restore_leaves_what_changed_since(self):
        fx = Fixture()
        self.addCleanup(fx.close)
        backup = os.path.join(fx.top, "backup")
        for rel in ("A/changed.exe", "A/same.exe", "B/linked.exe", "C/replaced.exe"):
            fx.put(rel, "infected")
        fx.put("A/gone.exe", "viral")
        before = state(fx.vol)
        self.assertEqual(run(["-q", "--backup", backup, fx.vol])[0], 1)
        with open(fx.path("A/changed.exe"), "ab") as f:
            f.write(b"!")
        changed = state(fx.vol)["A/changed.exe"]
        # A folder turned into a link out of the volume, and a file into a folder: never
        # followed, never written through.
        os.rename(fx.path("B"), os.path.join(fx.top, "B-moved"))
        os.symlink(fx.outside, fx.path("B"))
        os.remove(fx.path("C/replaced.exe"))
        os.mkdir(fx.path("C/replaced.exe"))
        code, out, err = run(["--restore", backup])
        self.assertEqual((code, err), (2, ""), out)
        show = lambda rel: fx.vol + "/" + rel
        self.assertIn('The file "%s" is left: %s.' % (show("A/changed.exe"), CHANGED_SINCE), out)
        self.assertIn('The file "%s" is left: something else than a file is at its place.' % show("B/linked.exe"), out)
        self.assertIn('The file "%s" is left: something else than a file is at its place.' % show("C/replaced.exe"),
                      out)
        self.assertIn('The file "%s" is restored.' % show("A/same.exe"), out)
        self.assertIn('The file "%s" is restored.' % show("A/gone.exe"), out)
        self.assertIn("The number of files restored: 2\n", out)
        self.assertIn("The number of files left: 3\n", out)
        now = state(fx.vol)
        self.assertEqual(now["A/changed.exe"], changed)
        self.assertEqual(now["A/same.exe"], before["A/same.exe"])
        self.assertEqual(now["A/gone.exe"], before["A/gone.exe"])
        self.assertEqual(os.listdir(fx.outside), [])

    def test_a_manifest_line_not_ours_is_listed(self):
        fx = Fixture()
        self.addCleanup(fx.close)
        backup = os.path.join(fx.top, "backup")
        fx.put("app.exe", "infected")
        self.assertEqual(run(["-q", "--backup", backup, fx.vol])[0], 1)
        text = manifest(backup)
        line = [l for l in text.splitlines() if l.startswith("copy ")][0]
        forged = [line.replace("seq=1", "seq=7").replace("path=app.exe", "path=../outside/x.exe"),
                  line.replace("seq=1", "seq=8").replace("file=00000001", "file=../../etc/passwd"),
                  "copy seq=9 path=/etc/passwd"]
        with open(os.path.join(backup, "manifest.txt"), "a") as f:
            f.write("\n".join(forged) + "\n")
        code, out, err = run(["--restore", backup])
        self.assertEqual(code, 2, out)
        self.assertEqual(len(re.findall(r"line \d+ of the manifest in '.*' is not one this tool writes", err)), 3, err)
        self.assertIn("The number of files restored: 1\n", out)
        self.assertEqual(os.listdir(fx.outside), [])

    def test_options(self):
        for args, message in ((["--backup", "a", "--restore", "b", "x"], "--backup and --restore do not go together"),
                              (["--restore", "b", "--as", "C:", "x"], "option '--as' does not go with --restore"),
                              (["--backup", "a", "--backup", "b", "x"], "--backup is given more than once"),
                              (["--backup=", "x"], "option '--backup' needs a value")):
            with self.subTest(args=args):
                self.assertEqual(run(args), (3, "", "cleavix-offline: %s\n" % message))


class HalfDoneRepairTest(unittest.TestCase):
    """A run killed inside a repair leaves a copy line without its done line and a file between
    the original and the repair: what a repair can leave halfway is put back, anything else is
    left."""

    def test_half_done_repairs(self):
        fx = Fixture()
        self.addCleanup(fx.close)
        backup = os.path.join(fx.top, "backup")
        names = ["not-cut.exe", "torn.exe", "foreign.exe", "cut-only.exe"]
        for name in names:
            fx.put(name, "infected")
        before = state(fx.vol)
        self.assertEqual(run(["-q", "--backup", backup, fx.vol])[0], 1)
        original = before[names[0]][0]
        repaired = ino_read(fx.path(names[0]))
        self.assertLess(len(repaired), len(original))
        differ = [i for i in range(len(repaired)) if repaired[i] != original[i]]
        # The header rewritten, not cut; the first write only (a kill between two); another
        # program's byte in the tail; cut without the header (no repair does that).
        tail = bytearray(repaired + original[len(repaired):])
        torn = bytearray(original)
        torn[differ[0]] = repaired[differ[0]]
        foreign = bytearray(tail)
        foreign[-1] ^= 0xFF
        states = {"not-cut.exe": bytes(tail), "torn.exe": bytes(torn), "foreign.exe": bytes(foreign),
                  "cut-only.exe": original[:len(repaired)]}
        for name, data in states.items():
            with open(fx.path(name), "wb") as f:
                f.write(data)
        with open(os.path.join(backup, "manifest.txt")) as f:
            lines = [l for l in f if not l.startswith("done ")]
        with open(os.path.join(backup, "manifest.txt"), "w") as f:
            f.writelines(lines)
        code, out, err = run(["--restore", backup])
        self.assertEqual((code, err), (2, ""), out)
        now = state(fx.vol)
        for name in ("not-cut.exe", "torn.exe"):
            self.assertIn('The file "%s/%s" is restored.' % (fx.vol, name), out)
            self.assertEqual(now[name], before[name])
        for name in ("foreign.exe", "cut-only.exe"):
            self.assertIn('The file "%s/%s" is left: %s.' % (fx.vol, name, CHANGED_SINCE), out)
            self.assertEqual(now[name][0], states[name])


class FullBackupFolderTest(unittest.TestCase):
    """A backup folder with room for one copy: the next file is neither repaired nor deleted, is
    listed, and keeps its bytes; what was copied can be put back."""

    def test_full_folder_leaves_the_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        fx = Fixture()
        self.addCleanup(fx.close)
        backup = os.path.join(tempfile.mkdtemp(prefix="cleavix-full-", dir=FIXTURES), "b")
        self.addCleanup(shutil.rmtree, os.path.dirname(backup))
        os.mkdir(backup)
        fx.put("a/first.exe", "infected")
        fx.put("b/second.exe", "infected")
        fx.put("c/viral.exe", "viral")
        before = state(fx.vol)
        # 25 pages: the manifest and one copy of 80 kB fit, a second does not.
        with mounted(["mount", "-t", "tmpfs", "-o", "size=100k", "tmpfs", backup], backup):
            code, out, err = run(["--as", "C:", "--backup", backup, fx.vol])
            self.assertEqual(code, 2, out + err)
            # Whichever infected program comes first is copied and repaired; the other and the
            # viral file find no room and are left, listed on both outputs.
            first, second = ("a/first.exe", "b/second.exe") if out.find("first.exe") < out.find("second.exe") \
                else ("b/second.exe", "a/first.exe")
            show = lambda rel: "C:\\" + rel.replace("/", "\\")
            self.assertIn(REPAIRED % show(first), out)
            self.assertIn(NEITHER % show(second), out)
            self.assertIn(VIRAL_NOT_DELETED % "C:\\c\\viral.exe", out)
            self.assertEqual(err.count("so it is left as it is: No space left on device"), 2, err)
            self.assertIn("cannot back up '%s'" % show(second), err)
            now = state(fx.vol)
            self.assertEqual(now[second], before[second])
            self.assertEqual(now["c/viral.exe"], before["c/viral.exe"])
            assert_backup_sound(self, backup)
            self.assertEqual(len(copy_lines(backup)), 1)
            code, out, err = run(["--restore", backup])
            self.assertEqual((code, err), (1, ""), out)
            self.assertEqual(state(fx.vol), before)
        self.assertNotEqual(first, None)


def killed_run(args, delay):
    p = subprocess.Popen([OFFLINE] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    p.send_signal(signal.SIGKILL)
    p.wait()
    return p.returncode


class KillTest(unittest.TestCase):
    """SIGKILL at random instants during --backup, then a second run, then --restore (itself
    killed at random once): every file comes back as it was, and the manifest names only whole
    copies."""

    ROUNDS = int(os.environ.get("CLEAVIX_KILL_ROUNDS", "40"))

    def test_kills(self):
        rng = random.Random(int(os.environ.get("CLEAVIX_KILL_SEED", "23")))
        scratch = tempfile.mkdtemp(prefix="cleavix-kill-", dir=FIXTURES)
        self.addCleanup(shutil.rmtree, scratch)
        fx = Fixture()
        self.addCleanup(fx.close)
        rels = []
        for n in range(8):
            fx.put("F%d/app%d.exe" % (n % 3, n), "infected", 0o444 if n % 3 == 0 else None)
            fx.put("F%d/viral%d.exe" % (n % 3, n), "viral")
            rels += ["F%d/app%d.exe" % (n % 3, n), "F%d/viral%d.exe" % (n % 3, n)]
        fx.put("F1/unrep.exe", "unrepairable")
        for n, rel in enumerate(rels + ["F1/unrep.exe"]):
            set_times(fx.path(rel), n)
        # How long a whole run takes here: the kills fall anywhere in it.
        probe = os.path.join(scratch, "probe")
        subprocess.run(["cp", "-a", fx.vol, probe], check=True)
        start = time.monotonic()
        run(["-q", "--backup", os.path.join(scratch, "probe-backup"), probe])
        length = time.monotonic() - start
        kills = 0
        for n in range(self.ROUNDS):
            vol, backup = os.path.join(scratch, "v%d" % n), os.path.join(scratch, "b%d" % n)
            subprocess.run(["cp", "-a", fx.vol, vol], check=True)
            before = state(vol)  # a copy's times are its source's; the source's own access time moves
            with self.subTest(round=n):
                if killed_run(["-q", "--backup", backup, vol], rng.uniform(0, length)) == -signal.SIGKILL:
                    kills += 1
                if os.path.isdir(backup) and os.path.exists(os.path.join(backup, "manifest.txt")):
                    assert_backup_sound(self, backup)
                code, out, err = run(["-q", "--backup", backup, vol])
                self.assertIn(code, (0, 1), err)
                assert_backup_sound(self, backup)
                if n % 2:
                    killed_run(["--restore", backup, "-q"], rng.uniform(0, length * 0.6))
                code, out, err = run(["--restore", backup])
                self.assertIn(code, (0, 1), out + err)
                self.assertNotIn("left", out.replace("files left: 0", ""), out)
                now = without_private_folders(state(vol))
                self.assertEqual([rel for rel in before if now.get(rel) != before[rel]], [])
                self.assertEqual(now, before)
                self.assertEqual(our_leftovers(vol), [])
            shutil.rmtree(vol)
            shutil.rmtree(backup, ignore_errors=True)
        self.assertGreater(kills, 0)


class NtfsRoundTripTest(unittest.TestCase):
    """An NTFS volume through ntfs-3g: the restore, read from a fresh mount, gives back every
    file's bytes, Windows attributes and times."""

    def setUp(self):
        need("mkntfs", "ntfs-3g", "getfattr", "setfattr")
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def ntfs_state(self, top):
        out = {}
        for folder, dirs, files in os.walk(top):
            for name in files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                out[os.path.relpath(path, top)] = (ino_read(path), get_attrib(path), st.st_atime_ns, st.st_mtime_ns)
        return out

    def test_ntfs_round_trip(self):
        s = self.scratch
        image, vol, backup = ntfs_image(s, "ntfs.img"), s.path("vol"), s.path("backup")
        files = [("Program Files/App/app.exe", "infected", A_ARCHIVE),
                 ("Program Files/App/readonly.exe", "infected", A_READONLY),
                 ("Windows/System32/hidden.exe", "infected", A_HIDDEN | A_SYSTEM),
                 ("Temp/viral.exe", "viral", A_ARCHIVE | A_READONLY | A_HIDDEN),
                 ("Temp/" + HOSTILE[1], "viral", A_SYSTEM)]
        with ntfs_mount(image, vol):
            for n, (rel, kind, attrib) in enumerate(files):
                path = os.path.join(vol, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if kind == "infected":
                    clean, infected = s.programs("p%d" % n)
                    shutil.copyfile(infected, path)
                else:
                    shutil.copyfile(s.viral("v%d" % n), path)
                set_attrib(path, attrib)
                set_times(path, n)
        with ntfs_mount(image, vol):
            before = self.ntfs_state(vol)
            code, out, err = run(["--as", "C:", "--backup", backup, vol])
            self.assertEqual((code, err), (1, ""), out)
        assert_backup_sound(self, backup)
        self.assertEqual(len(copy_lines(backup)), len(files))
        for fields in copy_lines(backup).values():
            self.assertRegex(fields["attributes"], "^0x[0-9a-f]{8}$")
        with ntfs_mount(image, vol):
            self.assertNotEqual(self.ntfs_state(vol), before)
            code, out, err = run(["--restore", backup, vol])
            self.assertEqual((code, err), (1, ""), out)
            self.assertIn("The number of files restored: %d\n" % len(files), out)
        with ntfs_mount(image, vol):
            after = self.ntfs_state(vol)
            self.assertEqual(our_leftovers(vol), [])
        self.assertEqual(sorted(after), sorted(before))
        for rel in before:
            with self.subTest(file=rel):
                self.assertEqual(after[rel][0], before[rel][0])
                self.assertEqual("0x%x" % after[rel][1], "0x%x" % before[rel][1])
                self.assertEqual(after[rel][2:], before[rel][2:])


if __name__ == "__main__":
    unittest.main()
