"""A normal stop loses nothing acknowledged: settings changed over SCPI just
before SIGTERM or SIGINT, and an error just queued, are in the files when
tvl4700 starts again (the save timers would have written them 10 s later),
the stop is prompt and clean, and the port announcements are gone.  SIGHUP
and the loss of the X server stop it the same way.  A client that streams
changes and profile saves across the stop is answered only for what the
files then hold.  None of the tests is about the time the probes take, and
none reads a channel, zeroes it or holds its readings: mendra's probes are
ready at once."""
import os
import signal
import threading
import time

import pytest

from instrument import Instrument, channel_file, time_bound, wait_until
from jsonclient import JsonClient
from scpiclient import GPIB_SIM_VERSION, RawLines, open_session, poll
from screen import XServer
from settings_files import profile_settings, settings


def stop_tvl(inst, deadline):
    """SIGTERM to tvl4700; its exit status and how long it took to end."""
    tvl = inst.tvl().proc
    tvl.send_signal(signal.SIGTERM)
    started = time.monotonic()
    status = tvl.wait(deadline)
    return status, time.monotonic() - started


def read(inst, instrument_path):
    with open(inst.file(instrument_path)) as f:
        return f.read()


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_settings_changed_just_before_a_stop_are_kept(stop_signal):
    with Instrument(probes_ready_after=0) as inst:
        inst.wait_ready()
        # The channel files are read once the cards answer, before the
        # servers open.
        inst.wait_probes_ready()
        web = JsonClient(inst.json_port())   # a client still connected at the stop
        scpi = open_session(inst.scpi_port())
        scpi.write(":UNIT:FLUX TESLA")
        scpi.write(":UNIT:ANGL RAD")
        scpi.write(":NO:SUCH:COMMAND")
        assert scpi.query(":UNIT:FLUX?") == "TESLA"
        assert scpi.query(":UNIT:ANGL?") == "RAD"

        tvl = inst.tvl().proc
        tvl.send_signal(stop_signal)
        started = time.monotonic()
        status = tvl.wait(time_bound(10))
        assert status == 0, "ended by the stop, not killed"
        assert time.monotonic() - started < time_bound(5)
        assert "Stopped" in inst.tvl().output()
        scpi.close()
        web.close()

        assert os.listdir(inst.file("/run/ports")) == []
        for channel in ("ch1", "ch2", "ch3"):
            assert "fluxunits: 1\n" in read(inst, "/var/lib/tarvel/" + channel), channel
        assert "angleunits: 1\n" in read(inst, "/var/lib/tarvel/bp")
        assert "-100,:NO:SUCH:COMMAND,\n" in read(inst, "/var/lib/tarvel/errs")
        assert not [name for name in os.listdir(inst.file("/var/lib/tarvel")) if ".tmp" in name]

        # Started again, the instrument has them.
        inst.restart_tvl()
        inst.wait_ready()
        scpi = open_session(inst.scpi_port())
        assert scpi.query(":UNIT:ANGL?") == "RAD"
        poll(scpi, ":UNIT:FLUX?", lambda reply: reply == "TESLA", 60, "the flux unit read back")
        errors = [scpi.query(":SYST:ERR:NEXT?") for _ in range(4)]
        assert errors == ['-500,"Power on"', '-100,"Command error; :NO:SUCH:COMMAND"', '-500,"Power on"',
                          '0,"No error"']
        scpi.close()


@pytest.mark.parametrize("cause", ["SIGHUP", "X server lost"])
def test_a_hang_up_or_the_loss_of_the_x_server_stops_in_order(cause):
    """The terminal closed (SIGHUP) or the X server gone ("X I/O error"):
    the change made a moment before is written and the port announcements
    are withdrawn, as on SIGTERM.  The temporary files that a killed run left
    beside the files the program writes are gone once it has started."""
    stale = ["var/lib/tarvel/" + name + ".tmpK1lled" for name in ("bp", "ch2", "errs", "fileio")]
    stale.append("run/ports/scpi.tmpK1lled")
    not_its_own = "var/lib/tarvel/notes.tmpK1lled"
    with XServer() as x:
        inst = Instrument(display=x.display, probes_ready_after=0)
        for path in stale + [not_its_own]:
            os.makedirs(os.path.dirname(inst.file(path)), exist_ok=True)
            with open(inst.file(path), "w") as f:
                f.write("half a file\n")
        with inst:
            inst.wait_ready()
            inst.wait_probes_ready()
            assert [path for path in stale if os.path.exists(inst.file(path))] == []
            assert os.path.exists(inst.file(not_its_own))
            scpi = open_session(inst.scpi_port())
            scpi.write(":UNIT:FLUX TESLA")
            scpi.write(":UNIT:ANGL RAD")
            assert scpi.query(":UNIT:ANGL?") == "RAD"

            tvl = inst.tvl().proc
            if cause == "SIGHUP":
                tvl.send_signal(signal.SIGHUP)
            else:
                x.proc.kill()
            status = tvl.wait(10)
            scpi.close()
            output = inst.tvl().output()
            if cause == "SIGHUP":
                assert status == 0
                assert "Stopping (SIGHUP)" in output
            else:
                assert status == 1, "the toolkit's fatal error's status"
                assert "Stopping (X I/O error)" in output
            assert "Stopped\n" in output

            assert os.listdir(inst.file("/run/ports")) == []
            for channel in ("ch1", "ch2", "ch3"):
                assert "fluxunits: 1\n" in read(inst, "/var/lib/tarvel/" + channel), channel
            assert "angleunits: 1\n" in read(inst, "/var/lib/tarvel/bp")


def test_a_stop_is_prompt_while_a_thread_is_busy():
    """A SCPI client's profile save waits for a script that does not end:
    the stop neither waits for that thread nor loses a change made meanwhile
    over JSON, and ends the script."""
    with Instrument(probes_ready_after=0) as inst:
        script = inst.file("/usr/sbin/tvl4700-save-profile.sh")
        pid_file = inst.file("/var/log/busy.pid")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho $$ > "%s"\nexec sleep 600\n' % pid_file)
        os.chmod(script, 0o755)
        inst.wait_ready()
        inst.wait_probes_ready()
        scpi = open_session(inst.scpi_port())
        web = JsonClient(inst.json_port())
        busy = None
        try:
            scpi.write("*SAV 3")
            busy = int(wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 30,
                                  what="the profile script"))
            assert web.ask("setFluxUnits", units=1)["success"] is True

            status, took = stop_tvl(inst, time_bound(10))
            assert status == 0 and took < time_bound(5), (status, took)
            # The stop ended the script (its process group is the program's
            # to end).
            wait_until(lambda: not os.path.exists("/proc/%d" % busy) or
                       open("/proc/%d/stat" % busy).read().split(")")[-1].split()[0] == "Z",
                       10, what="the profile script ended")
            busy = None
        finally:
            if busy:
                os.kill(busy, signal.SIGTERM)   # the script's program ends on SIGTERM
            scpi.close()
            web.close()
        for channel in ("ch1", "ch2", "ch3"):
            assert "fluxunits: 1\n" in read(inst, "/var/lib/tarvel/" + channel), channel


SLOW = "zeromode: 1\n" + "unknown: 0\n" * 1500   # 20 ms a line: a reading of 30 s


def test_a_stop_during_a_slow_first_reading_writes_the_other_files_at_once():
    """Channel 1's file holds 1,500 settings: its first reading takes 30 s.
    Channel 2 is set to AC meanwhile.  No save waits for a reading: the stop
    writes channel 2's file at once, leaves channel 1's as it is (nothing
    was changed for it) and ends by itself within its 4 s (a stop that
    reaches its deadline ends with status 1).  Started again, channel 2 is
    in AC."""
    inst = Instrument(probes_ready_after=0)
    users = channel_file(range=1, autorange=0)
    with open(inst.file("/var/lib/tarvel/ch1"), "w") as f:
        f.write(SLOW)
    with open(inst.file("/var/lib/tarvel/ch2"), "w") as f:
        f.write(users)
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready(slots=(2,))
        with JsonClient(inst.json_port()) as web:
            web.poll_until(lambda r: r["zeroMode"] == 1, "pollChannel", 60, "channel 1 reading its file", channel=1)
            assert web.ask("setMode", channel=2, mode=1)["success"] is True
            web.poll_until(lambda r: r["mode"] == 1, "pollChannel", 30, "channel 2 in AC", channel=2)
            status, took = stop_tvl(inst, time_bound(10))
        assert status == 0 and took < time_bound(5), (status, took)
        assert read(inst, "/var/lib/tarvel/ch1") == SLOW
        assert read(inst, "/var/lib/tarvel/ch2") == channel_file(mode=1, range=1, autorange=0)

        inst.restart_tvl()
        inst.wait_ready()
        inst.wait_probes_ready(slots=(2,))
        with JsonClient(inst.json_port()) as web:
            assert web.ask("pollChannel", channel=2)["mode"] == 1


def test_a_stop_during_a_restore_writes_what_was_changed_after_a_file_took_the_profile():
    """Profile 3: channels 1 and 2 in DC on fixed ranges, a file of 1,500
    settings for channel 3 (30 s to read).  *RCL 3 reads the files in turn
    once its script has ended; tesla chosen before it does not outlive it.
    Once channel 1 shows the profile's DC it is set to AC, while channel 3
    still reads.  The stop writes channel 1's file with AC and channel 2's
    as the profile has it, leaves channel 3's (not applied yet) as it is, and
    ends at once; started again, channel 1 is in AC."""
    with Instrument(probes_ready_after=0) as inst:
        profile = inst.file("/var/lib/tarvel/profiles/3")
        os.makedirs(profile)
        ch2 = channel_file(range=2, autorange=0)
        for name, text in (("bp", "lcdlevel: 5\n"), ("ch1", channel_file(range=1, autorange=0)), ("ch2", ch2),
                           ("ch3", SLOW)):
            with open(os.path.join(profile, name), "w") as f:
                f.write(text)
        inst.wait_ready()
        inst.wait_probes_ready()
        scpi = open_session(inst.scpi_port())
        web = JsonClient(inst.json_port())
        try:
            scpi.write(":UNIT:FLUX TESL;:SENS1:FLUX:AC")
            web.poll_until(lambda r: r["mode"] == 1, "pollChannel", 30, "channel 1 in AC", channel=1)
            scpi.write("*RCL 3")
            web.poll_until(lambda r: r["mode"] == 0 and r["fluxUnits"] == 0, "pollChannel", 60,
                           "channel 1 taking the profile", channel=1)
            web.poll_until(lambda r: r["zeroMode"] == 1, "pollChannel", 60, "channel 3 reading its file", channel=3)
            assert web.ask("setMode", channel=1, mode=1)["success"] is True
            web.poll_until(lambda r: r["mode"] == 1, "pollChannel", 30, "channel 1 in AC", channel=1)
            status, took = stop_tvl(inst, time_bound(10))
            assert status == 0 and took < time_bound(3), (status, took)
        finally:
            scpi.close()
            web.close()
        assert read(inst, "/var/lib/tarvel/ch1") == channel_file(mode=1, range=1, autorange=0)
        assert read(inst, "/var/lib/tarvel/ch2") == ch2
        assert read(inst, "/var/lib/tarvel/ch3") == SLOW
        assert "lcdlevel: 5\n" in read(inst, "/var/lib/tarvel/bp")

        inst.restart_tvl()
        inst.wait_ready()
        inst.wait_probes_ready(slots=(1,))
        with JsonClient(inst.json_port()) as web:
            r = web.ask("pollChannel", channel=1)
            assert (r["mode"], r["range"], r["autorange"], r["fluxUnits"]) == (1, 1, False, 0), r


# -- a client streaming changes and profile saves across the stop

# Each line sets channel 2's upper limit (gauss) one above the line before,
# saves profile 5 and asks for the error the save left.
STREAM_LINE = ":CALC2:LIM:UPP %d;*SAV 5;*OPC?;:SYST:ERR?"
STREAM_FIRST = 100
# Lines sent before the replies of those before them have come: the stop
# finds a save under way and lines waiting behind it.
STREAM_AHEAD = 4
NO_ERROR = '0,"No error"'
STOPPING = "profile 5 not saved: the program is stopping"


def stream_across_the_stop(inst, lines, window):
    """Sends STREAM_LINE, limit after limit, keeping at most window lines
    whose replies have not all come, sends SIGTERM just after the first line
    sent once three lines are answered, and goes on sending until tvl4700 has
    ended.  Returns the number of lines sent, the replies paired by line
    ([("1", error)], the error None when the line's error query went
    unanswered), the exit status and the time the stop took."""
    replies = []
    arrived = threading.Condition()

    def take():
        while True:
            try:
                reply = lines.read()
            except OSError:
                reply = None
            with arrived:
                replies.append(reply)
                arrived.notify_all()
            if reply is None or reply == GPIB_SIM_VERSION:
                return
    reader = threading.Thread(target=take, daemon=True)
    reader.start()
    tvl = inst.tvl().proc
    sent = 0
    signalled = None
    end = time.monotonic() + 60
    while tvl.poll() is None:
        assert time.monotonic() < end, "tvl4700 never stopped: %d lines sent, replies %r" % (sent, replies[-6:])
        with arrived:
            answered = replies.count("1")
            if sent - (len(replies) - answered) >= window:
                arrived.wait(0.05)
                continue
        try:
            lines.send(STREAM_LINE % (STREAM_FIRST + sent))
        except OSError:   # the instrument has closed the connection
            break
        sent += 1
        if signalled is None and answered >= 3:
            tvl.send_signal(signal.SIGTERM)
            signalled = time.monotonic()
    assert signalled is not None, "tvl4700 ended before the stop: %r" % replies[-6:]
    status = tvl.wait(time_bound(10))
    took = time.monotonic() - signalled
    if inst.procs.get("gpib-sim"):
        lines.send("++ver")
    reader.join(30)
    assert not reader.is_alive(), "the replies never ended: %r" % replies[-6:]
    assert replies[-1] in (None, GPIB_SIM_VERSION), replies[-6:]
    pairs = []
    for reply in replies[:-1]:
        if reply == "1":
            pairs.append(["1", None])
        else:
            assert pairs and pairs[-1][1] is None, "a reply out of turn: %r" % replies
            pairs[-1][1] = reply
    return sent, [tuple(pair) for pair in pairs], status, took


@pytest.mark.parametrize("transport", ["tcp", "gpib"])
def test_no_answer_after_the_stop_has_written_the_files(transport):
    """A client (on the TCP port, or on the GPIB bus) sends line after line,
    up to four ahead of the replies, a new upper limit for channel 2, *SAV 5,
    *OPC? and :SYST:ERR?, and SIGTERM comes while it does so.  Every line
    answered `1` has its limit (or a later line's) in channel 2's file the
    stop wrote, and in force after a restart: nothing was answered once the
    files were written.  Its *SAV is in profile 5 (or a later one is), or
    "profile 5 not saved" is in its error reply or in the queue the next
    start reads; a save answered with no error is in profile 5.  Once a save
    has been answered as cut short by the stop, no later save is answered
    as done."""
    inst = Instrument(probes_ready_after=0, gpib=transport == "gpib")
    with open(inst.file("/var/lib/tarvel/ch2"), "w") as f:
        f.write(channel_file(range=3, autorange=0, clupperthresh=50, cllowerthresh=0))
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready(slots=(2,))
        if transport == "gpib":
            inst.procs["gpib-sim"].wait_for_output("instrument: ++status", 30)
            lines = RawLines(inst.gpib_port(), gpib_address=1)
        else:
            lines = RawLines(inst.scpi_port())
        with lines:
            assert float(lines.ask("*CLS;:CALC2:LIM:UPP?")) == 50
            sent, pairs, status, took = stream_across_the_stop(inst, lines, STREAM_AHEAD)
        assert status == 0 and took < time_bound(4), (status, took)
        limits = [STREAM_FIRST + i for i in range(sent)]
        answered = limits[len(pairs) - 1]
        problems = []
        in_file = float(settings(inst, "ch2")["clupperthresh"])
        if not answered <= in_file <= limits[-1]:
            problems.append("limit %d answered, %g in the file the stop wrote (%d lines sent, %d answered)" % (
                answered, in_file, sent, len(pairs)))
        saved = float(profile_settings(inst, 5, "ch2")["clupperthresh"])
        done = [limit for limit, (_, error) in zip(limits, pairs) if error == NO_ERROR]
        if done and saved < done[-1]:
            problems.append("profile 5 saved with limit %d and no error, holds %g" % (done[-1], saved))
        cut = [i for i, (_, error) in enumerate(pairs) if error is not None and STOPPING in error]
        if cut and NO_ERROR in [error for _, error in pairs[cut[0] + 1:]]:
            problems.append("saves answered as done after one answered as cut short by the stop: %r" % pairs[cut[0]:])

        inst.restart_tvl()
        inst.wait_ready()
        inst.wait_probes_ready(slots=(2,))
        scpi = open_session(inst.scpi_port())
        try:
            in_force = float(scpi.query(":CALC2:LIM:UPP?"))
            queue = [scpi.query(":SYST:ERR?")]
            while queue[-1] != NO_ERROR:
                queue.append(scpi.query(":SYST:ERR?"))
        finally:
            scpi.close()
        if in_force != in_file:
            problems.append("%g in force after a restart, %g in the file" % (in_force, in_file))
        reported = [e for e in queue + [pairs[-1][1] or ""] if "profile 5 not saved" in e]
        if saved < answered and not reported:
            problems.append("limit %d answered, profile 5 holds %g and no report of a save not made: %r" % (
                answered, saved, queue))
        assert not problems, problems
