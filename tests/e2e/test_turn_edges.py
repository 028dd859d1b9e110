"""The edges of a change's turn: a user's change that waits while a record
is applied (a profile restore with its script), when the stop begins or its
wait reaches its 10 s bound; a negative classifier limit asked for on a
channel in AC; and a profile save that the stop cuts short, reported as lost
only when the profile is left as it was.

A change waiting for its turn when the stop begins is neither run nor
answered, so the files the stop writes hold no change made on a record
applied in part.  A change whose turn does not come within 10 s is refused
(SCPI: -200 in the error queue, the rest of the line runs; JSON:
success false), since the restore would undo it.  None of the tests is
about the time the probes take: mendra's probes are ready at once."""
import json
import os
import time
from contextlib import closing

import pytest

from instrument import Instrument, channel_file, wait_until
from jsonclient import JsonClient
from scpiclient import GPIB_SIM_VERSION, RawLines, open_session, poll
from settings_files import (CHANNEL_FILES, FLUX_UNITS, SLOTS, data_path, meter_file, profile_settings,
                            read_bytes, settings, stop_tvl, write)

NO_ERROR = '0,"No error"'
NO_TURN = "settings were still being applied after 10 s"
# Where the stand-in restore script begins to copy the profile's files.
RESTORE_COPIES = 'for f in $files; do\n    if [ -f "$profile/$f" ]; then'


def error_queue(scpi):
    """The entries of the error queue, read until it is empty."""
    queue = []
    for _ in range(50):
        entry = scpi.query(":SYST:ERR?")
        if entry == NO_ERROR:
            return queue
        queue.append(entry)
    raise AssertionError("the error queue never emptied: %r" % queue)


def scpi_session(inst):
    """A PyVISA session on the TCP port, closed at the end of a with."""
    return closing(open_session(inst.scpi_port()))


def restart(inst, slots=SLOTS):
    """tvl4700 started again (once stopped), its probes ready."""
    inst.restart_tvl()
    inst.wait_ready()
    inst.wait_probes_ready(slots=slots)


def gpib_lines(inst):
    """A client on the GPIB bus, talking to the instrument at address 1."""
    inst.procs["gpib-sim"].wait_for_output("instrument: ++status", 30)
    return RawLines(inst.gpib_port(), gpib_address=1)


def gpib_replies_left(bus):
    """Once tvl4700 has ended: the replies it sent that the client has not
    read (gpib-sim answers ++ver after every reply the device sent before)."""
    bus.send("++ver")
    replies = []
    while True:
        reply = bus.read()
        if reply in (None, GPIB_SIM_VERSION):
            return replies
        replies.append(reply)


def pause_script(inst, script, anchor, pause):
    """The sandbox's stand-in script made to pause before the anchor (a line
    of it): it makes the file paused in the data folder, then runs the shell
    lines pause."""
    path = inst.file("/usr/sbin/" + script)
    with open(path) as f:
        text = f.read()
    assert text.count(anchor) == 1, "%s changed: %r not found once" % (script, anchor)
    write(path, text.replace(anchor, 'touch "$data/paused"\n' + pause + anchor))


def wait_paused(inst):
    wait_until(lambda: os.path.exists(data_path(inst, "paused")), 30, poll=0.01, what="the script's pause")


def flux_units_in_files(inst):
    return [(settings(inst, name) or {}).get("fluxunits") for name in CHANNEL_FILES]


# -- the stop and a change waiting for its turn


def test_a_change_waiting_for_a_restore_is_neither_run_nor_answered_once_the_stop_begins():
    """*RCL 1 (tesla), its script pausing 5 s before it copies the profile;
    0.3 s into the pause a JSON client sets ampere per metre, which waits
    for the restore; SIGTERM 0.7 s later.  The stop ends the script and the
    restore changes nothing; the change is never answered, and the files
    the stop writes hold gauss, as before.  The next start reports the
    restore cut short, and runs gauss."""
    inst = Instrument(probes_ready_after=0)
    for name in CHANNEL_FILES:
        write(data_path(inst, name), channel_file())
        write(data_path(inst, "profiles/1/" + name), channel_file(fluxunits=1))
    for folder in ("", "profiles/1/"):
        write(data_path(inst, folder + "bp"), meter_file())
    pause_script(inst, "tvl4700-restore-profile.sh", RESTORE_COPIES, "sleep 5\n")
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready()
        with RawLines(inst.scpi_port()) as scpi, JsonClient(inst.json_port()) as web:
            assert scpi.ask("*CLS;:UNIT:FLUX?") == "GAUSS"
            scpi.send("*RCL 1;*OPC?")
            wait_paused(inst)
            time.sleep(0.3)
            web.send_raw(json.dumps(dict(action="setFluxUnits", units=3)).encode() + b"\n")
            time.sleep(0.7)
            stop_tvl(inst)
            assert web.read_until(b"\n") is None, "the change was answered"
            assert scpi.read() is None, "the restore was answered"
        assert flux_units_in_files(inst) == ["0"] * 3
        assert read_bytes(inst, "bp") == meter_file().encode()
        restart(inst, slots=(1,))
        with scpi_session(inst) as scpi:
            assert [e for e in error_queue(scpi) if "profile 1 not restored: the program is stopping" in e]
            assert scpi.query(":UNIT:FLUX?") == "GAUSS"


# Classifier limits (upper, lower) in gauss, to the 4 decimals a query
# gives (a file holds a float's 9 digits: 0.699999988).
def limits(scpi, slot=2):
    return tuple(round(float(scpi.query(":CALC%d:LIM:%s?" % (slot, which))), 4) for which in ("UPP", "LOW"))


def limits_in_file(values):
    return round(float(values["clupperthresh"]), 4), round(float(values["cllowerthresh"]), 4)


USERS_LIMITS = (0.5, 0.0)
PROFILE_LIMITS = (2.0, 1.0)
ASKED_UPPER = 0.7   # above the user's lower limit, below the profile's


@pytest.mark.parametrize("stop_after", [0.3, 0.5, 0.7], ids=["stop-at-300ms", "stop-at-500ms", "stop-at-700ms"])
def test_a_limit_waiting_for_a_restore_is_not_judged_on_a_record_the_stop_left_in_part(stop_after):
    """Channel 2 in DC on range 1 with the limits 0.5/0 G, profile 1 saved
    from the instrument with 2/1 G.  *RCL 1 over TCP; 0.1 s later an upper
    limit of 0.7 G over GPIB (with *OPC?), which waits for the restore: on
    the profile's record it is dropped (below the lower limit 1); SIGTERM
    some tenths of a second into the restore, while its records may be
    applied.  Channel 2's file then holds the user's limits or the
    profile's, never an upper limit below the lower one, and 0.7 only when
    the change was answered; a restart puts the file's limits in force."""
    inst = Instrument(probes_ready_after=0, gpib=True)
    write(data_path(inst, "ch2"), channel_file(range=1, autorange=0))
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready(slots=(2,))
        with scpi_session(inst) as scpi, gpib_lines(inst) as bus:
            assert scpi.query(":CALC2:LIM:UPP %g;:CALC2:LIM:LOW %g;*SAV 1;*OPC?" % PROFILE_LIMITS) == "1"
            assert scpi.query(":CALC2:LIM:LOW %g;:CALC2:LIM:UPP %g;*CLS;*OPC?" % USERS_LIMITS[::-1]) == "1"
            assert limits(scpi) == USERS_LIMITS
            assert limits_in_file(profile_settings(inst, 1, "ch2")) == PROFILE_LIMITS
            assert bus.ask("*OPC?") == "1"
            began = time.monotonic()
            scpi.write("*RCL 1;*OPC?")
            time.sleep(0.1)
            bus.send(":CALC2:LIM:UPP %g;*OPC?" % ASKED_UPPER)
            time.sleep(max(0.0, began + stop_after - time.monotonic()))
            stop_tvl(inst)
            answered = gpib_replies_left(bus) == ["1"]
        in_file = limits_in_file(settings(inst, "ch2"))
        assert in_file[0] >= in_file[1], "channel 2's file: upper limit %g below the lower %g" % in_file
        allowed = {USERS_LIMITS, PROFILE_LIMITS} | ({(ASKED_UPPER, USERS_LIMITS[1])} if answered else set())
        assert in_file in allowed, "channel 2's file holds %r, the change %s" % (
            in_file, "answered" if answered else "not answered")
        restart(inst, slots=(2,))
        with scpi_session(inst) as scpi:
            assert limits(scpi) == in_file


# -- a change at the end of its bound


def test_a_change_whose_turn_does_not_come_within_10_s_is_refused_and_not_made():
    """Profile 1 saved in gauss while the user runs tesla; *RCL 1 runs a
    script that waits for the test, beyond 10 s.  What changes no setting
    runs at once meanwhile: the status commands, and a header no command
    has (a command error).  A JSON client's ampere per metre and a GPIB
    client's line of three changes, sent as the script begins, wait for the
    restore and are refused at the 10 s bound, the line once for all its
    changes: JSON success false with the reason (tesla still in force),
    SCPI an execution error naming each command, the rest of the line run.
    The script then ends: the restore puts gauss in force, in every file and
    after a restart."""
    inst = Instrument(probes_ready_after=0, gpib=True)
    pause_script(inst, "tvl4700-restore-profile.sh", RESTORE_COPIES, 'while [ ! -e "$data/go" ]; do sleep 0.05; done\n')
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready(slots=(1,))
        with RawLines(inst.scpi_port()) as scpi, gpib_lines(inst) as bus, JsonClient(inst.json_port()) as web:
            assert scpi.ask(":UNIT:FLUX GAUS;*SAV 1;:UNIT:FLUX TESL;*CLS;*OPC?") == "1"
            assert scpi.ask(":UNIT:FLUX?") == "TESLA"
            scpi.send("*RCL 1;*OPC?")
            wait_paused(inst)
            bus.send("FOO")
            bus.send(":SYST:ERR?;*CLS;:STAT:OPER:ENAB 4;*OPC;*ESR?;:STAT:OPER:ENAB?")
            assert [bus.read() for _ in range(3)] == ['-100,"Command error; FOO"', "1", "4"], \
                "the status commands waited"
            sent = time.monotonic()
            web.send_raw(json.dumps(dict(action="setFluxUnits", units=3)).encode() + b"\n")
            changes = (":UNIT:FLUX TESL", ":UNIT:TEMP F", ":UNIT:ANGL RAD")
            bus.send(";".join(changes) + ";*ESR?")
            reply = web.read_reply()
            took = time.monotonic() - sent
            in_force = web.ask("pollChannel", channel=1)["fluxUnits"]
            assert reply == {"success": False, "error": NO_TURN}, (reply, took)
            assert took > 9.5, "refused after %.1f s" % took
            assert FLUX_UNITS[in_force] == "TESLA", "the refused change made"
            assert bus.read() == "16", "the execution errors' bit"
            took = time.monotonic() - sent
            assert took < 15, "a line of three changes answered after %.1f s: it waited more than once" % took
            assert [bus.ask(":SYST:ERR?") for _ in changes] == \
                ['-200,"Execution error; %s not run: %s"' % (change, NO_TURN) for change in changes]
            write(data_path(inst, "go"), "")
            assert scpi.read() == "1"
            assert (scpi.ask(":UNIT:FLUX?"), scpi.ask(":SYST:ERR?")) == ("GAUSS", NO_ERROR)
        assert flux_units_in_files(inst) == ["0"] * 3
        stop_tvl(inst)
        assert flux_units_in_files(inst) == ["0"] * 3
        restart(inst, slots=(1,))
        with scpi_session(inst) as scpi:
            poll(scpi, ":UNIT:FLUX?", lambda reply: reply == "GAUSS", 30, "gauss after a restart")


# -- a negative limit on a channel in AC

# Each channel in its mode on range 2 (3 kG) with the limits 10/0 G, the
# limits asked for and those it must keep: in AC a negative one is 0.
NEGATIVE_LIMITS = {
    1: ("AC", ":CALC1:LIM:LOW -3;:CALC1:LIM:UPP 20", (20.0, 0.0)),
    2: ("AC", ":CALC2:LIM:UPP -3", (0.0, 0.0)),
    3: ("DC", ":CALC3:LIM:LOW -3;:CALC3:LIM:UPP 20", (20.0, -3.0)),
}


def test_a_negative_limit_asked_for_in_ac_is_0_everywhere():
    """Channels 1 and 2 measure AC, channel 3 DC.  A negative limit asked
    for in AC is 0 at once: in force, in the file and in profile 3 that
    *SAV 3 writes, after *RCL 3 (once other limits were set), after option
    7 and after a restart; channel 3 keeps its -3 G."""
    inst = Instrument(probes_ready_after=0)
    for slot, (mode, _, _) in NEGATIVE_LIMITS.items():
        write(data_path(inst, "ch%d" % slot), channel_file(mode=("DC", "AC").index(mode), range=2, autorange=0,
                                                           clupperthresh=10, cllowerthresh=0))
    expected = {slot: case[2] for slot, case in NEGATIVE_LIMITS.items()}

    def in_force(scpi):
        return {slot: limits(scpi, slot) for slot in SLOTS}

    def in_files(folder=""):
        return {slot: limits_in_file(settings(inst, "%sch%d" % (folder, slot))) for slot in SLOTS}
    with inst:
        inst.wait_ready()
        inst.wait_probes_ready()
        with scpi_session(inst) as scpi:
            scpi.write("*CLS")
            for slot, (mode, asked, _) in NEGATIVE_LIMITS.items():
                poll(scpi, ":SENS%d:FLUX:RANG?" % slot, lambda reply: reply == mode + ",2,OFF", 30,
                     "channel %d in %s" % (slot, mode))
                scpi.write(asked)
            assert in_force(scpi) == expected, "in force"
            assert scpi.query("*SAV 3;*OPC?") == "1"
            assert (in_files(), in_files("profiles/3/")) == (expected, expected), "in the files and profile 3"
            scpi.write(";".join(":CALC%d:LIM:UPP 25;:CALC%d:LIM:LOW 1" % (slot, slot) for slot in SLOTS))
            assert scpi.query("*RCL 3;*OPC?") == "1"
            assert in_force(scpi) == expected, "after *RCL 3"
            assert scpi.query(":DIAG1:OPT 7;*OPC?") == "1"
            assert in_force(scpi) == expected, "after option 7"
            assert error_queue(scpi) == []
        stop_tvl(inst)
        assert in_files() == expected, "in the files after the stop"
        restart(inst)
        with scpi_session(inst) as scpi:
            assert in_force(scpi) == expected, "after a restart"


# -- a profile save that the stop cuts short

# Where the save script pauses: before it moves the profile saved before
# aside, between that and putting the new one in place, or after that (before
# it removes the old copy).
PAUSES = {
    "before-the-renames": 'if [ -d "$profile" ]; then mv -T "$profile" "$old"',
    "between-the-renames": 'if ! mv -T "$new" "$profile"; then',
    "after-the-renames": 'rm -rf "$old"\nexit 0',
}
SAVE_CASES = [
    # pause, a profile saved before, the flux unit the profile then holds
    # (None: no profile), the save reported as lost
    ("before-the-renames", False, None, True),
    ("between-the-renames", True, "TESLA", True),
    ("after-the-renames", True, "AM", False),
]


@pytest.mark.parametrize("pause, saved_before, holds, reported", SAVE_CASES, ids=[c[0] for c in SAVE_CASES])
def test_a_save_cut_short_by_the_stop_is_reported_only_when_the_profile_is_as_before(pause, saved_before, holds,
                                                                                       reported):
    """*SAV 4 in ampere per metre (the profile saved before in tesla, or
    none), its script paused; SIGTERM ends it.  A profile left as it was
    before the save (or absent) is reported at the next start, `profile 4
    not saved: the program is stopping`; once the script has put the new one
    in place, the save is done and not reported."""
    with Instrument(probes_ready_after=0) as inst:
        inst.wait_ready()
        with RawLines(inst.scpi_port()) as scpi:
            if saved_before:
                assert scpi.ask(":UNIT:FLUX TESL;*SAV 4;*OPC?") == "1"
            pause_script(inst, "tvl4700-save-profile.sh", PAUSES[pause], "sleep 60\n")
            assert scpi.ask(":UNIT:FLUX AM;*CLS;*OPC?") == "1"
            scpi.send("*SAV 4")
            wait_paused(inst)
            stop_tvl(inst)

        def profile_units():
            units = [(profile_settings(inst, 4, name) or {}).get("fluxunits") for name in CHANNEL_FILES]
            return None if units == [None] * 3 else units
        want = None if holds is None else [str(FLUX_UNITS.index(holds))] * 3
        assert profile_units() == want, "profile 4 after the stop"
        restart(inst, slots=())
        with scpi_session(inst) as scpi:
            lost = [e for e in error_queue(scpi) if "profile 4 not saved: the program is stopping" in e]
        assert bool(lost) == reported, lost
        assert profile_units() == want, "profile 4 after a start"
