#!/usr/bin/env python3
"""The include-order check itself: on a copy of the repository's common/, it passes, and each
kind of fault put into the copy is reported, by the very file and library, so that a check
that silently reads nothing can never pass the suite.

    python3 tests/include_order_test.py [REPOSITORY]
"""

import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from include_order import check  # noqa: E402

REPOSITORY = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])


def add_line_after_first_include(path, line):
    text = path.read_text(encoding="utf-8")
    at = text.index("#include")
    at = text.index("\n", at) + 1
    path.write_text(text[:at] + line + "\n" + text[at:], encoding="utf-8")


# Each fault: what is done to the copy, and a text the report must hold.
FAULTS = [
    ("an include of a library above", lambda c: add_line_after_first_include(
        c / "zip/zip_reader.cpp", '#include "common/install/layout.h"'),
     "common/zip/zip_reader.cpp: includes common/install/layout.h: zip may use only base, files"),
    ("an include of a sibling library", lambda c: add_line_after_first_include(
        c / "net/proxy.cpp", '#include "common/desktop/progress.h"'),
     "common/net/proxy.cpp: includes common/desktop/progress.h: net may use only base, files"),
    ("an include of a program", lambda c: add_line_after_first_include(
        c / "files/copy.cpp", '#include "launcher/paths.h"'),
     "common/files/copy.cpp: includes launcher/paths.h: a library never uses the programs"),
    ("a circle between two headers of one library", lambda c: add_line_after_first_include(
        c / "base/error.h", '#include "common/base/path.h"'),
     "headers include each other in a circle"),
    ("a system header outside win/", lambda c: add_line_after_first_include(
        c / "base/path.cpp", "#include <windows.h>"),
     "common/base/path.cpp: includes <windows.h> outside win/"),
    ("a file beside the libraries", lambda c: (c / "stray.cpp").write_text("int x;\n"),
     "common/stray.cpp: not inside a library of common/"),
    ("a target that links a library it does not include", lambda c: (c / "files/CMakeLists.txt").write_text(
        (c / "files/CMakeLists.txt").read_text(encoding="utf-8") + "target_link_libraries(qd_files PUBLIC qd_zip)\n"),
     "qd_files links qd_zip but includes none of its headers"),
]


class IncludeOrderTest(unittest.TestCase):
    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="include order ñ "))
        shutil.copytree(REPOSITORY / "common", self.scratch / "common")
        self.common = self.scratch / "common"

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_the_repositorys_order_passes(self):
        self.assertEqual(check(self.scratch), [])

    def test_each_fault_is_reported(self):
        for name, put_in, reported in FAULTS:
            with self.subTest(name):
                shutil.rmtree(self.common)
                shutil.copytree(REPOSITORY / "common", self.common)
                put_in(self.common)
                problems = check(self.scratch)
                self.assertTrue(any(reported in problem for problem in problems), problems)

    def test_a_target_that_misses_a_library_it_includes_is_reported(self):
        cmake = self.common / "zip/CMakeLists.txt"
        text = cmake.read_text(encoding="utf-8")
        self.assertIn("qd_files qd_base", text)
        cmake.write_text(text.replace("qd_files qd_base", "qd_base"), encoding="utf-8")
        self.assertIn("qd_zip includes headers of files but does not link qd_files", check(self.scratch))


if __name__ == "__main__":
    unittest.main()
