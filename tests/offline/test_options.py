"""cleavix-offline's command line and exit status: command lines it refuses, --help and
--version, a clean volume's report and the progress line, the sample tool and the Knowledge Base
address the report gives."""

import os
import subprocess
import tempfile
import unittest

from offline_fixture import (CRLF, Fixture, KB, REPORT_CLEAN, SAMPLE, SOURCE, run, snapshot)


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
