"""The tests' sandboxes: one left behind by a test program that was killed
goes with the next test program; one whose program still runs stays."""
import os
import shutil
import signal
import subprocess
import sys

import instrument
from instrument import make_sandbox, remove_stale_sandboxes

# A test program that makes a sandbox, says where, and waits to be killed.
LEAVER = """
import sys, time
sys.path.insert(0, %r)
import instrument
print(instrument.make_sandbox(), flush=True)
time.sleep(600)
""" % os.path.dirname(os.path.abspath(instrument.__file__))


def test_a_killed_test_programs_sandbox_goes_with_the_next_one():
    own = make_sandbox()
    leaver = subprocess.Popen([sys.executable, "-c", LEAVER], stdout=subprocess.PIPE)
    try:
        left = leaver.stdout.readline().decode().strip()
        assert left.startswith("/tmp/tvl-test-") and os.path.isdir(left), left
        remove_stale_sandboxes()
        assert os.path.isdir(left), "removed while its test program runs"
        leaver.send_signal(signal.SIGKILL)   # as ctest's time-out ends a test
        leaver.wait(30)
        assert os.path.isdir(left)
        remove_stale_sandboxes()
        assert not os.path.exists(left), "left behind"
        assert os.path.isdir(own), "the sandbox of a program that runs"
    finally:
        if leaver.poll() is None:
            leaver.kill()
            leaver.wait()
        shutil.rmtree(own, ignore_errors=True)


# A test program that starts a program as the tests start theirs, says its
# pid, and waits to be killed.
STARTER = """
import subprocess, sys, time
sys.path.insert(0, %r)
import instrument
child = subprocess.Popen(instrument.ended_with_test(["sleep", "600"]))
print(child.pid, flush=True)
time.sleep(600)
""" % os.path.dirname(os.path.abspath(instrument.__file__))


def test_the_programs_a_killed_test_program_started_end_with_it():
    starter = subprocess.Popen([sys.executable, "-c", STARTER], stdout=subprocess.PIPE)
    try:
        pid = int(starter.stdout.readline())
        instrument.wait_until(lambda: _command(pid) == "sleep", 30, what="the program started")
        starter.send_signal(signal.SIGKILL)   # as ctest's time-out ends a test
        starter.wait(30)
        instrument.wait_until(lambda: not instrument.process_running(pid), 30, what="the program ended")
    finally:
        if starter.poll() is None:
            starter.kill()
            starter.wait()


def test_a_program_whose_test_program_is_gone_never_runs(tmp_path):
    """Started for a test program that is no longer its parent (here a shell
    stands between them, as init would once the test program is gone)."""
    marker = tmp_path / "ran"
    command = instrument.ended_with_test(["touch", str(marker)])
    done = subprocess.run(["/bin/sh", "-c", '"$@"; exit $?', "sh"] + command)
    assert done.returncode == 127
    assert not marker.exists()
    assert subprocess.run(command).returncode == 0 and marker.exists(), "started by the test program itself"


def _command(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None
