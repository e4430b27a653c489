"""`cmake --install BUILD --prefix P` puts a working set into P: the program
under bin, the desktop entry under share/applications (accepted by
desktop-file-validate, its Exec= naming that program) and the icons that
its Icon= names under the hicolor theme.

    install_test.py CMAKE BUILD_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD = sys.argv[1], sys.argv[2]


def entry_keys(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, _, v = line.rstrip("\n").partition("=")
                keys[k] = v
    return keys


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tolvi-install-")
        cls.run_install = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                                         capture_output=True, text=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_install_succeeds(self):
        self.assertEqual(self.run_install.returncode, 0, self.run_install.stderr)

    def test_program_is_in_bin(self):
        program = os.path.join(self.prefix, "bin", "tolvi-desktop")
        self.assertTrue(os.path.isfile(program), program)
        self.assertTrue(os.access(program, os.X_OK))
        with open(program, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")

    def test_entry_is_valid_and_names_the_program_and_its_icons(self):
        entry = os.path.join(self.prefix, "share", "applications", "tolvi-desktop.desktop")
        self.assertTrue(os.path.isfile(entry), entry)
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                   text=True, timeout=60)
            self.assertEqual((check.returncode, check.stdout), (0, ""), check.stderr)
        keys = entry_keys(entry)
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "bin", keys["Exec"])))
        for size in (32, 128):
            icon = os.path.join(self.prefix, "share", "icons", "hicolor", "%dx%d" % (size, size),
                                "apps", keys["Icon"] + ".png")
            self.assertTrue(os.path.isfile(icon), icon)
            self.assertEqual(png_size(icon), (size, size))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
