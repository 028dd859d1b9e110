"""Settings never lost, split or invented when a user's change meets a
card's return, a profile restore or a stop: the sequences that were seen to
lose, split or invent settings, black-box against tvl4700 and mendra.

Each case starts from the user's files (settings_files.USERS_CHANNELS: every
channel on a fixed range, oersted) and profile 2 (tesla, kelvin), but those
about the classifier limits, whose files are in gauss.  Where a
fault needs a change to land in a stretch of time (a card being synced, a
restore reading its files), the test waits for the state that opens that
stretch, makes its change, and then checks on the bus or in the replies that
the change did land inside it."""
import os
import signal

import pytest
import pyvisa

from instrument import Instrument, channel_file, process_running, wait_until
from jsonclient import JsonClient
from scpiclient import RawLines, open_session, open_transport, poll, probes_ready, read_late
from settings_files import (FLUX_UNITS, PROFILE, PROFILE_CHANNELS, SET_MODE, SLOTS, TEMPERATURE_UNITS, USERS_CHANNELS,
                            BusWatch, channel_values, data_path, kill, leftovers, put_users_files, read_bytes,
                            replace_restore_script, settings, stop_tvl, sync_command, write)

# Seconds after which the probes of cards that start while tvl4700 runs (a
# card's return, cards held until tvl4700 is up) get ready, where a test is
# about what the sync and the ready probe do, not about how long a probe
# takes: the events come in the order of mendra's default (two 5 s periods),
# the probe found, the card greeted and synced, then the probe ready, which
# comes seconds after the sync's last command (under a second).
PROBE_READY_AFTER = 3


def users_instrument(**options):
    inst = Instrument(tvl=False, **options)
    put_users_files(inst)
    return inst


def start_tvl(inst):
    """Starts tvl4700 (again: a killed one left its port announcements)."""
    for name in ("scpi", "json"):
        try:
            os.remove(inst.file("/run/ports/" + name))
        except FileNotFoundError:
            pass
    inst.start_program("tvl4700", ["-can", inst.bus, "-skipBootload"])
    inst.wait_ready()


def start_cards(inst):
    """mendra started (again, once killed), its probes ready
    PROBE_READY_AFTER seconds later; returns once it is on the bus."""
    cards = inst.start_program(inst.cards, ["-can", inst.bus, "-probesReadyAfter", str(PROBE_READY_AFTER)])
    cards.wait_for_output("Using CAN ", 30)
    return cards


def restart_cards(inst):
    """mendra killed and started again at once: its cards report a probe
    found while the channels hold a ready one (a card restarted), and their
    probes are ready PROBE_READY_AFTER seconds later."""
    kill(inst.procs[inst.cards])
    start_cards(inst)


def polls(web):
    return [web.ask("pollChannel", channel=slot) for slot in SLOTS]


def wait_measuring(web, timeout=60):
    """Every channel's probe ready and measuring."""
    wait_until(lambda: all(r["probeState"] == 2 and r["valid"] for r in polls(web)), timeout, poll=0.2,
               what="every channel measuring")


# -- a unit set while a card that came back is synced

UNITS = {
    # kind: JSON action, SCPI command and query, their names, the user's
    # unit and those the test sets in turn, the file's key
    "flux": ("setFluxUnits", ":UNIT:FLUX", FLUX_UNITS, 2, (0, 3, 1), "fluxunits"),
    "temperature": ("setTempUnits", ":UNIT:TEMP", TEMPERATURE_UNITS, 1, (0, 2, 0), "tempunits"),
}
SCPI_UNIT_WORDS = {"flux": ("GAUS", "TESL", "OERS", "AM"), "temperature": ("F", "C", "K")}
# The flux units' scale from gauss.
UNIT_SCALE = (1.0, 1e-4, 1.0, 1e3 / (4 * 3.141592653589793))


def set_unit(kind, client, web, scpi, unit):
    action, command, names, _, _, _ = UNITS[kind]
    if client == "json":
        assert web.ask(action, units=unit) == {"success": True}
    else:
        scpi.write("%s %s" % (command, SCPI_UNIT_WORDS[kind][unit]))
        assert scpi.query(command + "?") == names[unit]


def unit_in_force(kind, scpi):
    _, command, names, _, _, _ = UNITS[kind]
    return names.index(scpi.query(command + "?"))


@pytest.mark.parametrize("kind, client", [("flux", "json"), ("flux", "scpi"), ("temperature", "json"),
                                          ("temperature", "scpi")])
def test_a_unit_set_while_a_card_that_came_back_is_synced_is_kept(kind, client):
    """mendra killed and started again: each card reports a probe found, is
    greeted and synced again (the channel's settings sent to it, a few
    commands a second).  The unit is set once the test has seen the sync's
    first command to card 2, between two marks on the bus: one before it was
    asked, one once it was acknowledged; a command of the sync between them
    shows that the set was asked while the sync went on (it waits for the
    sync's end).  The unit stays what was set: in force once the probes are
    ready again, in every file after the save timer and after the stop, and
    after a restart."""
    _, _, names, users, choices, key = UNITS[kind]
    with users_instrument() as inst:
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert unit_in_force(kind, scpi) == users
            bus = BusWatch(inst, 2)
            for attempt, unit in enumerate(choices):
                before = bus.count()
                restart_cards(inst)
                wait_until(lambda: [f for f in bus.frames(before) if sync_command(f)], 20, poll=0.005,
                           what="card 2 synced again")
                asked = bus.mark()
                set_unit(kind, client, web, scpi, unit)
                answered = bus.mark()
                wait_measuring(web)
                at_ask = wait_until(lambda: bus.index_of_mark(asked), 10, what="the first mark on the bus")
                at_answer = wait_until(lambda: bus.index_of_mark(answered), 10, what="the second mark on the bus")
                meanwhile = [f for f in bus.frames(at_ask + 1) if sync_command(f) and f[0] < at_answer]
                if meanwhile:
                    break
            else:
                pytest.fail("the set was never asked while card 2 was synced (%d tries)" % len(choices))
            # The sync is over and the probes are ready again.
            assert unit_in_force(kind, scpi) == unit, "the unit set while card 2 was synced"
            for reply in polls(web):
                shown = reply["fluxUnits"] if kind == "flux" else "FCK".index(reply["tempUnits"])
                assert shown == unit, reply
            # The save timer writes it into every channel file.
            wait_until(lambda: all((settings(inst, "ch%d" % s) or {}).get(key) == str(unit) for s in SLOTS), 30,
                       what="the unit set in every channel file")
        scpi.close()
        stop_tvl(inst)
        for slot in SLOTS:
            assert settings(inst, "ch%d" % slot)[key] == str(unit), slot
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
        assert unit_in_force(kind, scpi) == unit, "after a restart"
        scpi.close()


# -- a unit set while a restore takes the profile's files in turn

# Channel 2's profile file holds 50 settings no channel knows between its
# units and its zero mode: reading it takes a second longer, a second in
# which channel 2 shows the profile's units and the user's zero mode.
PRELUDE = "unknown: 0\n" * 50


def slow_profile_file(inst, name):
    path = inst.file("/var/lib/tarvel/profiles/%d/%s" % (PROFILE, name))
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("zeromode:", PRELUDE + "zeromode:"))


def test_a_unit_set_while_a_restore_reads_the_profile_is_one_unit_everywhere():
    """*RCL 2 (the profile in tesla, the user in oersted).  Once channel 2
    shows the profile's tesla and still the user's zero mode, its reading of
    the profile is under way: ampere per metre is set then.  The set waits
    for the restore's end and is made on the profile's settings, so it is
    the later change: every channel, :UNIT:FLUX?, every file after the save
    timer and after the stop, and a restart all say AM.  Units and files
    only: mendra's probes are ready at once."""
    with users_instrument(probes_ready_after=0) as inst:
        slow_profile_file(inst, "ch2")
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            scpi.write("*CLS")
            scpi.write("*RCL %d" % PROFILE)
            scpi.write("*OPC?")
            users_zero_mode = 4
            reply = web.poll_until(lambda r: r["fluxUnits"] == 1 or r["zeroMode"] != users_zero_mode,
                                   "pollChannel", 30, "channel 2 taking the profile", channel=2)
            assert reply["zeroMode"] == users_zero_mode, "the test missed channel 2's reading: %r" % reply
            assert web.ask("setFluxUnits", units=3) == {"success": True}
            after = web.ask("pollChannel", channel=2)
            assert after["zeroMode"] != users_zero_mode, "the set was answered before the restore ended: %r" % after
            assert scpi.read() == "1"   # the restore has ended
            assert scpi.query(":SYST:ERR?") == '0,"No error"'
            assert [r["fluxUnits"] for r in polls(web)] == [3, 3, 3]
            assert scpi.query(":UNIT:FLUX?") == "AM"
            wait_until(lambda: all((settings(inst, "ch%d" % s) or {}).get("fluxunits") == "3" for s in SLOTS), 30,
                       what="AM in every channel file")
        scpi.close()
        stop_tvl(inst)
        assert [settings(inst, "ch%d" % s)["fluxunits"] for s in SLOTS] == ["3"] * 3
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert [r["fluxUnits"] for r in polls(web)] == [3, 3, 3]


# -- a range asked for before the cards have answered


ASKED_RANGES = {1: 1, 2: 2, 3: 0}   # the user's files: 2, 1, 2


def test_a_range_asked_for_before_the_cards_answer_is_taken_or_refused():
    """mendra held (SIGSTOP) before tvl4700 starts: no card answers.  Each
    channel is asked for a fixed range over JSON.  A range acknowledged is
    the one in force once the cards answer (SIGCONT) and their probes are
    ready, in the files after the stop and after a restart; a range refused
    changes nothing.  Range 3, which nobody asked for, is nowhere."""
    with users_instrument(probes_ready_after=PROBE_READY_AFTER) as inst:
        mendra = inst.procs["mendra"].proc
        mendra.send_signal(signal.SIGSTOP)
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            taken = {slot: web.ask("setRange", channel=slot, range=r)["success"] for slot, r in ASKED_RANGES.items()}
            users = {slot: USERS_CHANNELS["ch%d" % slot]["range"] for slot in SLOTS}
            expected = {slot: ASKED_RANGES[slot] if taken[slot] else users[slot] for slot in SLOTS}
            mendra.send_signal(signal.SIGCONT)
            wait_measuring(web)
            for slot, reply in zip(SLOTS, polls(web)):
                assert (reply["range"], reply["autorange"]) == (expected[slot], False), (slot, taken, reply)
        stop_tvl(inst)
        for slot in SLOTS:
            found = settings(inst, "ch%d" % slot)
            assert (found["range"], found["autorange"]) == (str(expected[slot]), "0"), (slot, found)
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert [(r["range"], r["autorange"]) for r in polls(web)] == [(expected[s], False) for s in SLOTS]


# -- a stop while a restore that will fail has replaced some files

# The script puts the profile's files in place (or damages the files),
# says so, and fails 2 s later.
FAILING_SCRIPTS = {
    "profile-half-moved": (
        'for f in bp ch1 ch2 ch3; do cp "profiles/$1/$f" "$f.restore"; done\n'
        "mv bp.restore bp; mv ch1.restore ch1; mv ch2.restore ch2\n"),
    "files-damaged": ": > bp; printf 'garbage\\n' > ch2; rm -f ch3\n",
}


def check_users_files(inst, when):
    for name, values in USERS_CHANNELS.items():
        found = settings(inst, name)
        assert found == channel_values(values), (when, name, found)
    assert (settings(inst, "bp") or {}).get("lcdlevel") == "4", when


@pytest.mark.parametrize("stop", ["SIGTERM", "SIGKILL"])
@pytest.mark.parametrize("script", sorted(FAILING_SCRIPTS))
def test_a_stop_during_a_failing_restore_leaves_the_users_settings(script, stop):
    """*RCL 2 runs a script that replaces some files and fails 2 s later;
    tvl4700 is stopped once the files are replaced, while the script still
    runs.  SIGTERM ends it within its bound, with the user's files in place.
    Once the script has ended (failed, or ended with tvl4700), and tvl4700
    has started again, the files hold the user's settings, no copy of the
    script's is left, and the user's settings (oersted) are in force.
    Files, modes, ranges and units only: mendra's probes are ready at once."""
    with users_instrument(probes_ready_after=0) as inst:
        replace_restore_script(inst, "echo $$ > script.pid\n" + FAILING_SCRIPTS[script]
                               + "touch replaced\nsleep 2\ntouch failed\nexit 1\n")
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
        scpi.write("*RCL %d" % PROFILE)
        wait_until(lambda: os.path.exists(data_path(inst, "replaced")), 30, poll=0.01, what="the files replaced")
        with open(data_path(inst, "script.pid")) as f:
            script_pid = int(f.read())
        tvl = inst.tvl()
        if stop == "SIGTERM":
            stop_tvl(inst)
        else:
            tvl.proc.send_signal(signal.SIGKILL)
            tvl.proc.wait()
            tvl.stop()
        assert not os.path.exists(data_path(inst, "failed")), "tvl4700 stopped after the script had failed"
        scpi.close()
        wait_until(lambda: not process_running(script_pid), 30, what="the restore script's end")
        os.remove(data_path(inst, "script.pid"))
        if stop == "SIGTERM":
            check_users_files(inst, "after the stop")
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert scpi.query(":UNIT:FLUX?") == "OERSTED"
            replies = polls(web)
        check_users_files(inst, "after a start")
        assert leftovers(inst) == []
        for name, reply in zip(("ch1", "ch2", "ch3"), replies):
            want = USERS_CHANNELS[name]
            assert (reply["mode"], reply["range"], reply["autorange"], reply["fluxUnits"]) == \
                (want["mode"], want["range"], False, 2), (name, reply)
        scpi.close()


# -- a restore while a card comes back

COPY_PROFILE = 'for f in bp ch1 ch2 ch3; do cp "profiles/$1/$f" "$f.restore" && mv "$f.restore" "$f" || exit 1; done\n'


def answered_at_once(scpi):
    """A reply already waiting (the instrument held: nothing new comes)."""
    timeout = scpi.timeout
    scpi.timeout = 200
    try:
        return scpi.read()
    except pyvisa.errors.VisaIOError:
        return None
    finally:
        scpi.timeout = timeout


def test_a_restore_while_a_card_comes_back_puts_the_profile_in_force_whole():
    """Channel 2: the user's AC on range 1, the profile's DC on range 2.
    *RCL 2 runs a script that waits for the test; mendra is killed
    meanwhile, then the script puts the profile in place.  Once the restore
    sends its first command to card 2, tvl4700 is held (SIGSTOP) while
    mendra starts again and card 2 reports its probe, then let go: the card
    comes back while the restore takes the profile.  *RCL succeeds, and
    every channel runs the profile's mode and range once the probes are
    ready, as do the files, after the stop and after a restart."""
    with users_instrument() as inst:
        replace_restore_script(inst, "touch running\nwhile [ ! -e go ]; do sleep 0.02; done\nrm -f go running\n"
                               + COPY_PROFILE)
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            bus = BusWatch(inst, 2)
            scpi.write("*CLS")
            scpi.write("*RCL %d" % PROFILE)
            scpi.write("*OPC?")
            wait_until(lambda: os.path.exists(data_path(inst, "running")), 30, poll=0.01, what="the script")
            kill(inst.procs[inst.cards])
            before = bus.count()
            open(data_path(inst, "go"), "w").close()
            wait_until(lambda: [f for f in bus.frames(before) if sync_command(f)], 30, poll=0.005,
                       what="the restore's first command to card 2")
            tvl = inst.tvl().proc
            tvl.send_signal(signal.SIGSTOP)
            try:
                start_cards(inst)
                wait_until(lambda: [f for f in bus.frames(before, ("probe",)) if f[3][:1] == [1]], 30,
                           what="card 2 reporting its probe")
                assert answered_at_once(scpi) is None, "the restore had ended before the card came back"
                assert not [f for f in bus.frames(before, ("probe",)) if f[3][:1] == [2]], \
                    "card 2's probe was ready before tvl4700 was let go"
            finally:
                tvl.send_signal(signal.SIGCONT)
            assert scpi.read() == "1"
            assert scpi.query(":SYST:ERR?") == '0,"No error"'
            wait_measuring(web)
            profile = {slot: PROFILE_CHANNELS["ch%d" % slot] for slot in SLOTS}
            for slot, reply in zip(SLOTS, polls(web)):
                want = profile[slot]
                assert (reply["mode"], reply["range"], reply["autorange"]) == (want["mode"], want["range"], False), \
                    (slot, reply)
                assert scpi.query(":SENS%d:FLUX:RANG?" % slot) == "%s,%d,OFF" % (("DC", "AC")[want["mode"]],
                                                                                  want["range"])

            def files_hold_the_profile():
                return all({k: (settings(inst, "ch%d" % s) or {}).get(k) for k in ("mode", "range", "autorange")}
                           == {k: str(profile[s][k]) for k in ("mode", "range", "autorange")} for s in SLOTS)
            wait_until(files_hold_the_profile, 30, what="the profile's modes and ranges in the files")
        scpi.close()
        stop_tvl(inst)
        assert files_hold_the_profile()
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert [(r["mode"], r["range"], r["autorange"]) for r in polls(web)] == \
                [(profile[s]["mode"], profile[s]["range"], False) for s in SLOTS]


# -- autorange switched off, then a card's return


def test_autorange_switched_off_keeps_its_range_through_a_cards_return():
    """Channel 3 fixed on range 3, then autorange, which steps down to range
    0 on mendra's small field; autorange off keeps range 0.  mendra killed
    and started again: the card is synced on range 0 (not range 3, the one
    last asked for), and the file and a restart say so."""
    with users_instrument() as inst:
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)
        scpi.write(":SENS3:FLUX:RANG 3")
        poll(scpi, ":SENS3:FLUX:RANG?", lambda reply: reply == "DC,3,OFF", 30, "channel 3 on range 3")
        scpi.write(":SENS3:FLUX:RANG:AUTO 1")
        poll(scpi, ":SENS3:FLUX:RANG?", lambda reply: reply == "DC,0,ON", 60, "autorange down to range 0")
        scpi.write(":SENS3:FLUX:RANG:AUTO 0")
        assert scpi.query(":SENS3:FLUX:RANG?") == "DC,0,OFF"
        with JsonClient(inst.json_port()) as web:
            restart_cards(inst)
            wait_measuring(web)
            # The first readings after the return may be of a range the card
            # was on during its sync (range 1, once, on a loaded machine);
            # range 0 is the one the channel keeps.
            wait_until(lambda: (polls(web)[2]["range"], polls(web)[2]["autorange"]) == (0, False), 30,
                       what="channel 3 on range 0 without autorange")
            wait_until(lambda: settings(inst, "ch3")["range"] == "0", 30, what="range 0 in the file")
        assert settings(inst, "ch3")["autorange"] == "0"
        scpi.close()
        stop_tvl(inst)
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            assert (polls(web)[2]["range"], polls(web)[2]["autorange"]) == (0, False)


# -- a kill during the flush before a profile save


@pytest.mark.parametrize("written", [1, 2])
def test_a_kill_during_the_flush_before_a_profile_save_leaves_one_unit(written):
    """Tesla set while the files say oersted, then *SAV 3, whose flush writes
    the channel files one after the other, and tvl4700 killed between two of
    them: the first `written` files say tesla, the others oersted (the files
    are written so here, as the kill leaves them: a kill timed by the test
    would hit the moment only now and then).  Started again, it runs one flux
    unit on every channel, and after the stop every file says it.  Units and
    files only: mendra's probes are ready at once."""
    with users_instrument(probes_ready_after=0) as inst:
        for slot in SLOTS:
            values = dict(USERS_CHANNELS["ch%d" % slot])
            if slot <= written:
                values["fluxunits"] = FLUX_UNITS.index("TESLA")
            with open(data_path(inst, "ch%d" % slot), "w") as f:
                f.write(channel_file(**values))

        def units_on_disk():
            return {(settings(inst, "ch%d" % s) or {}).get("fluxunits") for s in SLOTS}
        assert len(units_on_disk()) == 2
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)
        with JsonClient(inst.json_port()) as web:
            units = {r["fluxUnits"] for r in polls(web)}
        assert len(units) == 1 and FLUX_UNITS[units.pop()] == scpi.query(":UNIT:FLUX?"), units
        in_force = scpi.query(":UNIT:FLUX?")
        scpi.close()
        stop_tvl(inst)
        assert units_on_disk() == {str(FLUX_UNITS.index(in_force))}


# -- a refused range


@pytest.mark.parametrize("client, request_text", [
    ("scpi", ":SENS1:FLUX:RANG 0"),
    ("scpi", ":SENS1:FLUX:DC:RANG 0"),
    ("json", "setRange"),
])
def test_a_refused_range_queues_error_11_once(client, request_text):
    """Channel 1 on range 2 (3 kG) with a relative offset of 2000 G: range 0
    (30 G) does not fit the offset and is refused, with one error 11 in the
    queue."""
    with Instrument() as inst:
        inst.wait_ready()
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)
        scpi.write(":SENS1:FLUX:RANG 2")
        poll(scpi, ":SENS1:FLUX:RANG?", lambda reply: reply == "DC,2,OFF", 30, "channel 1 on range 2")
        scpi.write(":CALC1:REL:OFFS 2000")
        scpi.write(":CALC1:REL:STAT ON")
        assert scpi.query(":CALC1:REL:OFFS?").startswith("2000.")
        assert scpi.query(":CALC1:REL:STAT?") == "1"
        # Done before the request: a JSON request is served beside the SCPI
        # session, and a *CLS still on its way would clear its error.
        scpi.write("*CLS")
        assert scpi.query("*OPC?") == "1"
        if client == "scpi":
            scpi.write(request_text)
        else:
            with JsonClient(inst.json_port()) as web:
                assert web.ask(request_text, channel=1, range=0) == {"success": False}
        assert scpi.query("*OPC?") == "1"
        errors = [scpi.query(":SYST:ERR?")]
        while errors[-1] != '0,"No error"':
            errors.append(scpi.query(":SYST:ERR?"))
        assert [e for e in errors if e.startswith("11,")] == [errors[0]] and len(errors) == 2, errors
        scpi.close()


# -- tvl4700 started while no card answers (found by the state machine)

# Files whose settings the channels keep without a card: the hold display
# with its maximum hold, zero mode DC only, a fixed range, tesla.
HOST_SETTINGS = dict(range=1, autorange=0, holdactive=1, maxhold=1, zeromode=1, fluxunits=1)


def cardless_instrument():
    return users_instrument(probes_ready_after=PROBE_READY_AFTER)


def start_without_cards(inst):
    """mendra held (SIGSTOP) before tvl4700 starts: no card answers, and the
    start-up learns the single-channel model."""
    mendra = inst.procs["mendra"].proc
    mendra.send_signal(signal.SIGSTOP)
    for slot in SLOTS:
        with open(data_path(inst, "ch%d" % slot), "w") as f:
            f.write(channel_file(**HOST_SETTINGS))
    start_tvl(inst)
    return mendra


def shows_the_files_settings(reply):
    return (not reply["autorange"], reply["holdActive"], reply.get("maxHoldEnabled"), reply["zeroMode"],
            reply["fluxUnits"]) == (True, True, True, 1, 1)


def test_a_start_without_the_cards_shows_the_files_settings():
    """The channels hold their files' settings from the start: the hold
    display, the zero mode, autorange off and the unit show while no card
    has answered, and stay once the cards answer."""
    with cardless_instrument() as inst:
        mendra = start_without_cards(inst)
        with JsonClient(inst.json_port()) as web:
            try:
                web.poll_until(lambda r: all(shows_the_files_settings(p) for p in polls(web)), "pollChannel", 10,
                               "the files' settings without the cards", channel=2)
            finally:
                mendra.send_signal(signal.SIGCONT)
            wait_measuring(web)
            for slot, reply in zip(SLOTS, polls(web)):
                assert shows_the_files_settings(reply) and reply["range"] == 1, (slot, reply)


def test_a_change_made_while_no_card_answers_is_written_by_the_save_timer():
    """A unit and a zero mode set while no card has answered since the start
    are in the files once the save timer has ticked (10 s), so that a kill
    -9 then loses neither: started again with the cards, the instrument runs
    them."""
    with cardless_instrument() as inst:
        mendra = start_without_cards(inst)
        try:
            with JsonClient(inst.json_port()) as web:
                assert web.ask("setFluxUnits", units=3) == {"success": True}
                assert web.ask("setZeroMode", channel=2, mode=0) == {"success": True}

                def written():
                    files = [settings(inst, "ch%d" % s) or {} for s in SLOTS]
                    return all(f.get("fluxunits") == "3" for f in files) and files[1].get("zeromode") == "0"
                wait_until(written, 15, what="the changes in the files after the save timer's tick")
        finally:
            mendra.send_signal(signal.SIGCONT)
        kill(inst.tvl())
        start_tvl(inst)
        with JsonClient(inst.json_port()) as web:
            wait_measuring(web)
            replies = polls(web)
        assert [r["fluxUnits"] for r in replies] == [3, 3, 3] and replies[1]["zeroMode"] == 0, replies


# -- a restore and the classifier limits (found by the state machine)


@pytest.mark.parametrize("users, profiles", [((16, 4), (3, 1)), ((3, 1), (16, 8))], ids=["lower", "higher"])
def test_a_restore_puts_both_classifier_limits_in_force(users, profiles):
    """Channel 1's limits (upper, lower, gauss) from the user's file, then
    *RCL 2 whose channel 1 file has other limits, both below the user's
    lower one or both above the user's upper one.  Whatever the order the
    limits are taken in, both of the profile's are in force and in the
    file, and stay after a restart.  Limits and files only: mendra's probes
    are ready at once."""
    with users_instrument(probes_ready_after=0) as inst:
        for name, (upper, lower) in (("ch1", users), ("profiles/%d/ch1" % PROFILE, profiles)):
            values = dict(USERS_CHANNELS["ch1"] if name == "ch1" else PROFILE_CHANNELS["ch1"])
            with open(data_path(inst, name), "w") as f:
                f.write(channel_file(**dict(values, clupperthresh=upper, cllowerthresh=lower)))
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)

        def limits():
            scale = UNIT_SCALE[FLUX_UNITS.index(scpi.query(":UNIT:FLUX?"))]
            return tuple(round(float(scpi.query(":CALC1:LIM:%s?" % which)) / scale, 2) for which in ("UPP", "LOW"))
        assert limits() == users
        scpi.write("*RCL %d" % PROFILE)
        assert scpi.query("*OPC?") == "1"
        assert scpi.query(":SYST:ERR?") == '0,"No error"'
        assert limits() == profiles
        scpi.close()
        stop_tvl(inst)
        found = settings(inst, "ch1")
        assert (float(found["clupperthresh"]), float(found["cllowerthresh"])) == profiles
        start_tvl(inst)
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)
        assert limits() == profiles
        scpi.close()


# -- a user's limit while a record is applied, from a second client

# Channel 2's file (gauss, range 1: limits up to 330 G), the operation a
# client asks for on the TCP port and the record it applies (profile 2's
# channel 2 file for *RCL 2, the file edited to it for option 7), the limit
# another client sets meanwhile over RS-232 or GPIB, the limits (upper,
# lower) it must end with, the limit judged on the record's values, and the
# moments the limit is set at (LIMIT_LANDINGS).
LIMIT_CASES = {
    # The profile in AC: its lower limit 2 set to 0.
    "lower-limit": (dict(mode=0, clupperthresh=30, cllowerthresh=-10), "*RCL %d" % PROFILE,
                    dict(mode=1, clupperthresh=20, cllowerthresh=2), "serial", ":CALC2:LIM:LOW 0", (20, 0),
                    ("script", "card 2")),
    # The lower limit set to the value in force before the record's.
    "value-in-force": (dict(mode=0, clupperthresh=30, cllowerthresh=0), ":DIAG2:OPT 7",
                       dict(mode=0, clupperthresh=20, cllowerthresh=2), "gpib", ":CALC2:LIM:LOW 0", (20, 0),
                       ("card 2",)),
    # An upper limit below the record's lower limit, not below the one in
    # force before: dropped.
    "across-the-record": (dict(mode=0, clupperthresh=30, cllowerthresh=0), "*RCL %d" % PROFILE,
                          dict(mode=0, clupperthresh=20, cllowerthresh=10), "gpib", ":CALC2:LIM:UPP 5", (20, 10),
                          ("records", "card 2")),
}
# When the limit is set, each a moment the operation is under way:
#   script   while the restore's script runs (it waits for the test);
#   records  once the profile's files are the records (the journal gone),
#            as the records are applied, channel 1's first;
#   card 2   at channel 2's application: the command to card 2 that follows
#            its mode, sent once the card has reported the mode.
LIMIT_LANDINGS = [(case, landing) for case in sorted(LIMIT_CASES) for landing in LIMIT_CASES[case][6]]
WAITING_RESTORE = "touch running\nwhile [ ! -e go ]; do sleep 0.02; done\nrm -f go running\n" + COPY_PROFILE


def limits_in_force(lines):
    return tuple(float(lines.ask(":CALC2:LIM:%s?" % which)) for which in ("UPP", "LOW"))


def after_card_2s_mode(bus, start):
    """A command to card 2 after its mode, since the frame numbered start."""
    commands = [f for f in bus.frames(start) if f[1] == "command"]
    modes = [i for i, f in enumerate(commands) if f[2] & 0x1F == SET_MODE]
    return bool(modes) and len(commands) > modes[0] + 1


@pytest.mark.parametrize("case, landing", LIMIT_LANDINGS,
                         ids=["%s-at-%s" % (case, landing.replace(" ", "-")) for case, landing in LIMIT_LANDINGS])
def test_a_limit_set_while_a_record_is_applied_is_judged_on_the_record(case, landing):
    """A client on the TCP port restores profile 2, or asks for option 7 on
    channel 2, and a client on RS-232 or GPIB sets one of channel 2's
    classifier limits while the record is applied, before the operation has
    answered.  The limit waits for the record and is judged on its values:
    what is in force, channel 2's file after the stop and what a restart
    brings are the same pair, the expected one."""
    before, operation, record, transport, change, expected, _ = LIMIT_CASES[case]
    inst = Instrument(tvl=False, probes_ready_after=0, serial=transport == "serial", gpib=transport == "gpib")
    ch2 = dict(range=1, autorange=0)
    write(data_path(inst, "ch2"), channel_file(**dict(ch2, **before)))
    record_file = channel_file(**dict(ch2, **record))
    for name, text in (("bp", "lcdlevel: 5\n"), ("ch1", channel_file()), ("ch2", record_file),
                       ("ch3", channel_file())):
        write(data_path(inst, "profiles/%d/%s" % (PROFILE, name)), text)
    if landing == "script":
        replace_restore_script(inst, WAITING_RESTORE)
    with inst:
        start_tvl(inst)
        inst.wait_probes_ready(slots=(2,))
        with RawLines(inst.scpi_port()) as scpi:
            user = open_transport(inst, transport)
            try:
                assert scpi.ask("*CLS;*OPC?") == "1"
                assert limits_in_force(scpi) == (before["clupperthresh"], before["cllowerthresh"])
                if operation.startswith(":DIAG"):
                    write(data_path(inst, "ch2"), record_file)
                if landing == "card 2":
                    bus = BusWatch(inst, 2)
                    start = bus.count()
                scpi.send(operation + ";*OPC?")
                if landing == "script":
                    wait_until(lambda: os.path.exists(data_path(inst, "running")), 30, poll=0.01, what="the script")
                elif landing == "records":
                    wait_until(lambda: read_bytes(inst, "ch2") == record_file.encode()
                               and not os.path.exists(data_path(inst, "restore.journal")), 30, poll=0.002,
                               what="the profile's files the records")
                else:
                    wait_until(lambda: after_card_2s_mode(bus, start), 30, poll=0.002,
                               what="channel 2's application after card 2's mode")
                applying = not scpi.pending()
                user.write(change + ";*OPC?")
                if landing == "script":
                    open(data_path(inst, "go"), "w").close()
                assert applying, "%s had answered before the limit was set" % operation
                assert scpi.read() == "1"
                assert read_late(user, 30) == "1"
                in_force = limits_in_force(scpi)
                assert scpi.ask(":SYST:ERR?") == '0,"No error"'
            finally:
                user.close()
        stop_tvl(inst)
        found = settings(inst, "ch2")
        in_file = (float(found["clupperthresh"]), float(found["cllowerthresh"]))
        start_tvl(inst)
        inst.wait_probes_ready(slots=(2,))
        with RawLines(inst.scpi_port()) as scpi:
            after_restart = limits_in_force(scpi)
    assert (in_force, in_file, after_restart) == (expected,) * 3, \
        "in force %r, in the file %r, after a restart %r; %r expected" % (in_force, in_file, after_restart, expected)
