"""Settings against the interleavings Hypothesis finds: a rule-based state
machine drives tvl4700 and mendra end to end (SCPI and JSON clients changing
settings of every kind, also at the same moment, SCPI's numbers in several
spellings of one value, each change followed by forms of it that must be
refused, a line holding a zero byte among them; classifier limits below 0,
on channels in DC and in AC, also both on one line; a second client, on
the GPIB bus or JSON, changing a setting while *RCL or *RST runs on the TCP
port, tvl4700 maybe stopped while that change waits for its turn; mendra
killed, held and started again; tvl4700 stopped and killed, also a moment
after *RCL, and while a client streams lines of changes (a *SAV among them)
over TCP or GPIB; the save timer's ticks; *SAV that succeeds or fails; *RCL
that succeeds, fails, is slow or damages the files before it fails; *RST;
diagnostic option 7; "Initialize Chnl Procs" from the front panel; a filter
asked just after a record's application, maybe with a mode asked just
before it), and after each step a reference model far simpler than the
program says what must be in force and on disk.

The reference model is one record of what the user set: every acknowledged
change, unless a later change or a successful restore replaced it (a restore
puts the profile's record in place whole; one that fails changes nothing; a
change made while it runs waits for it and is made on the record it leaves,
a limit judged against that record's other limit, and one still waiting
when the stop begins is never made; a negative limit asked of a channel
that measures AC is 0, judged as 0, and a card's report of AC makes the
channel's negative limits 0).
The invariants, checked after every step:

  IN FORCE   every setting the channels and the meter show is the record's
             (a card's mode, filter and range only while the cards are on the
             bus: the channel shows what its card reports; a channel's
             settings once its card has been synced since tvl4700 started);
  ONE UNIT   the flux and temperature units are one value on every channel;
  WHOLE      every settings file is whole: every key, every value a number,
             no upper classifier limit below the lower one;
  SET BY     no file holds a value that nobody set (a user, a profile, the
             files at the start, the defaults);
and where a step says so:
  SAVED      once the save timer has ticked, after every stop and after a
             restore that failed, each file holds the record (every change
             answered before the stop, and a profile every *SAV answered);
  PROMPT     every stop ends within its bound (4 s), with status 0;
  REPORTED   a restore that a stop cut short, as the console says, is in the
             error queue at the next start, and no other.

One instrument serves the whole run: each example starts tvl4700 afresh on
the same files (mendra is started again only when an example left it killed
or held).  The short run (CTest) uses fixed seeds, in parts that CTest runs
side by side, and never fails by chance; a long run with fresh seeds is run by hand (see
docs/testing.md).  A failure prints the shortest step list Hypothesis found,
as a program, and the seed; `--hypothesis-seed=<seed>` replays the seed."""
import ctypes
import functools
import json
import math
import os
import random
import re
import shutil
import signal
import sys
import time
from decimal import Decimal

import hypothesis.core
import hypothesis.strategies as st
import pytest
from hypothesis import HealthCheck, Verbosity, settings
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule, run_state_machine_as_test

from instrument import CHANNEL_KEYS, SOURCE_DIR, Instrument, channel_file, time_bound, wait_until
from jsonclient import JsonClient
from menu_screen import MenuScreen, matches, open_testing_page
from menu_table import TREE
from scpiclient import GPIB_SIM_VERSION, RawLines, open_session
from test_full_disk import _mount_small, _private_mount_namespace, fill, free
from settings_files import (FLUX_UNITS, METER_KEYS, SLOTS, TEMPERATURE_UNITS, data_path, kill, meter_file,
                            profile_settings, replace_restore_script, settings as file_settings, write)

# -- the settings

# Per channel: the file's key and the values the machine sets.  (The
# uncorrected output's full scale is 3 V or 10 V: the file keeps no other.
# A classifier limit below 0 is taken as 0 on a channel that measures AC,
# and a card's report of AC makes those of its channel 0.)
CHANNEL_VALUES = {
    "mode": (0, 1),
    "range": (0, 1, 2, 3),
    "autorange": (0, 1),
    "freqrange": (0, 2, 5),
    "cdacmode": (0, 1, 2),
    "cdacrange": (30, 55, 100),
    "udacmode": (0, 2),
    "udacrange": (30, 100),
    "holdactive": (0, 1),
    "maxhold": (0, 1),
    "minhold": (0, 1),
    "peakhold": (0, 1),
    "valleyhold": (0, 1),
    "zeromode": (0, 1, 4),
    "clupperthresh": (8.0, 16.0, -2.0),
    "cllowerthresh": (2.0, 4.0, -6.0, 0.0),
}
# What the card owns: the channel shows what its card reports.
CARDS_OWN = ("mode", "range", "freqrange")
HOLDS = ("maxhold", "minhold", "peakhold", "valleyhold")
THRESHOLDS = ("clupperthresh", "cllowerthresh")
# Instrument-wide, each written into every channel file.
WIDE_VALUES = {"fluxunits": (0, 1, 2, 3), "tempunits": (0, 1, 2), "timeunits": (0, 1)}
# The meter's, in bp.
METER_VALUES = {"angleunits": (0, 1), "vdacmode": (0, 4)}
# The flux unit's scale from gauss (a limit is given in the unit in force).
UNIT_SCALE = (1.0, 1e-4, 1.0, 1e3 / (4 * math.pi))

# How each interface sets a setting.
JSON_ONLY = {"holdactive"}   # SCPI has no command for the hold display alone
SCPI_ONLY = {"cdacmode", "cdacrange", "udacmode", "udacrange", "vdacmode"} | set(THRESHOLDS)
JSON_HOLDS = {"holdactive": "overall", "maxhold": "max", "minhold": "min", "peakhold": "peak", "valleyhold": "valley"}
SCPI_HOLDS = {"maxhold": "MAX", "minhold": "MIN", "peakhold": "PEAK", "valleyhold": "VALL"}
SCPI_ZERO_CODES = {1: 0, 4: 1, 0: 2}   # the model's zero modes by SCPI's codes
UNIT_WORDS = {"fluxunits": (":UNIT:FLUX", ("GAUS", "TESL", "OERS", "AM"), "setFluxUnits"),
              "tempunits": (":UNIT:TEMP", ("F", "C", "K"), "setTempUnits"),
              "timeunits": (":UNIT:TIME", ("HZ", "SEC"), "setTimeUnits"),
              "angleunits": (":UNIT:ANGL", ("DEG", "RAD"), "setAngleUnits")}

STOP_BOUND = time_bound(4.0)
SAVE_TICK = 10.0
SETTLE = 20.0      # what a step changed is in force by then (a card synced again)
PROFILES = (1, 2, 3)

# The files each example starts from, profile 1 and the factory profile (0):
# every value differs from the defaults somewhere.  Channel 3 starts in DC
# with a lower limit below 0; profile 1's channel 1, in AC, holds one (as a
# profile saved before its card reported AC does).
START = {
    "ch1": dict(mode=0, range=2, autorange=0, freqrange=0, fluxunits=2, tempunits=1, timeunits=0, zeromode=4,
                cdacmode=1, cdacrange=30, holdactive=1, maxhold=1, clupperthresh=16, cllowerthresh=4),
    "ch2": dict(mode=1, range=1, autorange=0, freqrange=2, fluxunits=2, tempunits=1, timeunits=0, zeromode=1,
                udacmode=2, udacrange=100),
    "ch3": dict(mode=0, range=3, autorange=1, fluxunits=2, tempunits=1, timeunits=0, zeromode=0,
                cllowerthresh=-6),
    "bp": dict(lcdlevel=4, angleunits=0, vdacmode=0),
}
PROFILE_1 = {
    "ch1": dict(mode=1, range=1, autorange=0, freqrange=5, fluxunits=1, tempunits=2, timeunits=1, zeromode=1,
                minhold=1, holdactive=1, cllowerthresh=-6),
    "ch2": dict(mode=0, range=2, autorange=0, fluxunits=1, tempunits=2, timeunits=1, zeromode=1, cdacmode=2,
                cdacrange=100),
    "ch3": dict(mode=1, range=0, autorange=0, fluxunits=1, tempunits=2, timeunits=1, zeromode=1, clupperthresh=8,
                cllowerthresh=2),
    "bp": dict(angleunits=1, vdacmode=4),
}
FACTORY = {
    "ch1": dict(fluxunits=3, tempunits=0, zeromode=4),
    "ch2": dict(fluxunits=3, tempunits=0, zeromode=4, range=0, autorange=0),
    "ch3": dict(fluxunits=3, tempunits=0, zeromode=4, mode=1),
    "bp": dict(angleunits=0, vdacmode=0),
}
FILES = ("ch1", "ch2", "ch3", "bp")
CHANNEL_DEFAULTS = dict(CHANNEL_KEYS)
METER_DEFAULTS = dict(METER_KEYS)

# The stand-in restore script's copying, for the slow script.
COPY_PROFILE = (
    '[ -d "profiles/$1" ] || [ "$1" = 0 ] || exit 1\n'
    'for f in bp ch1 ch2 ch3; do\n'
    '    if [ -f "profiles/$1/$f" ]; then cp "profiles/$1/$f" "$f.restore" || exit 1; fi\n'
    'done\n'
    'for f in bp ch1 ch2 ch3; do\n'
    '    if [ -f "$f.restore" ]; then mv "$f.restore" "$f" || exit 1; else rm -f "$f"; fi\n'
    'done\n')
RESTORE_SCRIPTS = {
    "slow": "touch running\nsleep 1\n" + COPY_PROFILE,
    # Until the stop ends it.
    "held": "touch running\nsleep 30\n" + COPY_PROFILE,
    "damages-and-fails": ": > bp; printf 'garbage\\n' > ch2; rm -f ch3; exit 1\n",
    # The disk is full: the script moves in the copies the test made before
    # and fails; the program cannot write the files back until there is room.
    "full-disk": "mv ch1.profile ch1; mv ch3.profile ch3; exit 1\n",
}


def channel(slot):
    return "ch%d" % slot


def number(text):
    value = float(text)
    return int(value) if value.is_integer() else value


def same(want, seen):
    """want None stands for any value (a range the card chose)."""
    if want is None:
        return True
    if seen is None:
        return False
    if isinstance(want, float) or isinstance(seen, float):
        return abs(seen - want) <= 0.02 * max(1.0, abs(want))
    return want == seen


# -- a version of the settings: what the record holds, what the files or the
# instrument show.  {"ch1": {key: value}, ..., "wide": {...}, "bp": {...}}.


def version_of_files(files, wide_from="ch2"):
    """The settings a set of files (key -> text) holds; the instrument-wide
    ones are those of one channel's file."""
    version = {}
    for slot in SLOTS:
        values = files[channel(slot)]
        version[channel(slot)] = {key: number(values.get(key, CHANNEL_DEFAULTS[key])) for key in CHANNEL_VALUES}
        if version[channel(slot)]["autorange"] == 1:
            version[channel(slot)]["range"] = None
    version["wide"] = {key: number(files[wide_from].get(key, CHANNEL_DEFAULTS[key])) for key in WIDE_VALUES}
    version["bp"] = {key: number(files["bp"].get(key, METER_DEFAULTS[key])) for key in METER_VALUES}
    return version


def version_of_start(files):
    return version_of_files({name: {key: str(value) for key, value in values.items()}
                             for name, values in files.items()})


def copy_version(version):
    return {place: dict(values) for place, values in version.items()}


def differences(expected, seen, keys):
    """(place, key, expected, seen) for each setting of keys that differs
    (a setting seen nowhere is not compared)."""
    found = []
    for place, values in expected.items():
        for key, want in values.items():
            if key in keys and key in seen.get(place, {}) and not same(want, seen[place][key]):
                found.append((place, key, want, seen[place][key]))
    return found


def crosses(values, key, value):
    """Whether a limit crosses the channel's other limit (and is dropped)."""
    return (key == "clupperthresh" and value < values["cllowerthresh"]) or \
        (key == "cllowerthresh" and value > values["clupperthresh"])


def as_made(version, change):
    """A change as the channel makes it, in the mode of the version (the
    record's, and the one in force as it is made): a negative limit in AC is
    0."""
    slot, key, value = change
    if key in THRESHOLDS and value < 0 and version[channel(slot)]["mode"] == 1:
        return slot, key, 0.0
    return change


def zeroed(version, slots):
    """A version once the cards of the slots have reported AC: their
    channels' negative limits 0."""
    version = copy_version(version)
    for slot in slots:
        for key in THRESHOLDS:
            version[channel(slot)][key] = max(version[channel(slot)][key], 0.0)
    return version


def ac_reports(version, slots):
    """The version as it stands while the cards of the slots may each have
    reported AC or not yet: each of those channels' negative limits 0 or as
    they are."""
    slots = [s for s in sorted(set(slots)) if min(version[channel(s)][key] for key in THRESHOLDS) < 0]
    return [zeroed(version, [s for i, s in enumerate(slots) if mask >> i & 1]) for mask in range(1 << len(slots))]


def profile_files(inst, n):
    """The files of profile n as a restore takes them; None when there is no
    profile n."""
    if profile_settings(inst, n, "bp") is None:
        return None
    return {name: profile_settings(inst, n, name) for name in FILES}


def files_text(files):
    return {name: (meter_file if name == "bp" else channel_file)(**values) for name, values in files.items()}


# -- the instrument


class World:
    """The instrument the run shares: mendra, frontpanel-sim and tvl4700 on
    one bus and sandbox, and the test's clients."""

    def __init__(self):
        # The probes of a mendra an example starts with are ready at once:
        # the example waits for every channel measuring before its first
        # step, so mendra's two 5 s periods would only be waited out.  The
        # cards a step starts again (start_cards) keep them, so that steps
        # run while those probes are not yet ready.
        self.inst = Instrument(tvl=False, frontpanel=True, probes_ready_after=0, gpib=True)
        self.small_disk = self.mount_small_disk()
        self.inst.__enter__()
        self.cards = "up"
        self.synced = True
        self.scpi = None
        self.web = None
        self.screen = None
        self.model = None
        self.gpib_from = 0   # gpib-sim's output before the start of the tvl4700 running now

    def mount_small_disk(self):
        """The data folder a small file system of its own (1 MiB), to be
        filled: where no private mount namespace can be made, None and the
        reason printed."""
        problem = _private_mount_namespace()
        folder = data_path(self.inst, "").rstrip("/")
        if not problem:
            problem = _mount_small(folder, 1 << 20)
        if problem:
            print("no restore on a full disk: %s" % problem)
            return None
        return folder

    def close(self):
        self.close_clients()
        if self.cards == "held":
            self.mendra().proc.send_signal(signal.SIGCONT)
        for process in list(self.inst.procs.values()):
            process.stop()
        if self.small_disk:
            unmount_small(self.small_disk)
        self.inst.stop()

    # -- files
    def read_files(self, folder=""):
        return {name: file_settings(self.inst, folder + name) for name in FILES}

    def written_at(self, name):
        """When a settings file was last written (ns; 0: none)."""
        try:
            return os.stat(data_path(self.inst, name)).st_mtime_ns
        except FileNotFoundError:
            return 0

    def put_start_files(self):
        data = data_path(self.inst, "")
        for name in os.listdir(data):
            if name in FILES or name.endswith(".restore") or ".tmp" in name or name == "running":
                os.remove(os.path.join(data, name))
        shutil.rmtree(data_path(self.inst, "profiles"), ignore_errors=True)
        for name, text in files_text(START).items():
            write(data_path(self.inst, name), text)
        for n, files in ((1, PROFILE_1), (0, FACTORY)):
            for name, text in files_text(files).items():
                write(data_path(self.inst, "profiles/%d/%s" % (n, name)), text)
        self.standard_scripts()

    def standard_scripts(self):
        for script in ("tvl4700-save-profile.sh", "tvl4700-restore-profile.sh"):
            target = self.inst.file("/usr/sbin/" + script)
            shutil.copy(os.path.join(SOURCE_DIR, "data", "sandbox", "usr", "sbin", script), target)
            os.chmod(target, 0o755)

    # -- tvl4700
    def tvl_running(self):
        return "tvl4700" in self.inst.procs and self.inst.tvl().running()

    def start_tvl(self):
        for name in ("scpi", "json"):
            try:
                os.remove(self.inst.file("/run/ports/" + name))
            except FileNotFoundError:
                pass
        self.gpib_from = len(self.inst.procs["gpib-sim"].output())
        self.inst.start_program("tvl4700", ["-can", self.inst.bus, "-skipBootload"])
        # A channel's record is applied when its card first reports ready
        # (test_settings_faults checks what shows before).
        self.synced = self.cards == "up"
        self.inst.wait_ready()
        self.scpi = open_session(self.inst.scpi_port())
        self.web = JsonClient(self.inst.json_port())
        self.model = self.web.ask("getModelNumber")["model"]
        self.screen = MenuScreen(self.inst)

    def close_clients(self):
        if self.scpi is not None:
            self.scpi.close()
            self.scpi = None
        if self.web is not None:
            self.web.close()
            self.web = None

    def stop_tvl(self, clients_first=True):
        """SIGTERM; returns the exit status and how long the stop took.  The
        clients are closed first, or (clients_first false) once the program
        has ended, so that a request just sent is not cut short by its
        client going."""
        if clients_first:
            self.close_clients()
        status, took = self.sigterm()
        self.close_clients()
        self.inst.tvl().stop()
        return status, took

    def sigterm(self):
        """SIGTERM, the clients left open; once tvl4700 has ended, its exit
        status and how long the stop took."""
        tvl = self.inst.tvl()
        tvl.proc.send_signal(signal.SIGTERM)
        started = time.monotonic()
        status = tvl.proc.wait(STOP_BOUND + 10)
        return status, time.monotonic() - started

    def kill_tvl(self):
        self.close_clients()
        kill(self.inst.tvl())

    def gpib(self):
        """A client on the GPIB bus talking to the instrument, once the
        tvl4700 running now has set the controller up: it asks for the
        controller's version first and sends its status byte last (a status
        byte the tvl4700 before it sent as it stopped may be printed after
        this one has started)."""
        controller = self.inst.procs["gpib-sim"]

        def set_up():
            said = controller.output()[self.gpib_from:]
            asked = said.rfind("instrument: ++ver")
            return asked >= 0 and "instrument: ++status" in said[asked:]
        wait_until(set_up, 30, what="the GPIB controller set up")
        return RawLines(self.inst.gpib_port(), gpib_address=1)

    def scpi_channel(self, slot):
        """The SCPI channel of a slot; None where SCPI has none (the
        single-channel model, learnt at a start without the cards, takes its
        card in slot 2 as channel 1)."""
        if self.model == "4730":
            return slot
        return 1 if slot == 2 else None

    # -- mendra
    def mendra(self):
        return self.inst.procs[self.inst.cards]

    def start_cards(self):
        """mendra started again by a step: its probes get ready after its
        own two periods (the instrument's arguments left out)."""
        self.inst.start_program(self.inst.cards, ["-can", self.inst.bus]).wait_for_output("Using CAN ", 30)
        self.cards = "up"
        self.synced = True

    def cards_up(self):
        """The cards on the bus for an example's start; mendra started again
        with the instrument's arguments (its probes ready at once)."""
        if self.cards == "held":
            self.mendra().proc.send_signal(signal.SIGCONT)
        elif self.cards == "down":
            self.inst.start_cards()
        self.cards = "up"

    # -- the clients
    def polls(self):
        return [self.web.ask("pollChannel", channel=slot) for slot in SLOTS]

    def wait_measuring(self, timeout=60):
        """Every channel's probe ready and a reading served (a value, or over
        range on a range below the field)."""
        wait_until(lambda: all(r["probeState"] == 2 and (r["valid"] or r["fluxReading"].endswith("Overrange"))
                               for r in self.polls()), timeout, poll=0.2, what="every channel measuring")

    def query(self, text):
        return self.scpi.query(text)

    def command(self, text):
        """A SCPI command, processed once *OPC? answers."""
        self.scpi.write(text)
        self.processed(text)

    def processed(self, text):
        """True once *OPC? answers after the command, which (a setting's
        command) answers nothing when it takes its argument."""
        reply = self.scpi.query("*OPC?")
        assert reply == "1", "%r answered %r" % (text, reply)
        return True

    def errors(self):
        found = []
        while True:
            entry = self.scpi.query(":SYST:ERR?")
            if entry.startswith("0,"):
                return found
            found.append(entry)

    def observe(self):
        """The settings in force, as the replies give them, and each
        channel's units ({slot: (flux, temperature letter or None)})."""
        seen = {"wide": {}, "bp": {}}
        flux = FLUX_UNITS.index(self.query(":UNIT:FLUX?"))
        seen["wide"]["fluxunits"] = flux
        seen["wide"]["tempunits"] = TEMPERATURE_UNITS.index(self.query(":UNIT:TEMP?"))
        seen["wide"]["timeunits"] = ("HZ", "SEC").index(self.query(":UNIT:TIME?"))
        seen["bp"]["angleunits"] = ("DEG", "RAD").index(self.query(":UNIT:ANGL?"))
        seen["bp"]["vdacmode"] = 4 * int(self.query(":OUTP:VSUM:MODE?"))
        units = {}
        for slot, reply in zip(SLOTS, self.polls()):
            values = {"mode": reply["mode"], "range": reply["range"], "autorange": int(reply["autorange"]),
                      "freqrange": reply["freqRange"], "holdactive": int(reply["holdActive"]),
                      "zeromode": reply["zeroMode"]}
            if reply["holdActive"]:
                for key, member in zip(HOLDS, ("maxHoldEnabled", "minHoldEnabled", "peakHoldEnabled",
                                               "valleyHoldEnabled")):
                    values[key] = int(reply[member])
            n = self.scpi_channel(slot)
            if n is not None:
                # The range the channel is on, as its card reported it.
                # pollChannel's is the served reading's: after a change it
                # stays the range left until a reading of the new one comes
                # (a second and more), and in that while a step that tells
                # candidates apart would take the range left for one in force.
                values["range"] = int(self.query(":SENS%d:FLUX:RANG?" % n).split(",")[1])
                values["cdacmode"] = int(self.query(":OUTP%d:CORR:MODE?" % n))
                values["cdacrange"] = round(float(self.query(":OUTP%d:CORR:SCAL?" % n)) * 10)
                values["udacmode"] = int(self.query(":OUTP%d:UNC:MODE?" % n))
                values["udacrange"] = round(float(self.query(":OUTP%d:UNC:SCAL?" % n)) * 10)
                values["clupperthresh"] = float(self.query(":CALC%d:LIM:UPP?" % n)) / UNIT_SCALE[flux]
                values["cllowerthresh"] = float(self.query(":CALC%d:LIM:LOW?" % n)) / UNIT_SCALE[flux]
            seen[channel(slot)] = values
            units[slot] = (reply["fluxUnits"], reply.get("tempUnits"))
        return seen, units

    # -- the front panel
    def initialize_channel_processors(self):
        """Engineer > Testing > "Initialize Chnl Procs" (the hidden key
        sequence and the password from the readouts' menu); pressed again
        while a load still ends."""
        screen = self.screen
        # The buttons stay on Testing until the program starts again (a
        # reset shows the readouts, but not the menu of the readouts).
        if not matches(screen.current(), *TREE["testing"][:2]):
            open_testing_page(screen)
        tvl = self.inst.tvl()
        down, up = tvl.output().count("Channel 3 CAN shuts off"), tvl.output().count("Channel 3 CAN running")

        def started():
            if tvl.output().count("Channel 3 CAN shuts off") > down:
                return True
            screen.press(2)
            return False
        wait_until(started, 30, poll=1.0, what="the channel processors loading")
        wait_until(lambda: tvl.output().count("Channel 3 CAN running") > up, 30, what="the links up again")


def unmount_small(folder):
    ctypes.CDLL(None, use_errno=True).umount2(folder.encode(), 2)   # MNT_DETACH


WORLD = None


def say(text):
    """A line of the step's course, with TVL_SETTINGS_VERBOSE=1."""
    if os.environ.get("TVL_SETTINGS_VERBOSE"):
        print(text, flush=True)


def step(function):
    """A rule that says what it does as it runs (TVL_SETTINGS_VERBOSE=1);
    a failure's report has Hypothesis's own list."""
    @functools.wraps(function)
    def run_step(self, **arguments):
        say("  state.%s(%s)" % (function.__name__, ", ".join("%s=%r" % kv for kv in sorted(arguments.items()))))
        return function(self, **arguments)
    return run_step


# -- the changes a user makes: (slot or None, key, value)

CHANNEL_CHANGES = [(slot, key, value) for slot in SLOTS for key, values in CHANNEL_VALUES.items() for value in values]
WIDE_CHANGES = [(None, key, value) for key, values in list(WIDE_VALUES.items()) + list(METER_VALUES.items())
                for value in values]
ALL_CHANGES = CHANNEL_CHANGES + WIDE_CHANGES
# Two clients at the same moment: one change over SCPI, one over JSON.
SCPI_CHANGES = [c for c in ALL_CHANGES if c[1] not in JSON_ONLY and c[1] not in THRESHOLDS]
JSON_CHANGES = [c for c in ALL_CHANGES if c[1] not in SCPI_ONLY]
CLIENTS = st.sampled_from(("scpi", "json"))
# A change a second client makes while a restore runs, and one of a stream
# across the stop: no range (one the profile's probe or the relative offset
# refuses is refused, with an error the queue shares with the restore's).
MEANWHILE_CHANGES = [c for c in ALL_CHANGES if c[1] != "range"]
STREAM_CHANGES = [c for c in MEANWHILE_CHANGES if c[1] not in JSON_ONLY]
FILTERS = st.sampled_from(CHANNEL_VALUES["freqrange"])
# The forms of a change that names no value: refused for what their argument,
# channel or line holds.  A line holding a zero byte ({c}: the change with
# another value) runs none of its commands, whatever side of the zero byte.
ZERO_BYTE_LINES = ("{c}\0;{c}", "{c};\0{c}", "{c}\0")
BAD_FORMS = ("ABC", "", "NAN", "1E400", "suffix", "json") + ZERO_BYTE_LINES
REFUSALS = ("missing argument", "syntax error in argument", "argument out of range")
ALL_VALUES = dict(CHANNEL_VALUES, **WIDE_VALUES, **METER_VALUES)

# How a SCPI change spells its number, named by how it spells a digit N:
# (the exponent written, None for none; digits after the point, which an
# integer field leaves out and a real field is not given; text after the
# number).  Each means the value written plainly (a hold's plain spelling is
# ON/OFF, the others its number).
SPELLINGS = {"N": (None, "", ""), "NX": (None, "", "X"), "NE0": (0, "", ""), "N0E-1": (-1, "", ""),
             "N3E-1": (-1, "3", ""), "N00E-2": (-2, "", ""), "0.NE1": (1, "", ""), ".0NE+2": (2, "", ""),
             "0.N7E1X": (1, "7", "X")}
SPELLING = st.sampled_from(tuple(SPELLINGS))


def spelled(text, spelling, integer):
    """A number's plain text in a spelling of the same value (an integer
    field's: the same whole part)."""
    shift, fraction, after = SPELLINGS[spelling]
    if shift is None:
        return text + after
    if integer and fraction:
        text += "." + fraction
    mantissa = format(Decimal(text).scaleb(-shift), "f")
    if shift < 2:
        return "%sE%d%s" % (mantissa, shift, after)
    return "%sE+%d%s" % (mantissa[1:] if mantissa.startswith("0.") else mantissa, shift, after)


class Counter:
    sequences = 0


class SettingsMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        Counter.sequences += 1
        self.world = w = WORLD
        if w.tvl_running():
            w.stop_tvl()
        w.cards_up()
        w.put_start_files()
        w.start_tvl()
        w.wait_measuring()
        w.errors()
        self.record = version_of_start(START)
        self.profiles = {0: version_of_start(FACTORY), 1: version_of_start(PROFILE_1)}
        # The slots whose cards may have been asked AC while held (by a
        # user, or a record applied): they report it once let go.
        self.held_ac = set()
        # SET BY: every value someone set, by file and key.
        self.set_by = {}
        for name in FILES:
            for key, value in (METER_DEFAULTS if name == "bp" else CHANNEL_DEFAULTS).items():
                self.note(name, key, value)
            for files in (START, PROFILE_1, FACTORY):
                for key, value in files[name].items():
                    self.note(name, key, value)

    # -- the record
    def note(self, name, key, value):
        self.set_by.setdefault((name, key), set()).add(number(str(value)))

    def take(self, change, client):
        """An acknowledged change goes into the record, as the client that
        sent it made it."""
        client = self.client_for(change, client)
        slot, key, value = change
        if key == "mode" and value == 1 and self.world.cards == "held":
            self.held_ac.add(slot)
        if slot is None:
            if key in WIDE_VALUES:
                self.record["wide"][key] = value
                for s in SLOTS:
                    self.note(channel(s), key, value)
            else:
                self.record["bp"][key] = value
                self.note("bp", key, value)
            return
        name = channel(slot)
        self.record[name][key] = value
        self.note(name, key, value)
        if key == "range":
            self.record[name]["autorange"] = 0
            self.note(name, "autorange", 0)
        elif key == "autorange":
            # On, the card chooses the range; off, the one it chose stays.
            self.record[name]["range"] = None
            for r in CHANNEL_VALUES["range"]:
                self.note(name, "range", r)
        elif key in SCPI_HOLDS and value == 1 and client == "scpi":
            self.record[name]["holdactive"] = 1   # a hold switched on shows the holds
            self.note(name, "holdactive", 1)

    def change_now(self, change, client, spelling="N"):
        """A change sent at once, taken into the record when acknowledged."""
        if self.send(change, client, spelling=spelling):
            self.take(change, client)

    def taken(self, version, changes):
        """A version with the changes ((change, client), ...) taken."""
        record = self.record
        self.record = copy_version(version)
        try:
            for change, client in changes:
                self.take(change, client)
            return self.record
        finally:
            self.record = record

    def judged(self, version, change, client="scpi"):
        """A version with a change made on it as the program makes it, in
        the version's mode: a limit across the version's other limit is
        dropped, a negative one in AC made 0 first."""
        slot, key, value = change = as_made(version, change)
        if key in THRESHOLDS and crosses(version[channel(slot)], key, value):
            return copy_version(version)
        return self.taken(version, [(change, client)])

    def learn_ranges(self, version):
        """A fixed range the card chose (autorange switched off) is the
        record's once seen (in force, or in the files: a channel shows a
        range of its own until its card is synced after a start)."""
        for slot in SLOTS:
            name = channel(slot)
            if self.record[name]["range"] is None and self.record[name]["autorange"] == 0:
                self.record[name]["range"] = version[name]["range"]

    # -- sending a change; True when acknowledged
    def client_for(self, change, client):
        """The client that sends the change: the one asked for unless only
        the other has a command for it, or SCPI has no channel for the slot
        (then JSON; None when only SCPI has one)."""
        slot, key, _ = change
        if key in JSON_ONLY:
            client = "json"
        elif key in SCPI_ONLY:
            client = "scpi"
        if slot is not None and client == "scpi" and self.world.scpi_channel(slot) is None:
            return None if key in SCPI_ONLY else "json"
        return client

    def send(self, change, client, wait=True, spelling="N", made=None):
        client = self.client_for(change, client)
        if client is None:
            return None   # no SCPI channel for the slot: nothing sent
        if client == "json":
            return self.send_json(change, wait)
        return self.send_scpi(change, wait, spelling, made)

    def send_json(self, change, wait):
        request = self.json_request(change)
        web = self.world.web
        if not wait:
            web.send_raw((json.dumps(request) + "\n").encode())
            return lambda: web.read_reply().get("success") is True
        return web.ask(**request).get("success") is True

    def json_request(self, change):
        """The JSON request of a change."""
        slot, key, value = change
        if slot is None:
            request = dict(action=UNIT_WORDS[key][2], units=value)
        elif key in JSON_HOLDS:
            request = dict(action="setHoldState", channel=slot, which=JSON_HOLDS[key], enabled=bool(value))
        else:
            action, member = {"mode": ("setMode", "mode"), "range": ("setRange", "range"),
                              "autorange": ("setAutorange", "autorange"), "freqrange": ("setFreqRange", "range"),
                              "zeromode": ("setZeroMode", "mode")}[key]
            request = {"action": action, "channel": slot, member: bool(value) if key == "autorange" else value}
        return request

    def send_scpi(self, change, wait, spelling="N", made=None):
        """made: the value a limit is made (a negative one in AC: 0)."""
        slot, key, value = change
        w = self.world
        text = self.scpi_text(change, spelling)
        if key in THRESHOLDS:
            # A limit the channel refuses is dropped without a word: taken
            # when the channel shows it.  A negative one, within the limits'
            # bounds and not across the other limit, is taken.
            made = value if made is None else made
            w.command(text)
            query = text.split(" ")[0] + "?"
            shown = float(w.query(query)) / UNIT_SCALE[self.record["wide"]["fluxunits"]]
            assert value >= 0 or same(made, shown), "IN FORCE: %r on channel %d in %s made the limit %g, not %g" % (
                text, slot, ("DC", "AC")[self.record[channel(slot)]["mode"]], shown, made)
            return same(made, shown)
        if key == "range":
            w.errors()
        if not wait:
            w.scpi.write(text)
            return lambda: w.processed(text) and self.range_taken(key)
        w.command(text)
        return self.range_taken(key)

    def scpi_text(self, change, spelling="N", flux=None):
        """The SCPI command of a change, its number in the spelling (a
        classifier limit in the flux unit of the record, or in flux)."""
        slot, key, value = change
        flux = self.record["wide"]["fluxunits"] if flux is None else flux
        n = self.world.scpi_channel(slot) if slot is not None else None
        if slot is None and key != "vdacmode":
            return "%s %s" % (UNIT_WORDS[key][0], UNIT_WORDS[key][1][value])
        if key == "mode":
            return ":SENS%d:FLUX:%s" % (n, ("DC", "AC")[value])
        if key in SCPI_HOLDS and spelling == "N":
            return ":CALC%d:HOLD:%s:STAT %s" % (n, SCPI_HOLDS[key], ("OFF", "ON")[value])
        if key == "vdacmode":
            header, number = ":OUTP:VSUM:MODE", "%d" % (value // 4)
        elif key == "range":
            header, number = ":SENS%d:FLUX:RANG" % n, "%d" % value
        elif key == "autorange":
            header, number = ":SENS%d:FLUX:RANG:AUTO" % n, "%d" % value
        elif key == "freqrange":
            header, number = ":SENS%d:FLUX:AC:FILT" % n, "%d" % value
        elif key == "zeromode":
            header, number = ":CAL%d:ZERO:HSEN:MODE" % n, "%d" % SCPI_ZERO_CODES[value]
        elif key in SCPI_HOLDS:
            header, number = ":CALC%d:HOLD:%s:STAT" % (n, SCPI_HOLDS[key]), "%d" % value
        elif key in ("cdacmode", "udacmode"):
            header, number = ":OUTP%d:%s:MODE" % (n, "CORR" if key == "cdacmode" else "UNC"), "%d" % value
        elif key in THRESHOLDS:
            # A limit is given in the unit in force.
            header = ":CALC%d:LIM:%s" % (n, "UPP" if key == "clupperthresh" else "LOW")
            number = "%.9g" % (value * UNIT_SCALE[flux])
        else:
            assert key in ("cdacrange", "udacrange"), key
            header, number = ":OUTP%d:%s:SCAL" % (n, "CORR" if key == "cdacrange" else "UNC"), "%.1f" % (value / 10.0)
        integer = key not in THRESHOLDS + ("cdacrange", "udacrange")
        return "%s %s" % (header, spelled(number, spelling, integer))

    def range_taken(self, key):
        """A range refused queues error 11."""
        return key != "range" or not [e for e in self.world.errors() if e.startswith("11,")]

    # -- rules: a user's changes
    @rule(change=st.sampled_from(ALL_CHANGES), client=CLIENTS, refused=st.sampled_from(BAD_FORMS),
          spelling=SPELLING)
    @step
    def change(self, change, client, refused, spelling):
        """A change (over SCPI its number in the spelling: any puts the value
        in force), and after it the same change in a form that is refused (a
        refused form taken for a value would stand in its place)."""
        slot, key, value = change
        if key in THRESHOLDS:
            # A limit needs the range a ready probe gives the channel, and
            # never crosses the other limit (a negative one in AC judged as
            # the 0 it is made; the record's mode is the one in force).
            if not self.probe_ready(slot):
                return
            made = as_made(self.record, change)
            if crosses(self.record[channel(slot)], key, made[2]):
                return
            if self.send(change, client, spelling=spelling, made=made[2]):
                self.take(made, client)
        else:
            self.change_now(change, client, spelling)
        self.send_refused(change, refused)

    @rule(first=st.sampled_from(SCPI_CHANGES), second=st.sampled_from(JSON_CHANGES), spelling=SPELLING)
    @step
    def change_at_once(self, first, second, spelling):
        """A SCPI client and a JSON client change settings at the same moment:
        either may come first, and what is in force is one of the two
        orders (where they change the same settings: range and autorange,
        a hold and the hold display, one unit)."""
        answers = [self.send(first, "scpi", wait=False, spelling=spelling), self.send(second, "json", wait=False)]
        taken = [(change, client) for change, client, answer in zip((first, second), ("scpi", "json"), answers)
                 if answer is not None and (answer() if callable(answer) else answer)]
        orders = [self.taken(self.record, order) for order in (taken, taken[::-1])]
        self.record = orders[0]
        if orders[0] != orders[1]:
            self.resolve(orders, "%r and %r at once" % (first, second))

    def send_refused(self, change, bad):
        """The change in a form that names no value, which is refused and
        changes nothing, in force or in the files: a SCPI argument with no
        number or keyword in it, a channel suffix that names no channel, a
        JSON request with text after it, a SCPI line holding a zero byte."""
        slot, key, _ = change
        if bad in ZERO_BYTE_LINES:
            return self.send_zero_byte_line(change, bad)
        if key in ("mode",) + tuple(JSON_ONLY):
            return   # a mode is its header's, with no argument to refuse
        w = self.world
        if bad == "json":
            if key in SCPI_ONLY:
                return
            w.web.send_raw((json.dumps(self.json_request(change)) + "xyz\n").encode())
            assert "rows" in w.web.ask("getDataLogRowCount"), "the line after a refused one"
            return
        n = w.scpi_channel(slot) if slot is not None else None
        if key in THRESHOLDS or (slot is not None and n is None):
            return
        header = self.scpi_text(change).split(" ")[0]
        if bad == "suffix":
            if n is None:
                return
            prefix = header.split(":")[1]   # SENS2, CALC2, CAL2, OUTP2
            w.command(header.replace(":%s:" % prefix, ":%s3:" % prefix, 1) + " " + self.scpi_text(change).split(" ")[1])
            return
        assert w.query(("%s %s" % (header, bad)).rstrip()) in REFUSALS

    def send_zero_byte_line(self, change, line):
        """The change with another value of its key in a line holding a zero
        byte: none of the line's commands runs (had one run, another value
        would be in force), and one -100 names the line."""
        slot, key, value = change
        w = self.world
        if key in JSON_ONLY or (slot is not None and w.scpi_channel(slot) is None):
            return
        values = ALL_VALUES[key]
        line = line.format(c=self.scpi_text((slot, key, values[(values.index(value) + 1) % len(values)])))
        w.errors()
        w.scpi.write_raw(line.encode() + b"\n")
        refused = [e for e in w.errors() if e.startswith("-100,")]
        named = line.replace("\0", "\\x00")
        assert refused == ['-100,"Command error; line holding a zero byte dropped: %s"' % named], \
            "a line holding a zero byte: %r" % refused

    @precondition(lambda self: self.world.cards == "up" and self.world.synced)
    @rule(slot=st.sampled_from(SLOTS), step_from=st.integers(1, 3),
          mode=st.none() | st.sampled_from(CHANNEL_VALUES["mode"]), client=CLIENTS, spelling=SPELLING)
    @step
    def range_then_autorange_off(self, slot, step_from, mode, client, spelling):
        """One client asks a range other than the record's, maybe a mode, and
        switches autorange off, back to back (one SCPI line, its numbers in
        the spelling, or JSON requests on one connection), before the card
        has reported the range: the range asked is the one kept, in force and
        in the record.  (With the cards on the bus: their range in force is
        seen.)"""
        asked = ((self.record[channel(slot)]["range"] or 0) + step_from) % len(CHANNEL_VALUES["range"])
        changes = [(slot, "range", asked)] + ([(slot, "mode", mode)] if mode is not None else [])
        changes.append((slot, "autorange", 0))
        client = self.client_for(changes[0], client)
        w = self.world
        if client == "scpi":
            w.errors()
            w.command(";".join(self.scpi_text(change, spelling) for change in changes))
            taken = [self.range_taken("range")] + [True] * (len(changes) - 1)
        else:
            answers = [self.send_json(change, wait=False) for change in changes]
            taken = [answer() for answer in answers]
        for change, ok in zip(changes, taken):
            if ok:
                self.take(change, client)
        if taken[0] and taken[-1]:
            self.record[channel(slot)]["range"] = asked

    @precondition(lambda self: self.world.cards == "up")
    @rule(slot=st.sampled_from(SLOTS), upper=st.sampled_from(CHANNEL_VALUES["clupperthresh"]),
          lower=st.sampled_from(CHANNEL_VALUES["cllowerthresh"]), upper_first=st.booleans(), spelling=SPELLING)
    @step
    def limits(self, slot, upper, lower, upper_first, spelling):
        """Both classifier limits of a channel on one SCPI line, in either
        order, each judged against the other as it stands then: one across
        it is dropped; on a channel that measures AC (the record's mode, in
        force) a negative one is 0 and judged as 0, so that a lower limit of
        -6 then an upper one of -2 leave 0 and 0; in DC both are kept as
        asked."""
        n = self.world.scpi_channel(slot)
        if n is None or not self.probe_ready(slot):
            return   # a limit needs the range a ready probe gives the channel
        changes = [(slot, "clupperthresh", upper), (slot, "cllowerthresh", lower)]
        if not upper_first:
            changes.reverse()
        self.world.command(";".join(self.scpi_text(change, spelling) for change in changes))
        for change in changes:
            self.record = self.judged(self.record, change)

    # -- rules: the cards
    @precondition(lambda self: self.world.cards == "up")
    @rule()
    @step
    def kill_cards(self):
        kill(self.world.mendra())
        self.world.cards = "down"

    @precondition(lambda self: self.world.cards == "down")
    @rule()
    @step
    def start_cards(self):
        self.world.start_cards()

    @precondition(lambda self: self.world.cards == "up")
    @rule(change=st.none() | st.sampled_from(JSON_CHANGES), client=CLIENTS, spelling=SPELLING)
    @step
    def restart_cards(self, change, client, spelling):
        """mendra killed and started at once; a change made while the cards
        are synced again is kept."""
        w = self.world
        kill(w.mendra())
        w.start_cards()
        if change is not None and change[1] not in THRESHOLDS:
            self.change_now(change, client, spelling)

    @precondition(lambda self: self.world.cards == "up")
    @rule()
    @step
    def hold_cards(self):
        self.world.mendra().proc.send_signal(signal.SIGSTOP)
        self.world.cards = "held"

    @precondition(lambda self: self.world.cards == "held")
    @rule()
    @step
    def release_cards(self):
        """Each card reports the modes it was asked while held: one of AC
        makes its channel's negative limits 0, also on a channel that was
        asked DC after it.  Where AC may have been asked of a card whose
        channel is DC now (a card that restarted is not heard until it is
        ready), the channel's file decides, once the save timer has written
        it (kept_on_file)."""
        w = self.world
        slots = [s for s in self.held_ac if self.record[channel(s)]["mode"] == 0]
        self.held_ac = set()
        since = time.time_ns()
        w.mendra().proc.send_signal(signal.SIGCONT)
        w.cards = "up"
        w.synced = True
        candidates = ac_reports(self.record, slots)
        if len(candidates) > 1:
            what = "the cards let go, AC asked of %r while held" % slots
            self.resolve(self.kept_on_file(candidates, {channel(s) for s in slots}, since, what), what)

    # -- rules: tvl4700 stopped and started again
    @rule()
    @step
    def stop_and_start(self):
        """SIGTERM: PROMPT, and SAVED (the stop writes what the timer had not)."""
        w = self.world
        status, took = w.stop_tvl()
        assert took < STOP_BOUND, "PROMPT: the stop took %.2f s" % took
        assert status == 0, "PROMPT: the stop ended with status %s" % status
        self.check_saved("after the stop")
        w.start_tvl()

    @rule()
    @step
    def kill_and_start(self):
        """kill -9: what the save timer had not written yet is lost, so the
        files as they are become the record; the files are WHOLE, and the
        instrument runs them with ONE UNIT (one the files hold, which a kill
        during a save may have left two of)."""
        w = self.world
        w.kill_tvl()
        files = w.read_files()
        self.check_whole(files, "after kill -9")
        self.record = version_of_files(files)
        options = {key: sorted({number(files[channel(s)][key]) for s in SLOTS}) for key in WIDE_VALUES}
        w.start_tvl()
        self.take_ac_reports()
        candidates = []
        for flux in options["fluxunits"]:
            for temperature in options["tempunits"]:
                for period in options["timeunits"]:
                    candidate = copy_version(self.record)
                    candidate["wide"] = {"fluxunits": flux, "tempunits": temperature, "timeunits": period}
                    candidates.append(candidate)
        seen = self.settled(candidates=candidates)
        for key in WIDE_VALUES:
            assert seen["wide"][key] in options[key], \
                "ONE UNIT: %s in force %s, the files hold %s" % (key, seen["wide"][key], options[key])
            self.record["wide"][key] = seen["wide"][key]

    # -- rules: saves and profiles
    @rule()
    @step
    def save_tick(self):
        """SAVED: once the save timer has ticked, each file holds the record."""
        self.wait_saved("after the save timer's tick")

    @rule(n=st.sampled_from(PROFILES), fails=st.booleans())
    @step
    def save_profile(self, n, fails):
        """*SAV n: the profile is the record (its files SAVED); a save whose
        script fails says so and leaves the profile saved before."""
        w = self.world
        if fails:
            with open(w.inst.file("/usr/sbin/tvl4700-save-profile.sh"), "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
        w.errors()
        w.command("*SAV %d" % n)
        errors = w.errors()
        w.standard_scripts()
        if fails:
            assert [e for e in errors if "profile %d not saved" % n in e], errors
            return
        assert errors == [], errors
        saved = w.read_files("profiles/%d/" % n)
        self.check_whole(saved, "profile %d" % n)
        problems = self.file_differences(saved)
        assert not problems, "SAVED: profile %d differs from the record %r" % (n, problems)
        self.learn_ranges(version_of_files(saved))
        self.profiles[n] = copy_version(self.record)

    @rule(n=st.sampled_from((0,) + PROFILES),
          script=st.sampled_from(("standard", "slow", "damages-and-fails", "full-disk")),
          then_filter=st.none() | st.tuples(st.sampled_from(SLOTS), FILTERS, CLIENTS, st.booleans()))
    @step
    def restore_profile(self, n, script, then_filter):
        """*RCL n (*RST for 0).  One that succeeds puts the profile's record
        in place whole; a profile never saved is refused, and so is every
        restore whose script fails: nothing changes, and the files are SAVED
        as they were (on a full disk, once there is room again).  (A change
        made meanwhile: change_during_restore.)  Then_filter: (slot,
        filter, client, mode first) a filter asked on the slot at once after
        a restore that succeeds (mode first: the mode other than the
        profile's asked just before the restore): the profile's mode stays
        in force."""
        w = self.world
        if then_filter is not None and then_filter[3]:
            slot = then_filter[0]
            profile = self.profiles.get(n, self.record)[channel(slot)]["mode"]
            self.change_now((slot, "mode", 1 - profile), then_filter[2])
            self.mode_reported(slot, 1 - profile)
        if script == "full-disk":
            if w.small_disk is None:
                return
            for name in ("ch1", "ch3"):
                shutil.copy(data_path(w.inst, "profiles/1/" + name), data_path(w.inst, name + ".profile"))
        if script != "standard":
            replace_restore_script(w.inst, RESTORE_SCRIPTS[script])
        w.errors()
        if script == "full-disk":
            fill(w.small_disk)
        w.scpi.write("*RST" if n == 0 else "*RCL %d" % n)
        assert w.scpi.query("*OPC?") == "1"
        if script == "full-disk":
            free(w.small_disk)
        errors = w.errors()
        w.standard_scripts()
        if os.path.exists(data_path(w.inst, "running")):
            os.remove(data_path(w.inst, "running"))
        if script in ("damages-and-fails", "full-disk") or n not in self.profiles:
            assert [e for e in errors if "not restored" in e], errors
            if script == "full-disk":
                self.wait_saved("a restore that failed on a full disk changes nothing, once there is room:")
            else:
                self.check_saved("a restore that failed changes nothing:")
            return
        assert errors == [], errors
        self.record = copy_version(self.profiles[n])
        if then_filter is not None:
            self.change_now((then_filter[0], "freqrange", then_filter[1]), then_filter[2])

    @rule(n=st.sampled_from((0,) + PROFILES), after_ms=st.integers(0, 100))
    @step
    def stop_during_restore(self, n, after_ms):
        """*RCL n (*RST for 0) and SIGTERM after_ms later: PROMPT.  A restore
        that the stop cut short or kept from starting says so on the console
        ("profile 3 not restored: the program is stopping"; a profile never
        saved may say that it never was), changes nothing (the files SAVED
        as they were), and the error queue holds its -250 at the next start;
        the queue holds none that the console did not say.  A restore the
        stop let end has put the profile's record in place whole, in the
        files; one that never came changed nothing: the files tell which."""
        w = self.world
        tvl = w.inst.tvl()
        w.errors()
        said = len(tvl.output())
        w.scpi.write("*RST" if n == 0 else "*RCL %d" % n)
        time.sleep(after_ms / 1000.0)   # the moment of the stop drawn, not a wait for an event
        status, took = w.stop_tvl(clients_first=False)
        assert took < STOP_BOUND, "PROMPT: the stop %d ms after *RCL %d took %.2f s" % (after_ms, n, took)
        assert status == 0, "PROMPT: the stop %d ms after *RCL %d ended with status %s" % (after_ms, n, status)
        reported = self.restore_reports(n, tvl.output()[said:])
        if reported:
            self.check_saved("a restore the stop ended (%s) changes nothing:" % reported)
        else:
            files = w.read_files()
            kept = self.saved_as(files, [v for v in (self.profiles.get(n), self.record) if v is not None])
            profile = self.profiles.get(n)
            assert kept is not None, "SAVED: after *RCL %d and a stop %d ms later, the files differ from the record " \
                "%r and from the profile's %r" % (n, after_ms, self.file_differences(files),
                                                  profile and self.file_differences(files, profile))
            say("    %s" % ("nothing changed" if self.saved_as(files, [self.record]) else
                            "the profile's record in place"))
            self.record = copy_version(kept)
            self.learn_ranges(version_of_files(files))
        if reported:
            say("    %s" % reported)
        w.start_tvl()
        self.check_reported(reported, "the stop %d ms after *RCL %d" % (after_ms, n))

    def restore_reports(self, n, output):
        """The -250 of each restore of profile n (*RST for 0) the program's
        output says it did not make (the script says why it refuses on its
        own, not counted)."""
        whose = "factory settings" if n == 0 else "profile %d" % n
        return ['-250,"Mass storage error; %s not restored: %s"' % (whose, reason)
                for reason in re.findall(r"  MeterModel +%s not restored: ([^\n]*)" % whose, output)]

    def check_reported(self, reported, what):
        """REPORTED: at the start, the error queue holds the restores the
        console said were not made, and no other."""
        queued = [e for e in self.world.errors() if "not restored" in e]
        assert queued == reported, "REPORTED: %s: the console said %r, the error queue at the next start holds %r" % (
            what, reported, queued)

    @rule(n=st.sampled_from((0,) + PROFILES), when=st.sampled_from(("script", "records")),
          change=st.sampled_from(MEANWHILE_CHANGES), client=st.sampled_from(("gpib", "json")),
          then_stop=st.none() | st.just("answered") | st.integers(0, 100))
    @step
    def change_during_restore(self, n, when, change, client, then_stop):
        """*RCL n (*RST for 0) from the TCP client, its script slow (a
        second), and a change from a second client (GPIB, or JSON) while the
        script runs or once the profile's files have become the records, as
        they are applied (over GPIB after status commands on its line, which
        are answered at once).  The change waits for the restore and is made on
        the record it leaves: the profile's when the restore succeeds, the
        one before it when it fails (a profile never saved); a limit is
        judged against that record's other limit.  A restore that failed
        has written the files back from the record before the change
        (SAVED, the change maybe written since).  Then_stop: "answered",
        SIGTERM once both are answered: PROMPT, SAVED, and IN FORCE after the
        start; a number, SIGTERM that many milliseconds after the change is
        sent, while it waits for its turn (stop_while_a_change_waits)."""
        w = self.world
        slot, key, _ = change
        if key in SCPI_ONLY:
            client = "gpib"
        elif key in JSON_ONLY:
            client = "json"
        if client == "gpib" and slot is not None and w.scpi_channel(slot) is None:
            if key in SCPI_ONLY:
                return
            client = "json"
        if key in THRESHOLDS and not self.probe_ready_soon(slot):
            return   # a limit needs the range a ready probe gives the channel
        succeeds = n in self.profiles
        judged_on = self.profiles[n] if succeeds else self.record
        if key in THRESHOLDS and change[2] < 0 and \
                judged_on[channel(slot)]["mode"] > self.record[channel(slot)]["mode"]:
            return   # made 0 or not as the card's report of the profile's AC has come or not
        made_by = "scpi" if client == "gpib" else "json"
        waiting = then_stop not in (None, "answered")
        replace_restore_script(w.inst, RESTORE_SCRIPTS["held" if waiting and when == "script" else "slow"])
        w.errors()
        said = len(w.inst.tvl().output())
        bus = w.gpib() if client == "gpib" else None
        try:
            w.scpi.write(("*RST" if n == 0 else "*RCL %d" % n) + ";*OPC?")
            wait_until(lambda: os.path.exists(data_path(w.inst, "running")), 30, poll=0.01, what="the script")
            if when == "records":
                wait_until(lambda: not os.path.exists(data_path(w.inst, "restore.journal")), 30, poll=0.002,
                           what="the profile's files the records")
            if bus is not None:
                # Status commands before the change run at once, the record
                # being applied or not: only a change waits for its turn.
                bus.send("*SRE 0;*SRE?;" + self.scpi_text(change, flux=judged_on["wide"]["fluxunits"]) + ";*OPC?")
                assert bus.read() == "0", "the status commands before the change did not run at once"
            else:
                w.web.send_raw((json.dumps(self.json_request(change)) + "\n").encode())
            if waiting:
                return self.stop_while_a_change_waits(n, when, change, made_by, bus, then_stop, said)
            assert w.scpi.read() == "1"
            answered = bus.read() == "1" if bus is not None else w.web.read_reply().get("success") is True
        finally:
            if bus is not None:
                bus.close()
        errors = w.errors()
        w.standard_scripts()
        os.remove(data_path(w.inst, "running"))
        if succeeds:
            assert errors == [], errors
            self.record = copy_version(self.profiles[n])
        else:
            assert [e for e in errors if "not restored" in e], errors
            files = w.read_files()
            assert self.saved_as(files, [self.record, self.judged(self.record, change, made_by)]) is not None, \
                "SAVED: a restore that failed, a change meanwhile: the files differ from the record %r" % (
                    self.file_differences(files))
        say("    %s, then %s" % ("the profile's record" if succeeds else "the record kept",
                                 "the change" if answered else "the change refused"))
        if answered:
            self.record = self.judged(self.record, change, made_by)
        if then_stop:
            status, took = w.stop_tvl()
            assert took < STOP_BOUND and status == 0, "PROMPT: the stop took %.2f s, status %s" % (took, status)
            self.check_saved("a change made during a restore, then a stop:")
            w.start_tvl()

    def stop_while_a_change_waits(self, n, when, change, made_by, bus, after_ms, said):
        """SIGTERM after_ms after the change (over GPIB, bus; else JSON) sent
        during *RCL n (the moment drawn): the change waits for its turn
        then, unless it comes after the stop began.  PROMPT.  While the
        script runs (held until the stop ends it), the change is neither
        made nor answered (JSON: no reply; GPIB: no 1 of the *OPC? after
        it), and the restore cut short changes nothing (SAVED as before,
        REPORTED).  Once the profile's files have become the records, their
        application may end before the stop: the files hold the record the
        restore left (the profile's, or the one before when it failed) with
        the change made on it when answered, maybe made when not (under way
        as the stop began), and never an upper limit below the lower one."""
        w = self.world
        tvl = w.inst.tvl()
        time.sleep(after_ms / 1000.0)   # the moment of the stop drawn, not a wait for an event
        status, took = w.sigterm()
        if bus is not None:
            bus.send("++ver")   # answered by gpib-sim after every reply the instrument sent before
            replies = [bus.read()]
            while replies[-1] not in (None, GPIB_SIM_VERSION):
                replies.append(bus.read())
            replies = replies[:-1]
            answered = replies == ["1"]
        else:
            line = w.web.read_until(b"\n")
            replies = [] if line is None else [line.decode("latin-1")]
            answered = line is not None and json.loads(line).get("success") is True
        w.close_clients()
        tvl.stop()
        w.standard_scripts()
        os.remove(data_path(w.inst, "running"))
        assert took < STOP_BOUND and status == 0, "PROMPT: the stop took %.2f s, status %s" % (took, status)
        reported = self.restore_reports(n, tvl.output()[said:])
        if when == "script":
            assert not replies, "the change waiting for its turn %d ms after it was sent, when the stop began, " \
                "answered %r" % (after_ms, replies)
            assert reported, "REPORTED: *RCL %d cut short in its script: the console says nothing" % n
            self.check_saved("a restore the stop cut short in its script, a change waiting meanwhile:")
        else:
            base = self.profiles[n] if n in self.profiles else self.record
            made = self.judged(base, change, made_by)
            files = w.read_files()
            kept = self.saved_as(files, [made] if answered else [made, base])
            assert kept is not None, "SAVED: a stop %d ms after a change sent as *RCL %d applied the records, the " \
                "change %s: the files differ from the record after it %r%s" % (
                    after_ms, n, "answered" if answered else "not answered", self.file_differences(files, made),
                    "" if answered else " and from the one before %r" % self.file_differences(files, base))
            self.record = copy_version(kept)
            self.learn_ranges(version_of_files(files))
        say("    the change %s, the stop %d ms after it" % ("answered" if answered else "not answered", after_ms))
        w.start_tvl()
        self.check_reported(reported, "a stop %d ms after a change sent during *RCL %d" % (after_ms, n))

    @rule(changes=st.lists(st.sampled_from(STREAM_CHANGES), min_size=1, max_size=6),
          save=st.none() | st.tuples(st.integers(0, 5), st.sampled_from(PROFILES)),
          client=st.sampled_from(("tcp", "gpib")), answers=st.integers(0, 3))
    @step
    def changes_across_the_stop(self, changes, save, client, answers):
        """Lines of one change and *OPC? each, maybe a profile save among
        them (save: (before which change, the profile)), sent at once on a
        TCP connection of their own or over GPIB, and SIGTERM once `answers`
        of them are answered (at once for 0): PROMPT; every change answered
        is in the files the stop wrote, with those before it (SAVED), and in
        force after the start (IN FORCE); of the others, the files say how
        many were made, in order.  A limit across the other limit is
        dropped, a negative one in AC made 0 (none after AC asked of its
        channel in the stream: the card's report may come before or after
        it).  A save answered holds the record of its line; one not answered
        holds it or the profile before (none, for a profile never saved)."""
        w = self.world
        lines = []       # (text, the profile it saves or None)
        versions = [self.record]   # the record before the first line, and after each
        went_ac = [()]   # the slots AC was asked of up to each version (their cards' reports may have come)
        for i, change in enumerate(list(changes) + [None]):
            if save is not None and i == min(save[0], len(changes)):
                lines.append(("*SAV %d;*OPC?" % save[1], save[1]))
                versions.append(versions[-1])
                went_ac.append(went_ac[-1])
            if change is None:
                break
            slot, key, value = change
            if slot is not None and w.scpi_channel(slot) is None:
                continue
            if key in THRESHOLDS and (not self.probe_ready_soon(slot) or (value < 0 and slot in went_ac[-1])):
                continue
            lines.append((self.scpi_text(change, flux=versions[-1]["wide"]["fluxunits"]) + ";*OPC?", None))
            versions.append(self.judged(versions[-1], change))
            went_ac.append(went_ac[-1] + ((slot,) if key == "mode" and value == 1 else ()))
        w.close_clients()
        tvl = w.inst.tvl()
        stream = w.gpib() if client == "gpib" else RawLines(w.inst.scpi_port())
        with stream:
            for text, _ in lines:
                stream.send(text)
            replies = [stream.read() for _ in range(min(answers, len(lines)))]
            tvl.proc.send_signal(signal.SIGTERM)
            started = time.monotonic()
            status = tvl.proc.wait(STOP_BOUND + 10)
            took = time.monotonic() - started
            if client == "gpib":
                stream.send("++ver")
            while replies[-1:] != [None] and replies[-1:] != [GPIB_SIM_VERSION]:
                replies.append(stream.read())
        tvl.stop()
        answered = len(replies) - 1
        assert replies[:-1] == ["1"] * answered, "the lines answered %r" % replies
        assert took < STOP_BOUND and status == 0, "PROMPT: the stop took %.2f s, status %s" % (took, status)
        files = w.read_files()
        kept = [(i, reported) for i in range(answered, len(versions))
                for reported in self.reports_pending(versions[i], went_ac[i])
                if not self.file_differences(files, reported)]
        assert kept, "SAVED: %d of %d lines answered before the stop, the files differ from the record after " \
            "each from the last answered on: %r" % (answered, len(lines), [self.file_differences(files, version)
                                                                             for version in versions[answered:]])
        say("    %d of %d lines answered, the files as after %d" % (answered, len(lines), kept[0][0]))
        for i, (_, n) in enumerate(lines):
            if n is not None:
                self.check_stream_save(n, versions[i], i < answered, went_ac[i])
        self.record = copy_version(kept[0][1])
        self.learn_ranges(version_of_files(files))
        w.start_tvl()

    def check_stream_save(self, n, version, answered, went_ac):
        """Profile n once a save of a stream has come (answered) or maybe
        come: it holds the record of the save's line (the cards' reports of
        the AC asked before it come or not), or, not answered, the profile
        saved before (none when none was); it is that from then on."""
        saved = profile_files(self.world.inst, n)
        candidates = self.reports_pending(version, went_ac) + ([] if answered else [self.profiles.get(n)])
        if saved is None:
            assert None in candidates, "SAVED: no profile %d after its save %s" % (
                n, "answered" if answered else "not answered, and one saved before it")
            self.profiles.pop(n, None)
            return
        self.check_whole(saved, "profile %d" % n)
        assert [v for v in candidates if v is not None and not self.file_differences(saved, v)], \
            "SAVED: profile %d differs from the record of its save%s %r" % (
                n, "" if answered else ", and from the profile before", self.file_differences(saved, version))
        self.profiles[n] = version_of_files(saved)

    @rule(slot=st.sampled_from(SLOTS), then_filter=st.none() | st.tuples(FILTERS, CLIENTS, st.booleans()))
    @step
    def reload_channel_file(self, slot, then_filter):
        """Diagnostic option 7: the channel reads its file again as it is.
        The file holds the record, or, until the save timer writes a change,
        the settings before it: the channel takes the file whole as it finds
        it, the units stay one value (ONE UNIT), the file's or the record's.
        The file read before and after the command tells which: the same
        both times, the channel found that one (what is in force cannot
        tell while it still shows the settings before, which may be the
        record's); written meanwhile by the save timer, either.
        Then_filter: (filter, client, mode first) a filter asked at once
        after the command (mode first: the mode other than the file's asked
        just before it, a request the file then replaces): the file's mode
        stays in force."""
        w = self.world
        n = w.scpi_channel(slot)
        if n is None:
            return
        name = channel(slot)
        if then_filter is not None and then_filter[2]:
            on_file = number(w.read_files()[name]["mode"])
            self.change_now((slot, "mode", 1 - on_file), then_filter[1])
            self.mode_reported(slot, 1 - on_file)
        before = version_of_files(w.read_files(), wide_from=name)
        w.command(":DIAG%d:OPT 7" % n)
        after = version_of_files(w.read_files(), wide_from=name)
        filtered = []
        if then_filter is not None:
            change = (slot, "freqrange", then_filter[0])
            if self.send(change, then_filter[1]):
                filtered.append((change, then_filter[1]))
        found = [before] if after[name] == before[name] else [before, after]
        candidates = []
        for on_disk in found:
            for wide in (before["wide"], self.record["wide"]):
                candidate = copy_version(self.record)
                candidate[name] = dict(on_disk[name])
                candidate["wide"] = dict(wide)
                candidates.append(self.taken(candidate, filtered))
        self.resolve(candidates, "option 7 on channel %d (the file held %s)%s" % (
            slot, " then ".join(repr(on_disk[name]) for on_disk in found),
            ", then %r" % (filtered,) if filtered else ""))

    @precondition(lambda self: self.world.cards == "up")
    @rule(then_filter=st.none() | st.tuples(st.sampled_from(SLOTS), FILTERS, CLIENTS))
    @step
    def initialize_channel_processors(self, then_filter):
        """The links go down and up and every card is synced again: no
        setting changes.  Then_filter: (slot, filter, client) a filter asked
        as soon as the channel's probe is ready again, its card just synced
        (the program's own DC at the load is a mode asked a moment before):
        the record's mode stays in force.  The step ends once every channel
        measures again.  Not on the single-channel model (learnt at a start
        without the cards), whose menus the walk to the entry does not know:
        nothing is done there."""
        w = self.world
        if w.model != "4730":
            return
        w.initialize_channel_processors()
        if then_filter is not None:
            slot, value, client = then_filter
            wait_until(lambda: w.web.ask("pollChannel", channel=slot)["probeState"] == 2, 60, poll=0.02,
                       what="the probe of slot %d ready again" % slot)
            self.change_now((slot, "freqrange", value), client)
        # Every card synced again: until its card is ready a channel does not
        # hear it, and shows the mode and filter of before the load.
        w.wait_measuring()

    # -- the invariants
    def mode_reported(self, slot, mode):
        """A mode just asked of a card that is heard (its probe ready) is
        shown once the card has reported it: waited for, so that the report
        (one of AC makes the channel's negative limits 0) comes before what
        the step does next."""
        if self.probe_ready(slot):
            wait_until(lambda: self.world.web.ask("pollChannel", channel=slot)["mode"] == mode, 10, poll=0.01,
                       what="slot %d reporting the mode asked" % slot)

    def probe_ready(self, slot):
        return self.world.cards == "up" and self.world.web.ask("pollChannel", channel=slot)["probeState"] == 2

    def probe_ready_soon(self, slot):
        """Whether the probe of the slot is ready, or gets ready within a few
        seconds (as it does a moment after a start)."""
        try:
            return self.world.cards == "up" and wait_until(lambda: self.probe_ready(slot), 10, poll=0.2)
        except TimeoutError:
            return False

    def checkable(self):
        keys = set(CHANNEL_VALUES) | set(WIDE_VALUES) | set(METER_VALUES)
        if self.world.cards != "up":
            keys -= set(CARDS_OWN)
        if not self.world.synced:
            keys -= set(CHANNEL_VALUES)
        return keys

    def settled(self, candidates=None, timeout=SETTLE):
        """What is in force, once it is the record (or one of the candidates),
        or as it stands after the time a step may take to settle."""
        expected = candidates or [self.record]
        keys = self.checkable()
        deadline = time.monotonic() + timeout
        while True:
            seen, units = self.world.observe()
            seen["units"] = units
            if any(not differences(want, seen, keys) for want in expected) or time.monotonic() > deadline:
                return seen
            time.sleep(0.2)

    def resolve(self, candidates, what):
        """The record becomes the candidate the program keeps.  What a
        channel shows of its card's mode, filter and range is the card's
        last report, which may for a while be a candidate that is not the
        record's: of two requests at once the card reports the first before
        the second, a card being synced again is not heard until it is ready
        (the channel shows the mode before the step), and while the cards are
        away nothing new shows.  Where the candidates differ in what a card
        owns, or in what cannot be seen now, the channel's file decides, once
        the save timer has written it after the step (a record that the step
        left as it was is not written again: after a tick without a write the
        file holds it already); what is in force must then become that
        candidate.  Elsewhere (units, holds, outputs) what is in force once
        the requests are answered is the record."""
        since = time.time_ns()
        # A mode asked during the step: its card's report of AC may have
        # made the channel's negative limits 0.
        went_ac = [s for s in SLOTS if any(c[channel(s)]["mode"] == 1 for c in candidates)]
        candidates = [v for c in candidates for v in self.reports_pending(c, went_ac)]
        keys = self.checkable()
        unseen = set(CARDS_OWN) | (set(CHANNEL_VALUES) - keys)
        apart = {d[0] for c in candidates for d in differences(c, candidates[0], unseen)}
        if apart:
            candidates = self.kept_on_file(candidates, apart, since, what)
        seen = self.settled(candidates=candidates)
        matching = [c for c in candidates if not differences(c, seen, keys)]
        assert matching, "IN FORCE: %s: in force, each candidate's (place, key, its, in force) %r" % (
            what, [differences(c, seen, keys) for c in candidates])
        self.record = copy_version(matching[0])

    def kept_on_file(self, candidates, places, since, what):
        """The candidates whose channel settings the files hold once the save
        timer has written the files of the places after since (time_ns), or
        once a tick has passed without such a write."""
        deadline = time.monotonic() + SAVE_TICK + 5
        while True:
            rewritten = all(self.world.written_at(name) > since for name in places)
            files = version_of_files(self.world.read_files())
            written = [c for c in candidates if not differences(c, files, set(CHANNEL_VALUES))]
            if (rewritten and written) or time.monotonic() > deadline:
                break
            time.sleep(0.25)
        assert written, "SAVED: %s: the files hold %r, none of %r" % (
            what, {place: files[place] for place in sorted(places)}, candidates)
        return written

    @invariant()
    def in_force(self):
        """IN FORCE and ONE UNIT."""
        if self.world.cards == "held":
            self.held_ac |= {s for s in SLOTS if self.record[channel(s)]["mode"] == 1}
        self.take_ac_reports()
        seen = self.settled()
        problems = differences(self.record, seen, self.checkable())
        assert not problems, "IN FORCE: (place, key, the record's, in force) %r" % problems
        if self.world.cards == "up":
            self.learn_ranges(seen)
        units = seen["units"]
        assert {u[0] for u in units.values()} == {self.record["wide"]["fluxunits"]}, \
            "ONE UNIT: the channels' flux units %r" % units
        assert {u[1] for u in units.values() if u[1] is not None} <= {"FCK"[self.record["wide"]["tempunits"]]}, \
            "ONE UNIT: the channels' temperature units %r" % units

    @invariant()
    def files_whole_and_set_by_someone(self):
        """WHOLE and SET BY."""
        files = self.world.read_files()
        self.check_whole(files, "on disk")
        for name, values in files.items():
            for key, text in values.items():
                allowed = self.set_by.get((name, key))
                if allowed is None or (key == "range" and values.get("autorange") == "1"):
                    continue
                assert any(same(value, number(text)) for value in allowed), \
                    "SET BY: %s holds %s: %s, which nobody set (%r)" % (name, key, text, sorted(allowed))

    # -- the checks the rules share
    def take_ac_reports(self):
        """With the cards on the bus, by the time what a step changed is in
        force each card has reported the mode of its channel's record: in
        AC, the channel's negative limits are 0."""
        if self.world.cards == "up" and self.world.synced:
            self.record = zeroed(self.record, [s for s in SLOTS if self.record[channel(s)]["mode"] == 1])

    def reports_pending(self, version, slots=()):
        """The version, and (the cards on the bus) what the cards' reports of
        AC that may not have come yet make of it, for the channels in AC in
        it and those of the slots (AC asked and maybe left since): until
        they come, the files and what is in force hold either."""
        if self.world.cards != "up":
            return [version]
        return ac_reports(version, [s for s in SLOTS if version[channel(s)]["mode"] == 1] + list(slots))

    def saved_as(self, files, versions, slots=()):
        """The first of the versions, as reports of AC pending may leave
        each (reports_pending), that the files hold; None."""
        for version in versions:
            for reported in self.reports_pending(version, slots):
                if not self.file_differences(files, reported):
                    return reported
        return None

    def check_whole(self, files, when):
        for name, values in files.items():
            keys = METER_DEFAULTS if name == "bp" else CHANNEL_DEFAULTS
            assert values is not None, "WHOLE: %s: no file %s" % (when, name)
            missing = [key for key in keys if key not in values]
            assert not missing, "WHOLE: %s: %s lacks %r" % (when, name, missing)
            for key in keys:
                try:
                    float(values[key])
                except ValueError:
                    raise AssertionError("WHOLE: %s: %s holds %s: %r" % (when, name, key, values[key]))
            if name != "bp":
                assert float(values["clupperthresh"]) >= float(values["cllowerthresh"]), \
                    "WHOLE: %s: %s holds the upper limit %s below the lower %s" % (
                        when, name, values["clupperthresh"], values["cllowerthresh"])

    def file_differences(self, files=None, version=None):
        """(place, key, the record's, the file's) for each setting where the
        files differ from the record (or the version)."""
        files = files or self.world.read_files()
        version = version or self.record
        self.check_whole(files, "on disk")
        found = differences(version, version_of_files(files), set(CHANNEL_VALUES) | set(METER_VALUES))
        for slot in SLOTS:
            for key in WIDE_VALUES:
                if number(files[channel(slot)][key]) != version["wide"][key]:
                    found.append((channel(slot), key, version["wide"][key], number(files[channel(slot)][key])))
        return found

    def wait_saved(self, when):
        """Within a tick of the save timer the files hold the record."""
        deadline = time.monotonic() + SAVE_TICK + 5
        while self.saved_as(self.world.read_files(), [self.record]) is None:
            assert time.monotonic() < deadline, "SAVED: %s %r" % (when, self.file_differences())
            time.sleep(0.25)

    def check_saved(self, when):
        files = self.world.read_files()
        assert self.saved_as(files, [self.record]) is not None, \
            "SAVED: %s the files differ from the record %r" % (when, self.file_differences(files))
        self.learn_ranges(version_of_files(files))

    def teardown(self):
        """The last stop: PROMPT and SAVED (unless a step has failed already:
        then only the stop, so that the failure reported is the step's)."""
        failed = sys.exc_info()[0] is not None
        w = self.world
        if w.cards == "held":
            w.mendra().proc.send_signal(signal.SIGCONT)
            w.cards = "up"
        if w.tvl_running():
            status, took = w.stop_tvl()
            if failed:
                return
            assert took < STOP_BOUND and status == 0, "PROMPT: the last stop took %.2f s, status %s" % (took, status)
            self.check_saved("after the last stop")


# -- the runs


def machine_settings(examples, steps):
    return settings(max_examples=examples, stateful_step_count=steps, deadline=None, database=None,
                    print_blob=True, suppress_health_check=list(HealthCheck),
                    verbosity=Verbosity.verbose if os.environ.get("TVL_SETTINGS_VERBOSE") else Verbosity.normal)


def run_seed(value, examples, steps):
    """A run of the machine from one seed, as pytest's --hypothesis-seed
    gives it."""
    print("seed %d (pytest --hypothesis-seed=%d replays it)" % (value, value), flush=True)
    hypothesis.core.global_force_seed = value
    try:
        run_state_machine_as_test(SettingsMachine, settings=machine_settings(examples, steps))
    finally:
        hypothesis.core.global_force_seed = None


# The fixed run, in parts that CTest runs side by side (one instrument each):
# each part a seed of its own, the same sequences every time.  Among their
# steps: 4700 a filter asked just after "Initialize Chnl Procs" on channel 2
# (in AC), a unit set over GPIB as *RCL 1's records are applied with
# SIGTERM 98 ms later, and a lower limit of -6 on channel 2 in AC, which is
# 0; 4810 a filter asked just after option 7 with a mode asked before it, a
# hold set over JSON as a restore's records are applied, then a stop, seven
# lines with a *SAV among them streamed over GPIB across the stop, and AC
# asked over GPIB during a restore, whose report makes channel 3's lower
# limit of -6 0; 7999 lines with AC and a limit streamed over GPIB across
# the stop, a stop 15 ms after *RCL 1, and a filter asked over GPIB as *RCL
# 2's script runs, SIGTERM 92 ms later while it waits for its turn.
FIXED_SEEDS = (4700, 4810, 7999)
FIXED_EXAMPLES = 5
FIXED_STEPS = 12


@pytest.mark.parametrize("part", range(len(FIXED_SEEDS)))
def test_settings_hold_through_every_interleaving(request, part):
    """The fixed run: FIXED_EXAMPLES sequences (the first ones short) of up to
    FIXED_STEPS steps from each of the FIXED_SEEDS, one seed per part.
    TVL_SETTINGS_MINUTES=N: fresh seeds for N minutes, 15 sequences of up to
    15 steps each; --hypothesis-seed=N: that seed (both in part 0 alone).
    TVL_SETTINGS_EXAMPLES and TVL_SETTINGS_STEPS change the sizes."""
    global WORLD
    minutes = float(os.environ.get("TVL_SETTINGS_MINUTES", "0"))
    given = request.config.getoption("hypothesis_seed", None)
    fixed = given is None and minutes <= 0
    if not fixed and part:
        pytest.skip("a seed given or a long run runs in part 0")
    examples = int(os.environ.get("TVL_SETTINGS_EXAMPLES", str(FIXED_EXAMPLES) if fixed else "15"))
    steps = int(os.environ.get("TVL_SETTINGS_STEPS", str(FIXED_STEPS) if fixed else "15"))
    WORLD = World()
    try:
        if fixed:
            run_seed(FIXED_SEEDS[part], examples, steps)
        elif given is not None:
            run_seed(int(given), examples, steps)
        else:
            end = time.monotonic() + minutes * 60
            seeds = 0
            while time.monotonic() < end:
                run_seed(random.SystemRandom().randrange(2 ** 32), examples, steps)
                seeds += 1
            print("%d seeds, %d sequences run, nothing found" % (seeds, Counter.sequences))
    finally:
        WORLD.close()
        WORLD = None
