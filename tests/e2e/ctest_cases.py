"""Lists the CTest tests of the end-to-end files, for tests/e2e/CMakeLists.txt
(run at configure time).  A file whose cases each make an instrument of
their own gives one CTest test per case, so that a file with many cases is
not one long test that no parallelism shortens; a file whose cases share a
fixture wider than a case (one instrument for the whole file) stays one
test, so that it starts that instrument once.

    python3 ctest_cases.py OUTPUT.cmake test_a.py test_b.py ...

writes to OUTPUT.cmake one line per CTest test, a call of the CMake function
tvl_e2e_case with the test's name and the pytest argument that runs it
("test_a.py" or "test_a.py::test_case[param]")."""
import os
import re
import sys

import pytest

# What a CTest test name can carry (a CMake list splits at ";").
PLAIN_ID = re.compile(r"^[A-Za-z0-9_.:\[\]\- ]+$")


class Collector:
    def __init__(self):
        self.cases = {}    # file -> [node id]
        self.shared = set()   # files with a fixture wider than a case

    def pytest_collection_modifyitems(self, items):
        for item in items:
            path = os.path.basename(str(item.fspath))
            self.cases.setdefault(path, []).append(item.nodeid.split("::", 1)[1])
            info = getattr(item, "_fixtureinfo", None)
            for defs in (info.name2fixturedefs.values() if info else ()):
                # Fixtures of this folder's own files only: pytest's own
                # session fixtures (tmp_path_factory, ...) cost nothing.
                if any(d.scope != "function" and _ours(d) for d in defs):
                    self.shared.add(path)


def _ours(fixturedef):
    func = getattr(fixturedef, "func", None)
    code = getattr(func, "__code__", None)
    return code is not None and os.path.dirname(os.path.abspath(code.co_filename)) == HERE


HERE = os.path.dirname(os.path.abspath(__file__))


def cmake_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")


def main(output, files):
    collector = Collector()
    code = pytest.main(["--collect-only", "-q", "-p", "no:cacheprovider"] + files, plugins=[collector])
    if code not in (0, 5):
        return code
    tests = []   # (CTest name, pytest argument, file name without .py)
    for name in files:
        base = os.path.splitext(name)[0]
        cases = collector.cases.get(name, [])
        if name in collector.shared or len(cases) < 2 or not all(PLAIN_ID.match(c) for c in cases):
            tests.append(("e2e." + base, name, base))
        else:
            tests.extend(("e2e.%s::%s" % (base, c), "%s::%s" % (name, c), base) for c in cases)
    with open(output + ".new", "w") as out:
        for test, argument, base in tests:
            out.write("tvl_e2e_case(%s %s %s)\n" % (cmake_string(test), cmake_string(argument), base))
    os.replace(output + ".new", output)
    return 0


if __name__ == "__main__":
    output = os.path.abspath(sys.argv[1])
    os.chdir(HERE)
    sys.exit(main(output, [os.path.basename(f) for f in sys.argv[2:]]))
