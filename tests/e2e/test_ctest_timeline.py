"""tools/ctest-timeline.py, the table at the end of every test run: each
tree's tests, how many did not pass and the slowest, from ctest's own lines
whatever their outcome."""
import os
import subprocess
import sys

SCRIPT = os.path.join(os.environ.get("TVL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "tools", "ctest-timeline.py")

# (the line ctest prints when the test ends, its tree, whether it passed)
ENDINGS = [
    ("  1/7 Test   #11: asan.e2e.test_bus_cli::test_a[tvl4700-args0-2] ........   Passed    6.89 sec", "build-asan", True),
    ("  2/7 Test  #138: asan.canbus_test ...........Subprocess aborted***Exception:  63.46 sec", "build-asan", False),
    ("  3/7 Test  #806: tsan.SerialTransportTest.AFailedPort ...........***Failed    2.82 sec", "build-tsan", False),
    ("  4/7 Test  #807: tsan.Mendra.Hangs ...............................***Timeout 600.05 sec", "build-tsan", False),
    ("  5/7 Test  #808: tsan.Mendra.Crashes ..................***Exception: SegFault  0.31 sec", "build-tsan", False),
    ("  6/7 Test   #90: e2e.test_settings_faults::test_a_refused[scpi-:SENS1:FLUX:RANG 9] ...   Passed   12.40 sec",
     "build", True),
    ("  7/7 Test  #876: fuzz.scpi-line ....................................   Passed    7.50 sec", "build-fuzz", True),
]


def run(command, tmp_path, lines):
    """What the script prints for a timeline of these lines, one a second."""
    timeline = tmp_path / "timeline.txt"
    timeline.write_text("".join("%d.0\t%s\n" % (i, line) for i, line in enumerate(lines, 1)))
    return subprocess.run([sys.executable, SCRIPT, command, str(timeline)], capture_output=True, text=True,
                          check=True).stdout


def report(tmp_path, lines):
    return run("report", tmp_path, lines)


def tree_row(text, tree):
    return next(line for line in text.splitlines() if line.strip().startswith(tree + "/"))


def test_each_outcome_is_counted_in_its_tree(tmp_path):
    for line, tree, passed in ENDINGS:
        text = report(tmp_path, [line])
        assert "1 tests,   %d not passed" % (0 if passed else 1) in tree_row(text, tree), line
        name = line.split(": ", 1)[1].split(" ..", 1)[0]
        slowest = [l for l in text.splitlines() if l.startswith("  ") and " s  " in l]
        assert slowest and slowest[0].split(" s  ", 1)[1].startswith(name), (line, text)
        assert passed == ("(" not in slowest[0].split(name, 1)[1]), (line, text)


def test_a_run_counts_each_tree_apart(tmp_path):
    text = report(tmp_path, [line for line, _, _ in ENDINGS])
    assert "2 tests,   1 not passed" in tree_row(text, "build-asan")
    assert "3 tests,   3 not passed" in tree_row(text, "build-tsan")
    assert "1 tests,   0 not passed" in tree_row(text, "build")
    assert "1 tests,   0 not passed" in tree_row(text, "build-fuzz")


def test_the_costs_file_holds_each_test_whose_name_ctest_can_read_back(tmp_path):
    costs = run("costs", tmp_path, [line for line, _, _ in ENDINGS]).splitlines()
    assert costs[-1] == "---"
    assert "asan.canbus_test 1 63.46" in costs
    assert "tsan.Mendra.Hangs 1 600.05" in costs
    assert len(costs) == len(ENDINGS)   # the name with a space is left out
    assert all(len(line.split()) == 3 for line in costs[:-1])
