"""tools/run-demo.sh with a time limit and no X display: once it has ended,
build/screen.png shows the instrument, not the empty screen that its
programs leave when they stop.  It prints the ports where SCPI and JSON
listen, or why there is none: a port that another program holds, or a
tvl4700 that has ended.

The script runs in a copy of the tree whose install and build steps do
nothing and whose build/bin runs the programs of this build in a sandbox of
the test's own.  Its gpib-sim is a stand-in that takes 2.5 s to stop, more
than the picture loop needs for a picture: a loop still running while the
programs stop would leave a black picture."""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import zlib

import pytest

from instrument import BIN_DIR, SOURCE_DIR, make_sandbox, process_running, time_bound, wait_until


def write_script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def demo_tree(root, sandbox, stand_ins=None):
    """The copy of the tree that the script runs in; stand_ins: scripts that
    take the place of programs (name: script text)."""
    os.makedirs(os.path.join(root, "tools"))
    for script in ("run-demo.sh", "build-config.sh", "stop-processes.sh"):
        shutil.copy(os.path.join(SOURCE_DIR, "tools", script), os.path.join(root, "tools"))
    write_script(os.path.join(root, "tools", "install-deps.sh"), "exit 0\n")
    stubs = os.path.join(root, "stubs")
    os.makedirs(stubs)
    write_script(os.path.join(stubs, "cmake"), "exit 0\n")
    build_bin = os.path.join(root, "build", "bin")
    os.makedirs(build_bin)
    os.symlink(sandbox, os.path.join(root, "build", "sandbox"))
    for program in ("mendra", "tvl4700", "frontpanel-sim", "serial-link"):
        write_script(os.path.join(build_bin, program), (stand_ins or {}).get(
            program, 'exec "%s" -sandbox "%s" "$@"\n' % (os.path.join(BIN_DIR, program), sandbox)))
    # The picture loop's x11-screenshot, which first looks whether the mark
    # it left on the root window at the picture before is still there: an X
    # server that resets when its last client leaves clears it (and compiles
    # its keymap again, which can hold a tvl4700 connecting meanwhile).
    write_script(os.path.join(build_bin, "x11-screenshot"),
                 'marks="%s"\n'
                 'if [ -e "$marks/x-mark-set" ] && ! xprop -root TVL_DEMO_MARK 2>/dev/null | grep -q kept; then\n'
                 '  echo "a picture found the X server reset" >> "$marks/x-resets"\n'
                 'fi\n'
                 'xprop -root -f TVL_DEMO_MARK 8s -set TVL_DEMO_MARK kept 2>/dev/null && touch "$marks/x-mark-set"\n'
                 'exec "%s" "$@"\n' % (os.path.join(root, "build"), os.path.join(BIN_DIR, "x11-screenshot")))
    ports = os.path.join(sandbox, "run", "ports")
    write_script(os.path.join(build_bin, "gpib-sim"),
                 'mkdir -p "%s" && echo 1 > "%s/gpib"\n'
                 "trap 'touch \"%s/gpib-stopping\"; sleep 2.5; exit 0' TERM\n"
                 "while :; do sleep 0.1; done\n" % (ports, ports, root))
    return stubs


def png_is_all_black(path):
    """Whether every pixel of an 8-bit RGB PNG without interlace is black."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, width, idat = 8, 0, b""
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width = int.from_bytes(body[:4], "big")
            assert body[8:10] == b"\x08\x02" and body[12] == 0, "8-bit RGB, no interlace"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    rows = zlib.decompress(idat)
    stride = 1 + 3 * width
    # Filtered rows are all zero exactly when the picture is: skip each
    # row's filter byte.
    return not any(any(rows[r + 1:r + stride]) for r in range(0, len(rows), stride))


DEMO_DEADLINE = 240


def run_demo(root, sandbox, stand_ins=None, seconds=5):
    """Runs the script for some seconds (after the instrument's ports are
    printed) in a copy of the tree; returns what it printed."""
    stubs = demo_tree(root, sandbox, stand_ins)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", ""))
    env.pop("DISPLAY", None)
    script = subprocess.Popen([os.path.join(root, "tools", "run-demo.sh"), str(seconds)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        # It takes 10-20 s; on two busy cores a program's start or end
        # was seen to stall 20-30 s, now and then more than once a run.
        out, _ = script.communicate(timeout=DEMO_DEADLINE)
    except subprocess.TimeoutExpired:
        script.send_signal(signal.SIGTERM)   # the script stops what it started
        out, _ = script.communicate(timeout=60)
        pytest.fail("run-demo.sh did not end:\n" + out.decode("latin-1"))
    text = out.decode("latin-1")
    assert script.returncode == 0, text
    return text


@pytest.fixture
def tree():
    if not shutil.which("Xvfb"):
        pytest.skip("no Xvfb")
    root = tempfile.mkdtemp(prefix="tvl-test-demo-")
    yield root
    shutil.rmtree(root, ignore_errors=True)


def test_the_last_picture_shows_the_instrument_and_the_ports_are_printed(tree):
    sandbox = make_sandbox()
    try:
        # The window is shown once the start-up step has ended, about when
        # the ports are printed: a sanitized program, on a busy machine, may
        # draw it seconds later.
        text = run_demo(tree, sandbox, seconds=int(time_bound(5)))
        picture = os.path.join(tree, "build", "screen.png")
        assert os.path.exists(picture), text
        with open(os.path.join(tree, "build", "demo", "tvl4700.log"), "rb") as f:
            log = f.read().decode("latin-1")
        assert not png_is_all_black(picture), "a black picture\n" + text + "\ntvl4700:\n" + log[-3000:]
        # The X server of its own keeps its state when the last client
        # leaves: the picture loop's pictures, before tvl4700 connects, make
        # it reset each second otherwise.
        assert os.path.exists(os.path.join(tree, "build", "x-mark-set")), text
        assert not os.path.exists(os.path.join(tree, "build", "x-resets")), text
        assert re.search(r"^SCPI: TCP port \d+ on 127\.0\.0\.1;$", text, re.M), text
        assert re.search(r"^JSON \(web interface\): TCP port \d+ on 127\.0\.0\.1\.$", text, re.M), text
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def test_a_port_held_by_another_program_is_named(tree):
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    port = held.getsockname()[1]
    sandbox = make_sandbox(ports=(port, 0))
    try:
        text = run_demo(tree, sandbox)
        assert ("SCPI: no port yet: TCP port %d on 127.0.0.1 is taken by another program" % port) in text, text
        assert "(see build/demo/tvl4700.log);" in text, text
        assert re.search(r"^JSON \(web interface\): TCP port \d+ on 127\.0\.0\.1\.$", text, re.M), text
    finally:
        held.close()
        shutil.rmtree(sandbox, ignore_errors=True)


def test_a_tvl4700_that_ended_is_named(tree):
    sandbox = make_sandbox()
    try:
        text = run_demo(tree, sandbox, {"tvl4700": "echo 'tvl4700: cannot start'; exit 1\n"})
        assert "SCPI: no port: tvl4700 has ended (see build/demo/tvl4700.log);" in text, text
        assert "JSON (web interface): no port: tvl4700 has ended (see build/demo/tvl4700.log)." in text, text
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def test_a_second_signal_while_the_programs_stop_leaves_none_running(tree):
    """A stop signal that comes while the script stops its programs (a
    second Ctrl-C, a TERM after a slow stop) does not end it half-way: the
    programs it had not stopped yet would be left running."""
    sandbox = make_sandbox()
    pids = os.path.join(tree, "pids")
    os.makedirs(pids)
    record = 'echo $$ > "%s/%%s"\n' % pids
    stand_ins = {"tvl4700": "exit 1\n"}
    for program in ("mendra", "serial-link", "frontpanel-sim"):
        stand_ins[program] = (record % program + 'exec "%s" -sandbox "%s" "$@"\n'
                              % (os.path.join(BIN_DIR, program), sandbox))
    stubs = demo_tree(tree, sandbox, stand_ins)
    write_script(os.path.join(stubs, "Xvfb"), record % "Xvfb" + 'exec "%s" "$@"\n' % shutil.which("Xvfb"))
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", ""))
    env.pop("DISPLAY", None)
    out_path = os.path.join(tree, "out")

    def recorded_pid(program):
        """The pid its stand-in wrote; None when it has not (yet)."""
        try:
            with open(os.path.join(pids, program)) as f:
                return int(f.read())
        except (FileNotFoundError, ValueError):
            return None

    with open(out_path, "wb") as out:
        script = subprocess.Popen([os.path.join(tree, "tools", "run-demo.sh"), "600"], env=env, stdout=out,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    started = []
    try:
        wait_until(lambda: b"The probes are ready" in open(out_path, "rb").read(), DEMO_DEADLINE,
                   what="the script's ports")
        started = [recorded_pid(name) for name in ("mendra", "serial-link", "Xvfb")]
        assert None not in started, started
        script.send_signal(signal.SIGTERM)
        # The stand-in gpib-sim takes 2.5 s to stop; the others are stopped
        # after it.
        wait_until(lambda: os.path.exists(os.path.join(tree, "gpib-stopping")), DEMO_DEADLINE,
                   what="the stop of gpib-sim")
        script.send_signal(signal.SIGTERM)
        script.wait(DEMO_DEADLINE)
        text = open(out_path, "rb").read().decode("latin-1")
        # frontpanel-sim starts after the last line: the first signal may
        # come before the script has noted its pid, or before it starts
        # (then there is none).
        started.append(recorded_pid("frontpanel-sim"))
        left = [pid for pid in started if pid and process_running(pid)]
        assert not left, "left running: %s\n%s" % (left, text)
    finally:
        if script.poll() is None:
            script.send_signal(signal.SIGTERM)
            try:
                script.wait(DEMO_DEADLINE)
            except subprocess.TimeoutExpired:
                script.kill()
                script.wait()
        for pid in started:
            if pid and process_running(pid):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(sandbox, ignore_errors=True)


def test_the_rest_stops_the_children_whose_pid_the_script_had_not_noted(tmp_path):
    """A stop signal can come between a program's start and the line that
    notes its pid: the stop then also ends the script's children that are
    in no list."""
    pid_file = tmp_path / "pid"
    done = subprocess.run(
        ["bash", "-c", 'source "$1"\nsleep 60 >/dev/null 2>&1 &\necho $! > "$2"\nstop_the_rest\n',
         "stop-test", os.path.join(SOURCE_DIR, "tools", "stop-processes.sh"), str(pid_file)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    child = int(pid_file.read_text())
    try:
        assert done.returncode == 0, done.stdout.decode("latin-1")
        assert not process_running(child), "the child is still running"
    finally:
        if process_running(child):
            os.kill(child, signal.SIGKILL)


def test_stop_ends_its_own_process_and_children_and_leaves_another_programs_alone(tmp_path):
    """The script stops what it started by pid: a pid whose process has
    ended may by then be another program's, which stop must not signal."""
    other = subprocess.Popen(["sleep", "60"])
    grandchild_file = tmp_path / "grandchild"
    try:
        done = subprocess.run(
            ["bash", "-c",
             'source "$1"\n'
             '( sleep 60 & echo $! > "$2"; wait ) &\n'
             'loop=$!\n'
             'until [ -s "$2" ]; do sleep 0.05; done\n'
             'stop "$3"\n'
             'stop "$loop"\n',
             "stop-test", os.path.join(SOURCE_DIR, "tools", "stop-processes.sh"), str(grandchild_file),
             str(other.pid)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        assert done.returncode == 0, done.stdout.decode("latin-1")
        assert other.poll() is None, "stop signalled a process the script had not started"
        grandchild = int(grandchild_file.read_text())
        wait_until(lambda: not process_running(grandchild), 10, what="the loop's child to end with it")
    finally:
        other.kill()
        other.wait()
