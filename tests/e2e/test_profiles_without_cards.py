"""Profiles saved and restored while the cards are missing.

A channel reads its settings file only when its card first reports ready;
until then its model holds defaults, which no save may write over the
user's file.  With tvl4700 started without the cards: *SAV makes a profile
of the user's files as they are and leaves them alone; a refused *RCL leaves
every file as it was; *RCL and *RST put the profile's files in place byte
for byte, and neither the stop nor the save timer writes over them (a change
made after the restore goes into them, line for line, and nothing else).
When the cards come (tvl4700 started again with them, or still running),
each channel reads its file: the settings are the user's, or the
profile's.

The user's files and a profile are made once with the cards present; each
case starts from copies of them in a sandbox of its own."""
import os
import re
import signal

import pytest

from instrument import Instrument, channel_file, wait_until
from jsonclient import JsonClient
from scpiclient import open_session, poll, probes_ready

SLOTS = (1, 2, 3)
CHANNEL_FILES = ("ch1", "ch2", "ch3")
SAVED = 4   # the profile saved with the cards present
# The settings as :SENS#:FLUX:RANG? gives them (a channel on autorange on
# whichever range suits the noise).  The user's: channel 1 in AC, channel 3
# on fixed range 1; the profile's: channel 2 in AC, channel 3 on range 2.
USERS = ("AC,*,ON", "DC,*,ON", "DC,1,OFF")
PROFILES = ("DC,*,ON", "AC,*,ON", "DC,2,OFF")
# A factory profile written by hand: short files, unlike those the program
# writes, so that a file the program wrote over it would show.
# (A mode goes to the card with the frequency range that follows it.)
FACTORY = {
    "bp": "lcdlevel: 5\n",
    "ch1": "mode: 1\nfreqrange: 0\nautorange: 1\nfluxunits: 0\n",
    "ch2": "mode: 0\nfreqrange: 0\nrange: 0\nautorange: 0\nfluxunits: 0\n",
    "ch3": "fluxunits: 0\nmode: 1\nfreqrange: 0\nrange: 2\nautorange: 0\n",
}
FACTORYS = ("AC,*,ON", "DC,0,OFF", "AC,2,OFF")
DEFAULTS = ("DC,*,ON",) * 3
NO_ERROR = '0,"No error"'
# The cards' probes are ready at once (probes_ready_after=0, also when the
# cards come later): the cases are about the settings the files give, not
# the time a probe takes.


def matches(expected, text):
    return re.fullmatch(re.escape(expected).replace(r"\*", r"\d"), text) is not None


def set_and_wait(scpi, commands, expected):
    for command in commands:
        scpi.write(command)
    for slot, want in zip(SLOTS, expected):
        poll(scpi, ":SENS%d:FLUX:RANG?" % slot, lambda reply: matches(want, reply), 30,
             "channel %d at %s" % (slot, want))


def read_files(sandbox_file, names):
    """The files' bytes by name (None for a missing one)."""
    found = {}
    for name in names:
        path = sandbox_file("/var/lib/tarvel/" + name)
        found[name] = open(path, "rb").read() if os.path.exists(path) else None
    return found


@pytest.fixture(scope="module")
def users_files():
    """The user's settings files and profile SAVED, made with the cards
    present: {"ch1": bytes, ..., "profiles/4/ch1": bytes, ...}."""
    with Instrument(probes_ready_after=0) as inst:
        inst.wait_ready()
        scpi = open_session(inst.scpi_port())
        probes_ready(scpi)
        set_and_wait(scpi, [":SENS2:FLUX:AC", ":SENS3:FLUX:DC:RANG 2"], PROFILES)
        scpi.write("*SAV %d" % SAVED)
        assert scpi.query("*OPC?") == "1"
        set_and_wait(scpi, [":SENS1:FLUX:AC", ":SENS2:FLUX:DC", ":SENS3:FLUX:DC:RANG 1"], USERS)
        assert scpi.query(":SYST:ERR?") == NO_ERROR   # probes_ready cleared the queue
        scpi.close()
        # The stop writes the files.
        tvl = inst.tvl().proc
        tvl.send_signal(signal.SIGTERM)
        assert tvl.wait(10) == 0
        names = ["bp"] + list(CHANNEL_FILES)
        files = read_files(inst.file, names + ["profiles/%d/%s" % (SAVED, name) for name in names])
    assert b"mode: 1\n" in files["ch1"] and b"range: 1\nautorange: 0\n" in files["ch3"]
    assert b"mode: 1\n" in files["profiles/%d/ch2" % SAVED]
    assert b"range: 2\nautorange: 0\n" in files["profiles/%d/ch3" % SAVED]
    return files


class WithoutCards:
    """A sandbox holding the user's files (and profile SAVED), tvl4700
    started in it without the cards."""

    def __init__(self, files, factory=None):
        self.inst = Instrument(mendra=False, tvl=False, probes_ready_after=0)
        extra = {"profiles/0/" + name: text.encode() for name, text in (factory or {}).items()}
        for name, data in list(files.items()) + list(extra.items()):
            path = self.inst.file("/var/lib/tarvel/" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def __enter__(self):
        self.inst.__enter__()
        self.inst.start_program("tvl4700", ["-can", self.inst.bus, "-skipBootload"])
        self.inst.wait_ready()
        return self.inst

    def __exit__(self, *exc):
        self.inst.stop()


def channel_files(inst):
    return read_files(inst.file, CHANNEL_FILES)


def profile_files(files, number):
    return {name: files.get("profiles/%d/%s" % (number, name)) for name in CHANNEL_FILES}


def command(inst, text):
    """Sends a profile command; returns the error queue's entries after it
    (up to "No error").  The power-on entry is cleared first."""
    scpi = open_session(inst.scpi_port())
    scpi.write("*CLS")
    scpi.write(text)
    assert scpi.query("*OPC?") == "1"
    errors = [scpi.query(":SYST:ERR?")]
    while errors[-1] != NO_ERROR:
        errors.append(scpi.query(":SYST:ERR?"))
    scpi.close()
    return errors


def set_tesla(inst):
    scpi = open_session(inst.scpi_port())
    scpi.write(":UNIT:FLUX TESL")
    assert scpi.query("*OPC?") == "1"
    assert scpi.query(":UNIT:FLUX?") == "TESLA"
    scpi.close()


def stop_tvl(inst):
    tvl = inst.tvl()
    tvl.proc.send_signal(signal.SIGTERM)
    assert tvl.proc.wait(10) == 0, tvl.output()[-2000:]


def range_text(reply):
    """pollChannel's mode, range and autorange as :SENS#:FLUX:RANG? gives them."""
    return "%s,%d,%s" % ("AC" if reply["mode"] == 1 else "DC", reply["range"],
                         "ON" if reply["autorange"] else "OFF")


def settings_after_restart(inst):
    """The cards come, tvl4700 started again: each channel's settings and
    the flux unit, once the probes are ready."""
    inst.start_cards()
    inst.restart_tvl()
    inst.wait_ready()
    scpi = open_session(inst.scpi_port())
    probes_ready(scpi)
    found = tuple(scpi.query(":SENS%d:FLUX:RANG?" % slot) for slot in SLOTS), scpi.query(":UNIT:FLUX?")
    scpi.close()
    return found


def settings_while_running(inst):
    """The cards come while tvl4700 runs, once its start-up watch has given
    up on them (cards that speak again then are greeted at once): each
    channel's settings and flux unit once the probes are ready and read (on
    the JSON port: started without the cards, tvl4700 serves SCPI as the
    single-channel model)."""
    with JsonClient(inst.json_port()) as web:
        for slot in SLOTS:
            web.poll_until(lambda r: r["probeState"] == 0, "pollChannel", 60,
                           "the start-up watch giving up on slot %d" % slot, channel=slot)
        inst.start_cards()
        replies = [web.poll_until(lambda r: r["probeState"] == 2 and r["valid"], "pollChannel", 60,
                                  "the probe of slot %d ready" % slot, channel=slot) for slot in SLOTS]
    units = {r["fluxUnits"] for r in replies}
    assert len(units) == 1, replies
    return tuple(range_text(r) for r in replies), {0: "GAUSS", 1: "TESLA"}[units.pop()]


def check_settings(found, expected, unit):
    ranges, found_unit = found
    assert all(matches(want, text) for want, text in zip(expected, ranges)), (ranges, expected)
    assert found_unit == unit


# -- the cases


@pytest.mark.parametrize("text, error", [
    ("*SAV 5", NO_ERROR),
    ("*RCL 7", '-250,"Mass storage error; profile 7 not restored'),
], ids=["save", "refused-recall"])
def test_a_save_or_a_refused_restore_without_the_cards_leaves_the_users_files(users_files, text, error):
    """*SAV makes a profile of the files as they are; *RCL of a profile never
    saved is refused.  Neither writes the files, nor does the stop after
    them, and the cards find the user's settings."""
    number = int(text.split()[1])
    saved = text.startswith("*SAV")
    names = ["bp"] + list(CHANNEL_FILES)
    with WithoutCards(users_files) as inst:
        before = read_files(inst.file, names)
        assert before == {name: users_files[name] for name in names}
        errors = command(inst, text)
        assert errors[0].startswith(error) and len(errors) == (1 if saved else 2), errors
        assert read_files(inst.file, names) == before
        profile = read_files(inst.file, ["profiles/%d/%s" % (number, name) for name in names])
        assert list(profile.values()) == (list(before.values()) if saved else [None] * len(names))
        stop_tvl(inst)
        assert read_files(inst.file, names) == before
        check_settings(settings_after_restart(inst), USERS, "GAUSS")


def restored_files(users_files, restore, factory):
    """The channel files a restore puts in place (None: removed)."""
    if restore != "*RST":
        return profile_files(users_files, SAVED)
    return {name: FACTORY[name].encode() if factory else None for name in CHANNEL_FILES}


@pytest.mark.parametrize("restore, factory, expected", [
    ("*RCL %d" % SAVED, None, PROFILES),
    ("*RST", FACTORY, FACTORYS),
    ("*RST", None, DEFAULTS),
], ids=["recall", "reset", "reset-without-factory-profile"])
def test_a_restore_without_the_cards_puts_the_profile_in_place_to_be_read_when_they_come(
        users_files, restore, factory, expected):
    """Tesla chosen before the restore does not outlive it: the profile's
    settings are restored as saved (without a factory profile, the files are
    removed and the defaults hold)."""
    with WithoutCards(users_files, factory) as inst:
        set_tesla(inst)
        assert command(inst, restore) == [NO_ERROR]
        profile = restored_files(users_files, restore, factory)
        assert channel_files(inst) == profile
        stop_tvl(inst)
        assert channel_files(inst) == profile
        check_settings(settings_after_restart(inst), expected, "GAUSS")


@pytest.mark.parametrize("restore, factory, expected", [
    ("*RCL %d" % SAVED, None, PROFILES),
    ("*RST", FACTORY, FACTORYS),
], ids=["recall", "reset"])
def test_a_change_after_a_restore_without_the_cards_goes_into_the_profiles_files(
        users_files, restore, factory, expected):
    """Tesla chosen after the restore: the save timer writes it into each
    channel file the restore put in place, in place of the file's own value,
    and keeps every other value the profile has (the file whole, in the
    program's layout).  The cards then come while tvl4700 runs."""
    with WithoutCards(users_files, factory) as inst:
        assert command(inst, restore) == [NO_ERROR]
        profile = restored_files(users_files, restore, factory)
        assert channel_files(inst) == profile
        set_tesla(inst)

        def values(data):
            return dict(re.findall(rb"^(\w+): (.*)$", data or b"", re.M))
        wanted = {name: {**values(data), b"fluxunits": b"1"} for name, data in profile.items()}

        def tesla_written():
            return all(dict((k, v) for k, v in values(data).items() if k in wanted[name]) == wanted[name]
                       for name, data in channel_files(inst).items())
        wait_until(tesla_written, 60, what="tesla in the channel files")
        check_settings(settings_while_running(inst), expected, "TESLA")


def test_a_restore_that_fails_while_the_cards_come_leaves_the_users_files_and_settings():
    """The user's files: channel 2 in AC on fixed range 2, the others in DC
    on fixed range 1.  tvl4700 starts without the cards and gives up on
    them; *RCL 2 runs a script that writes DC into channel 2's file, removes
    channel 3's and fails once the test lets it.  The cards come while it
    runs: their card-ready does not read what the script left.  Once the
    restore has failed every file is the user's again, byte for byte, the
    channels read them, and channel 2 runs in AC on range 2; the stop then
    writes the files as they were."""
    users = {"ch1": channel_file(range=1, autorange=0), "ch2": channel_file(mode=1, range=2, autorange=0),
             "ch3": channel_file(range=1, autorange=0)}
    users = {name: text.encode() for name, text in users.items()}
    with WithoutCards(dict(users, bp=b"lcdlevel: 4\n")) as inst:
        data = inst.file("/var/lib/tarvel")
        script = inst.file("/usr/sbin/tvl4700-restore-profile.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\ncd "$(dirname "$0")/../../var/lib/tarvel" || exit 9\n'
                    "printf 'mode: 0\\n' > ch2; rm -f ch3; touch written\n"
                    "while [ ! -e go ]; do sleep 0.05; done\nrm -f written go\nexit 1\n")
        os.chmod(script, 0o755)
        with JsonClient(inst.json_port()) as web:
            for slot in SLOTS:
                web.poll_until(lambda r: r["probeState"] == 0, "pollChannel", 60,
                               "the start-up watch giving up on slot %d" % slot, channel=slot)
            scpi = open_session(inst.scpi_port())
            scpi.write("*CLS;*RCL 2")
            wait_until(lambda: os.path.exists(os.path.join(data, "written")), 30, what="the script's files")
            inst.start_cards()
            # A reading served: the card is synced (its card-ready connects
            # the reading's handlers) and its probe ready.
            for slot in SLOTS:
                web.poll_until(lambda r: r["probeState"] == 2 and r["valid"], "pollChannel", 60,
                               "the card of slot %d synced" % slot, channel=slot)
            open(os.path.join(data, "go"), "w").close()
            assert scpi.query("*OPC?") == "1"
            assert scpi.query(":SYST:ERR?").startswith('-250,"Mass storage error; profile 2 not restored')
            scpi.close()
            assert read_files(inst.file, CHANNEL_FILES) == users
            assert b"lcdlevel: 4\n" in read_files(inst.file, ["bp"])["bp"]
            for slot, want in zip(SLOTS, ((0, 1), (1, 2), (0, 1))):
                web.poll_until(lambda r: (r["mode"], r["range"], r["autorange"]) == want + (False,), "pollChannel",
                               30, "slot %d at the user's settings" % slot, channel=slot)
        stop_tvl(inst)
        assert read_files(inst.file, CHANNEL_FILES) == users
