"""The vector sum while the channels get their first readings: a sum is
served only when it was made of a reading of every channel.  Polled as fast
as the ports answer from the moment tvl4700 is up, and again from the moment
the cards come back after they were lost: every sum served (:CALC:VSUM?, the
sum of :MEAS:FLUX:ALL?, pollMeter's vsumValue) must be the size of a vector
made of readings the channels showed around that moment, never of a channel
still without one (a placeholder 0 in its place).  Until such a sum exists
the sum is NPC, or the text of a channel without a reading.

mendra's probes measure no field: each reading is the card's noise, a
sizeable part of the range's full scale, and a new one comes every second.
So a sum cannot be checked against the readings of the same moment (they
may be a second newer); it is checked against the readings each channel
showed shortly before and after it, as closely as the printed digits
allow."""
import bisect
import itertools
import math
import re
import signal
import time

from instrument import Instrument, wait_until
from jsonclient import JsonClient
from scpiclient import open_session

SLOTS = (1, 2, 3)
NUMBER = re.compile(r"^[-+]?\d+(?:\.(\d*))?$")
JSON_READING = re.compile(r"^([-+]?\d+(?:\.(\d*))?)(mG|G|kG)$")
GAUSS_PER = {"mG": 1e-3, "G": 1.0, "kG": 1e3}
# What pollMeter's vsumValue says in place of a sum: the text of a channel
# without a reading at the moment of the poll ("Initializing..." while a card
# that answered has not reported its probe yet: the first round can come
# that early).
NO_READING_TEXTS = {"Initializing...", "Configuring probe", "No probe connected", "No card present",
                    "Zeroing..."}
# A served sum was computed at one of channel 1's readings (one a second),
# from the readings the channels held then: a reading it was made of was
# shown at most about two seconds before the sum is read.  Generous for the
# sanitizer builds; a reading shown later than the sum is read can only be
# the one it was made of when the poll came just before that reading.
BEFORE = 4.0
AFTER = 1.0
# How long the polls go on once every channel shows a reading; a round of
# polls starts every PACE seconds at most (as fast as the ports answer under
# the sanitizers).
AFTER_VALID = 6.0
PACE = 0.02
# Polls further apart than this may miss a reading of a channel altogether
# (one comes every second): where they did around a sum, the polls cannot
# tell which readings the sum may have been made of, and the sum is judged
# only by its form (under a heavy load a round of polls can take a second).
SEEN_GAP = 0.8


class Value:
    """A number as printed: its value in gauss and half its last digit's
    step (the rounding the text may hide)."""

    def __init__(self, value, decimals, scale=1.0):
        self.value = value * scale
        self.slack = 0.5 * 10.0 ** -decimals * scale

    def __repr__(self):
        return "%g" % self.value


def number(text, scale=1.0):
    m = NUMBER.match(text)
    return Value(float(text), len(m.group(1) or ""), scale) if m else None


def json_reading(text):
    m = JSON_READING.match(text)
    return Value(float(m.group(1)), len(m.group(2) or ""), GAUSS_PER[m.group(3)]) if m else None


def norm(values):
    return math.sqrt(sum(v.value ** 2 for v in values))


def matches_norm(total, values):
    """total is the size of the vector of values, within the rounding of
    every number printed (and float's precision)."""
    slack = total.slack + sum(v.slack for v in values) + 1e-5 * abs(total.value) + 1e-6
    return abs(total.value - norm(values)) <= slack


def same_reading(a, b):
    return abs(a.value - b.value) <= a.slack + b.slack + 1e-5 * abs(a.value) + 1e-6


class Round:
    """One round of polls: the sums served and the live readings."""

    def __init__(self, scpi, web):
        self.time = time.monotonic()
        self.all = scpi.query(":MEAS:FLUX:ALL?")
        self.vsum = scpi.query(":CALC:VSUM?")
        self.meter = web.ask("pollMeter", vsum=True)
        self.measured = [scpi.query(":MEAS%d:FLUX?" % slot) for slot in SLOTS]
        self.channels = [web.ask("pollChannel", channel=slot) for slot in SLOTS]

    def live(self, index):
        """Channel index's readings in this round (SCPI's and JSON's)."""
        poll = self.channels[index]
        found = [number(self.measured[index]), json_reading(poll["fluxReading"]) if poll["valid"] else None]
        return [value for value in found if value]

    def all_valid(self):
        return all(r["valid"] for r in self.channels)

    def __repr__(self):
        return "%.2f: ALL? %s, VSUM? %s, vsumValue %r, MEAS? %s, readings %s" % (
            self.time, self.all, self.vsum, self.meter["vsumValue"], self.measured,
            [r["fluxReading"] for r in self.channels])


def poll_until_settled(scpi, web, timeout=90.0):
    """Polls without pause until every channel has shown a reading for
    AFTER_VALID seconds; returns the rounds."""
    rounds = []
    end = time.monotonic() + timeout
    settled = None
    while settled is None or time.monotonic() < settled:
        rounds.append(Round(scpi, web))
        time.sleep(max(0.0, rounds[-1].time + PACE - time.monotonic()))
        if settled is None and rounds[-1].all_valid():
            settled = time.monotonic() + AFTER_VALID
        if time.monotonic() > end:
            raise TimeoutError("every channel showing a reading; last round %r" % rounds[-1])
    return rounds


def readings_around(rounds, times, moment):
    """Per channel, the readings shown from BEFORE seconds before moment to
    AFTER seconds after it (those the channel may have had at a sum read at
    moment), or None where the polls of that stretch were too far apart to
    see every reading.  times: the rounds' times."""
    first = bisect.bisect_left(times, moment - BEFORE)
    last = bisect.bisect_right(times, moment + AFTER)
    span = times[max(0, first - 1):min(len(times), last + 1)]
    if any(later - earlier > SEEN_GAP for earlier, later in zip(span, span[1:])):
        return None
    found = [[] for _ in SLOTS]
    for r in rounds[first:last]:
        for index in range(len(SLOTS)):
            for value in r.live(index):
                if not any(same_reading(value, seen) for seen in found[index]):
                    found[index].append(value)
    return found


def made_of_readings(total, around):
    return any(matches_norm(total, combination) for combination in itertools.product(*around))


def check_sums(rounds):
    """Every sum served in rounds was made of three readings; returns how
    many of each kind were served."""
    served = {"ALL?": 0, "VSUM?": 0, "vsumValue": 0}
    times = [r.time for r in rounds]
    for r in rounds:
        around = readings_around(rounds, times, r.time)
        fields = r.all.split(",")
        assert len(fields) == 4 or r.all == "NPC", r
        if len(fields) == 4:
            values = [number(f) for f in fields]
            for index, (field, value) in enumerate(zip(fields, values[:3])):
                assert field == "NPC" or value, r
                # A channel's value in the row is a reading it showed, not a
                # stand-in for a reading it did not have.
                if value and around:
                    assert any(same_reading(value, seen) for seen in around[index]), \
                        "channel %d: %s is none of its readings %s; %r" % (index + 1, field, around[index], r)
            if values[3]:
                assert all(values[:3]), "a sum with a channel without its reading: %r" % r
                assert matches_norm(values[3], values[:3]), r
                served["ALL?"] += 1
            else:
                assert fields[3] == "NPC", r
        vsum = r.vsum.split(",")
        if r.vsum == "NPC":
            pass
        else:
            assert len(vsum) == 4 and all(number(f) for f in vsum), r
            assert not around or made_of_readings(number(vsum[0]), around), \
                "VSUM? %s is made of no readings of the channels %s; %r" % (vsum[0], around, r)
            served["VSUM?"] += 1
        text = r.meter["vsumValue"]
        value = json_reading(text)
        if value:
            assert not around or made_of_readings(value, around), \
                "vsumValue %s is made of no readings of the channels %s; %r" % (text, around, r)
            served["vsumValue"] += 1
        else:
            assert text in NO_READING_TEXTS, r
            assert r.meter["xAngle"] == "", r
    return served


def check_start_and_sums(rounds):
    # The polls began before every channel had a reading (on a loaded
    # machine one may have its first before the first poll), and sums were
    # served once all three had theirs.
    assert not rounds[0].all_valid(), rounds[0]
    served = check_sums(rounds)
    assert all(count >= 3 for count in served.values()), served
    last = rounds[-1]
    assert last.vsum != "NPC" and "NPC" not in last.all and json_reading(last.meter["vsumValue"]), last


def test_only_sums_made_of_three_readings_are_served_at_start_and_after_the_cards_return():
    with Instrument() as inst:
        scpi = open_session(inst.scpi_port())
        web = JsonClient(inst.json_port())
        try:
            check_start_and_sums(poll_until_settled(scpi, web))

            mendra = inst.procs["mendra"]
            mendra.proc.send_signal(signal.SIGKILL)
            mendra.proc.wait()
            mendra.stop()
            wait_until(lambda: all(r["fluxReading"] == "No card present" for r in
                                   (web.ask("pollChannel", channel=slot) for slot in SLOTS)),
                       30, poll=0.2, what="every channel without a card")
            inst.start_program("mendra", ["-can", inst.bus]).wait_for_output("Using CAN ", 30)
            check_start_and_sums(poll_until_settled(scpi, web))
        finally:
            scpi.close()
            web.close()
