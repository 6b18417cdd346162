#!/usr/bin/env python3
"""Tests of scripts/check-includes.py: the real tree passes; a copy of it with one
planted file fails exactly when the planted include is not declared, naming the file,
line and include; the link closure on a small map of its own."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(build_dir, source=None):
    cmd = [sys.executable, ARGS.script, build_dir]
    if source:
        cmd += ["--source", source]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60)


def source_dir_of(build_dir):
    with open(os.path.join(build_dir, "zeb-include-map.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("source-dir "):
                return line.split(" ", 1)[1].strip()
    raise AssertionError("no source-dir in the map")


class RealTree(unittest.TestCase):
    def test_real_tree_passes(self):
        result = run(ARGS.build)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("every include declared", result.stdout)


class PlantedInclude(unittest.TestCase):
    # (planted file, its text, the error expected, or None when it must pass)
    CASES = [
        ("libs/recvault/planted.cpp", '#include "recording/storage.h"\n',
         '#include "recording/storage.h" is in recording, which recvault does not declare'),
        ("libs/camlink/planted.h", '#pragma once\n#include "cameras/camera_sessions.h"\n',
         '#include "cameras/camera_sessions.h" is in cameras, which camlink does not declare'),
        ("contracts/planted.h", '#include "platform/clock.h"\n',
         '#include "platform/clock.h" is in platform, which contracts does not declare'),
        ("src/ui/planted.h", '#include "ui/qt/main_window.h"\n',
         '#include "ui/qt/main_window.h" is in uiqt, which ui does not declare'),
        ("src/controller/planted.cpp", '#include "../cameras/camera_db.h"\n',
         '#include "../cameras/camera_db.h" is in cameras, which controller does not declare'),
        ("tests/platform/planted.cpp", '#include "support/recording_fixture.h"\n',
         '#include "support/recording_fixture.h" is in testsupport_recording, which platform_tests '
         'does not declare'),
        ("libs/scout/planted.cpp", '#include "scout/no_such.h"\n',
         '#include "scout/no_such.h" is no file of any include root'),
        # Declared directly, through a PUBLIC dependency, the module's own, or not ours.
        ("libs/recvault/planted.cpp",
         '#include "contracts/fs_control.h"\n#include "platform/drives.h"\n', None),
        ("src/cameras/planted.cpp", '#include "logging/log_writer.h"\n', None),
        ("src/ui/qt/planted.cpp", '#include "ui/list_model.h"\n#include "ui/qt/tray.h"\n', None),
        ("libs/scout/planted.cpp", '#include <vector>\n#include "libxml/parser.h"\n', None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.copy = os.path.join(cls.tmp.name, "src")
        source = source_dir_of(ARGS.build)
        skip = {os.path.join(source, "build"), os.path.join(source, ".git")}
        shutil.copytree(source, cls.copy, symlinks=True,
                        ignore=lambda d, names: [n for n in names if os.path.join(d, n) in skip])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_planted_includes(self):
        for path, text, message in self.CASES:
            with self.subTest(path=path, text=text):
                planted = os.path.join(self.copy, path)
                with open(planted, "w", encoding="utf-8") as f:
                    f.write(text)
                try:
                    result = run(ARGS.build, self.copy)
                finally:
                    os.remove(planted)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    # The include is the planted file's last line; one error and the summary.
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"{path}:{text.count(chr(10))}: {message}", result.stderr)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 2, result.stderr)


class LinkClosure(unittest.TestCase):
    """On a map of its own: x links y; y links z PUBLIC and w PRIVATE: x sees y and z, not w."""

    MAP = """target x STATIC_LIBRARY libs/x
source x libs/x/x.cpp
link x y
target y STATIC_LIBRARY libs/y
link y z
link y w
public y z
target z INTERFACE_LIBRARY libs/z
target w STATIC_LIBRARY libs/w
root x x libs/x
root y y libs/y
root z z libs/z
root w w libs/w
"""

    def check(self, text, extra=""):
        with tempfile.TemporaryDirectory() as tmp:
            for name in "xyzw":
                os.makedirs(os.path.join(tmp, "libs", name))
                with open(os.path.join(tmp, "libs", name, name + ".h"), "w") as f:
                    f.write("#pragma once\n")
            with open(os.path.join(tmp, "libs/x/x.cpp"), "w") as f:
                f.write(text)
            with open(os.path.join(tmp, "zeb-include-map.txt"), "w") as f:
                f.write(f"source-dir {tmp}\n" + self.MAP + extra)
            return run(tmp)

    def test_closure(self):
        cases = [('#include "x/x.h"\n', 0), ('#include "y/y.h"\n', 0),
                 ('#include "z/z.h"\n', 0), ('#include "w/w.h"\n', 1)]
        for text, code in cases:
            with self.subTest(text=text):
                result = self.check(text)
                self.assertEqual(result.returncode, code, result.stderr)
                if code:
                    self.assertIn('libs/x/x.cpp:1: #include "w/w.h" is in w, which x does not '
                                  'declare', result.stderr)

    def test_each_target_that_compiles_a_file(self):
        # x.cpp is also a source of the program v, which links only z.
        extra = "target v EXECUTABLE libs/v\nsource v libs/x/x.cpp\nlink v z\n"
        self.assertEqual(self.check('#include "z/z.h"\n', extra).returncode, 0)
        result = self.check('#include "y/y.h"\n', extra)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn('libs/x/x.cpp:1: #include "y/y.h" is in y, which v does not declare',
                      result.stderr)
        self.assertNotIn("which x", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
