"""Infected copies of real programs built by this project, through the whole tool: Cleavix.exe
repairs an infected console program and an infected library back to their originals (CheckSum
cleared), the repaired program runs with the library as before, and viral-shaped files are
deleted by size: 65,001 and 72,999 bytes viral, 65,000 bytes left alone."""

import os
import subprocess
import unittest

import samples
from cleavix import CleavixSandbox, bin_dir

REPAIRED = 'The file "%s" is infected with Quillmoth. The file is repaired.\r\n'
VIRAL_DELETED = 'The tool has deleted the viral file "%s".\r\n'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def without_checksum(image):
    at = int.from_bytes(image[60:64], "little") + 88
    return image[:at] + b"\0\0\0\0" + image[at + 4:]


class RealProgramTest(unittest.TestCase):
    def test_repaired_program_and_library_run_as_before(self):
        with CleavixSandbox() as sb:
            d = sb.add_drive("d", "hd")
            apps = os.path.join(d, "Apps")
            os.makedirs(apps)
            originals = {name: read(os.path.join(bin_dir(), name)) for name in ("hello_console.exe", "cleanlib.dll")}
            tool = samples.sample_tool()
            for name in originals:
                subprocess.run([tool, "infect", os.path.join(bin_dir(), name), os.path.join(apps, name)], check=True)
            for size in (65000, 65001, 72999):
                subprocess.run([tool, "viral", os.path.join(d, "viral%d.bin" % size), "--size=%d" % size], check=True)

            rc, before = sb.run("hello_console.exe", ["C:\\cleavix\\cleanlib.dll"])
            self.assertEqual(rc, 7, before)
            self.assertIn("greeting from the clean library", before)

            result = sb.run_silent()
            self.assertEqual(result.exit_code, 0)
            log = result.log
            for name in originals:
                self.assertIn(REPAIRED % ("D:\\Apps\\" + name), log)
                self.assertEqual(read(os.path.join(apps, name)), without_checksum(originals[name]), name)
            for size in (65001, 72999):
                self.assertIn(VIRAL_DELETED % ("D:\\viral%d.bin" % size), log)
                self.assertFalse(os.path.exists(os.path.join(d, "viral%d.bin" % size)))
            self.assertNotIn("viral65000.bin", log)
            self.assertTrue(os.path.exists(os.path.join(d, "viral65000.bin")))

            rc, after = sb.run("D:\\Apps\\hello_console.exe", ["D:\\Apps\\cleanlib.dll"], cwd="D:\\Apps")
            self.assertEqual(rc, 7, after)
            self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
