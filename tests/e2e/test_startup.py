"""tvl4700 starts against mendra: argument echo, start-up log, servers
announced; without an X display it says so, and how to run it on Xvfb."""
import os
import shutil
import subprocess

import pytest

from instrument import BIN_DIR, Instrument, make_sandbox


def test_starts_and_logs_initialization_complete():
    with Instrument() as inst:
        inst.wait_ready()
        out = inst.tvl().output()
        lines = out.splitlines()
        assert lines[0] == "argv[1] = -can"
        assert "argv[3] = -skipBootload" in lines
        assert "Skipping Delfino Bootload" in lines
        assert inst.bus not in out.split("Meter starting up")[0]
        assert "Meter starting up" in out
        assert inst.tvl().running()


def test_start_up_step_runs_when_the_bootloader_finishes():
    # A virtual bus skips the load itself: the bootloader's thread only emits
    # its finished signal, and the start-up step runs on that thread.
    with Instrument(tvl_args=()) as inst:
        inst.wait_ready()
        out = inst.tvl().output()
        assert "Skipping Delfino Bootload" not in out
        assert "Skipping Delfino bootload" not in out
        assert inst.tvl().running()
        assert inst.json_port() > 0


def unused_display():
    """A display number no X server of this machine has."""
    return next(":%d" % n for n in range(7000, 8000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))


@pytest.mark.parametrize("display, where", [
    (None, "DISPLAY is not set"),
    (unused_display(), "no X server answers at DISPLAY=%s" % unused_display()),
], ids=["unset", "no-server"])
def test_without_an_x_display_it_says_so_and_how_to_run_on_xvfb(display, where):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display:
        env["DISPLAY"] = display
    sandbox = make_sandbox()
    try:
        ended = subprocess.run([os.path.join(BIN_DIR, "tvl4700"), "-sandbox", sandbox, "-can", "vnodisplay",
                                "-skipBootload"], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)
    err, out = ended.stderr.decode(), ended.stdout.decode()
    assert ended.returncode == 1
    assert err.startswith("tvl4700: no X display found (%s): the front panel is an X window.\n" % where), err
    assert "Xvfb :99 -screen 0 640x480x24" in err and "xvfb-run" in err, err
    assert "Can't open display" not in err + out
    assert "Stopping (no X display found (%s))" % where in out, out
