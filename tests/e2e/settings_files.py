"""The settings files of an end-to-end test, and the events they meet: the
user's files and a profile written into a sandbox, the files read back, the
cards killed, held and started again, the restore script replaced, and a
watch on the bus that tells in which order the instrument's commands to a
card and the test's own steps came.

The user's files (every channel on a fixed range, oersted) and profile 2
(tesla, kelvin, other modes and ranges) differ in every setting the tests
look at, so that a file or a reading shows whose value it holds."""
import os
import re
import signal
import time

from instrument import CHANNEL_KEYS, channel_file, time_bound, wait_until

SLOTS = (1, 2, 3)
CHANNEL_FILES = ("ch1", "ch2", "ch3")
FILES = ("bp",) + CHANNEL_FILES
PROFILE = 2

FLUX_UNITS = ("GAUSS", "TESLA", "OERSTED", "AM")
TEMPERATURE_UNITS = ("FAR", "CEL", "K")

# The user's: oersted and Celsius; channel 2 in AC.
USERS_CHANNELS = {
    "ch1": dict(mode=0, range=2, autorange=0, fluxunits=2, tempunits=1),
    "ch2": dict(mode=1, range=1, autorange=0, fluxunits=2, tempunits=1),
    "ch3": dict(mode=0, range=2, autorange=0, fluxunits=2, tempunits=1),
}
# The meter file as tvl4700 writes it: its 20 keys in order.
METER_KEYS = (("holdactive", 0), ("minhold", 0), ("maxhold", 0), ("vdacmode", 0), ("vdacrange", 30),
              ("adacmode", 0), ("adacrange", 30), ("buttonlevel", 5), ("lcdlevel", 5), ("angleunits", 0),
              ("timebase", 5), ("triggermode2", 0), ("triggerslope", 0), ("triggerchannel", 2), ("gpibaddress", 1),
              ("rs232speed", 2), ("rs232databits", 1), ("rs232stopbits", 0), ("rs232parity", 0),
              ("rs232flowcontrol", 0))


def meter_file(**values):
    return "".join("%s: %s\n" % (key, values.get(key, value)) for key, value in METER_KEYS)


USERS_METER = meter_file(lcdlevel=4)
# Profile 2: tesla and kelvin; channel 2 in DC on range 2.
PROFILE_CHANNELS = {
    "ch1": dict(mode=1, range=1, autorange=0, fluxunits=1, tempunits=2, zeromode=1),
    "ch2": dict(mode=0, range=2, autorange=0, fluxunits=1, tempunits=2, zeromode=1),
    "ch3": dict(mode=1, range=0, autorange=0, fluxunits=1, tempunits=2, zeromode=1),
}
PROFILE_METER = meter_file(angleunits=1, vdacmode=4)


def data_path(inst, name):
    return inst.file("/var/lib/tarvel/" + name)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def users_files():
    files = {name: channel_file(**values) for name, values in USERS_CHANNELS.items()}
    files["bp"] = USERS_METER
    return files


def profile_files():
    files = {name: channel_file(**values) for name, values in PROFILE_CHANNELS.items()}
    files["bp"] = PROFILE_METER
    return files


def put_users_files(inst, profile=True):
    """The user's files in the sandbox, and profile 2 beside them."""
    for name, text in users_files().items():
        write(data_path(inst, name), text)
    if profile:
        for name, text in profile_files().items():
            write(data_path(inst, "profiles/%d/%s" % (PROFILE, name)), text)


def read_bytes(inst, name):
    try:
        with open(data_path(inst, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def settings(inst, name):
    """A settings file's values by key ("fluxunits": "2"); None when there is
    no file."""
    data = read_bytes(inst, name)
    if data is None:
        return None
    return dict(re.findall(r"^(\w+): (.*)$", data.decode("latin-1"), re.M))


def profile_settings(inst, n, name):
    """A file of profile n as a restore takes it (settings(): None when there
    is none): from the profile's folder, or from the name a save cut between
    its two renames left it under."""
    for folder in ("profiles/%d" % n, "profiles/.%d.old" % n):
        found = settings(inst, "%s/%s" % (folder, name))
        if found is not None:
            return found
    return None


def channel_values(values):
    """Every key of a channel file as text, the defaults where values lacks
    the key."""
    return {key: str(values.get(key, default)) for key, default in CHANNEL_KEYS}


def leftovers(inst):
    """Files in the data folder that are neither settings files nor the
    program's own (a profile script's copies, temporary files)."""
    return sorted(name for name in os.listdir(data_path(inst, ""))
                  if name.endswith(".restore") or ".tmp" in name)


# -- the restore script


def replace_restore_script(inst, body):
    """Puts a restore script of the test's in place of the stand-in: body
    runs in the data folder, with $1 the profile number; the profile's files
    are in profiles/$1."""
    path = inst.file("/usr/sbin/tvl4700-restore-profile.sh")
    with open(path, "w") as f:
        f.write('#!/bin/sh\ncd "$(dirname "$0")/../../var/lib/tarvel" || exit 9\n' + body)
    os.chmod(path, 0o755)


# -- the programs


def kill(process):
    """Ends a program at once, as a crash or a pulled plug would."""
    process.proc.send_signal(signal.SIGKILL)
    process.proc.wait()
    process.stop()


def stop_tvl(inst, bound=4.0):
    """SIGTERM to tvl4700: it must end, with status 0, within its bound."""
    tvl = inst.tvl()
    tvl.proc.send_signal(signal.SIGTERM)
    started = time.monotonic()
    status = tvl.proc.wait(time_bound(bound) + 6)
    took = time.monotonic() - started
    assert took < time_bound(bound), "tvl4700 took %.2f s to stop" % took
    assert status == 0, tvl.output()[-2000:]
    tvl.stop()


def start_cards(inst):
    return inst.start_program(inst.cards, ["-can", inst.bus]).wait_for_output("Using CAN ", 30)


def restart_cards(inst):
    """mendra killed and started again at once: its cards report a probe
    found while the channels hold a ready one (a card restarted)."""
    kill(inst.procs[inst.cards])
    start_cards(inst)


# -- the bus, in order


MARK_ID = 0x7F0   # to no node: a mark the test puts on the bus


def card_command(slot, code):
    """The identifier of a command from tvl4700 to the card in the slot."""
    return 0x100 | {1: 3, 2: 4, 3: 5}[slot] << 5 | code


def card_report(slot, code):
    return {1: 3, 2: 4, 3: 5}[slot] << 8 | 0x20 | code


HELLO = 0x0A
SEND_ALL = 0x05
SET_MODE = 0x00
PROBE_PRESENCE = 0x05


class BusWatch:
    """canbus-dump of tvl4700's commands to one card, that card's probe
    reports and the test's marks.  The bus delivers frames in the order they
    were sent, so a mark sent after a step (a reply received) falls after
    every command sent before it."""

    def __init__(self, inst, slot):
        self.inst = inst
        self.slot = slot
        base = card_command(slot, 0)
        self.dump = inst.canbus_dump("%03X:7E0,%03X:7FF,%03X:7FF" % (base, card_report(slot, PROBE_PRESENCE), MARK_ID))
        self.sender = inst.canbus_sender()
        self.marks = 0
        # The dump's lines parsed so far (each call parses what came since).
        self.seen = []
        self.parsed = 0
        self.lines = 0
        # Once the dump shows a mark, it sees every later frame.
        wait_until(lambda: self.mark() and len(self.frames(kinds=("mark",))) > 0, 20, poll=0.3,
                   what="canbus-dump listening")

    def mark(self):
        """A mark on the bus after everything the instrument sent so far;
        returns its number."""
        self.marks += 1
        self.sender.send("%03X#%02X" % (MARK_ID, self.marks & 0xFF))
        return self.marks

    def frames(self, since=0, kinds=None):
        """The frames seen, from the index since on: (index, kind, id, data),
        kind "command", "probe" (the card's probe report) or "mark"."""
        text = self.dump.output()
        end = text.rfind("\n") + 1   # whole lines only
        for line in text[self.parsed:end].split("\n")[:-1]:
            parts = line.split()
            index = self.lines
            self.lines += 1
            if len(parts) < 3:
                continue
            ident = int(parts[1], 16)
            data = [int(b, 16) for b in parts[3:]]
            kind = "mark" if ident == MARK_ID else "probe" if ident & 0x700 != 0x100 else "command"
            self.seen.append((index, kind, ident, data))
        self.parsed = end
        return [f for f in self.seen if f[0] >= since and (kinds is None or f[1] in kinds)]

    def count(self):
        return self.dump.output().count("\n")

    def index_of_mark(self, number):
        for index, kind, _, data in self.frames(kinds=("mark",)):
            if data and data[0] == number & 0xFF:
                return index
        return None


def sync_command(frame):
    """A command of a card's sync: anything but the greeting and the
    send-all that start it."""
    _, kind, ident, _ = frame
    return kind == "command" and ident & 0x1F not in (HELLO, SEND_ALL)
