"""Data logs across a loss of the cards, for the end-to-end tests: mendra
stopped as a pulled plug would stop it and started again, an internal log
read back and its rows split by channel."""
import contextlib
import math
import re
import signal
import time

from instrument import TESTS_RATE_DIVISOR, Instrument, wait_until
from jsonclient import JsonClient
from scpiclient import open_session

SLOTS = (1, 2, 3)
FLUX = re.compile(r"^CH(\d) Flux ")
NUMBER = re.compile(r"^[-+]?\d+(?:\.(\d*))?$")
# The cards' probes are ready 10 s after mendra starts: a loss shows in the
# log as a pause of its rows much longer than this.
LOSS_PAUSE = 4.0


@contextlib.contextmanager
def logging_instrument(probes_ready_after=None, rate_divisor=TESTS_RATE_DIVISOR):
    """An instrument with its probes ready and a data log to its internal
    drive running at five readings a second: yields (inst, scpi, web).
    probes_ready_after, rate_divisor: as Instrument's."""
    with Instrument(probes_ready_after=probes_ready_after, rate_divisor=rate_divisor) as inst:
        inst.wait_ready()
        inst.wait_probes_ready()
        scpi = open_session(inst.scpi_port())
        web = JsonClient(inst.json_port())
        try:
            scpi.write(":DISP:RATE 3")
            assert scpi.query(":DISP:RATE?") == "3"
            assert web.ask("startDataLogging") == {"success": True}
            yield inst, scpi, web
        finally:
            scpi.close()
            web.close()


def stop_log(inst, web):
    """Stops the log and returns its rows."""
    stop = web.ask("stopDataLogging")
    assert stop["success"], stop
    return read_log(inst, stop["filename"])


def polls(web):
    return [web.ask("pollChannel", channel=slot) for slot in SLOTS]


def lose_cards(inst, web):
    """Stops the cards (SIGTERM) and waits until every channel says so."""
    mendra = inst.procs[inst.cards]
    mendra.proc.send_signal(signal.SIGTERM)
    mendra.proc.wait(10)
    mendra.stop()
    wait_until(lambda: all(r["fluxReading"] == "No card present" for r in polls(web)), 30, poll=0.2,
               what="every channel without a card")


def restart_cards(inst, program=None):
    """Starts the cards again: mendra, or the test peer given, which stands
    for them from then on."""
    return inst.start_cards(program)


def wait_rows(web, more, timeout=60):
    """Waits until the running log has `more` rows beyond those it has now."""
    start = web.ask("getDataLogRowCount")["rows"]
    wait_until(lambda: web.ask("getDataLogRowCount")["rows"] >= start + more, timeout, poll=0.2,
               what="%d more rows" % more)


class Reading:
    """A number as the log prints it, and half its last digit's step (the
    rounding the text may hide)."""

    def __init__(self, text):
        m = NUMBER.match(text)
        assert m, text
        self.text = text
        self.value = float(text)
        self.slack = 0.5 * 10.0 ** -len(m.group(1) or "")

    def __repr__(self):
        return self.text


class Row:
    def __init__(self, line, flux_columns):
        fields = line.split(",")
        self.line = line
        self.stamp = fields[0]
        self.time = time.mktime(time.strptime(fields[0][:19], "%Y-%m-%d %H:%M:%S")) + float(fields[0][19:])
        self.flux = [Reading(fields[c]) if fields[c] else None for c in flux_columns]

    def counts(self):
        """The row holds a reading of each channel: its vector sum counted."""
        return all(self.flux)

    def vector_sum(self):
        """The size of the vector of the three readings and how far the
        printed digits let it be off."""
        return vector_sum(self.flux)

    def __repr__(self):
        return self.line


def vector_sum(readings):
    """The size of the vector of the readings and how far their printed
    digits let it be off."""
    return math.sqrt(sum(r.value ** 2 for r in readings)), sum(r.slack for r in readings)


def carried(rows):
    """Each row's readings, an empty column filled with its channel's last
    reading in the rows before (None while it has had none).  A reading
    stands in the row of its moment and in no run of rows: a sum made of a
    reading that stood in an earlier row (one held while its channel's next
    range settles, one its channel did not renew since) has that column
    empty, and is the sum of its row's readings so filled.  A column empty
    because its channel served no value is filled all the same: the sums
    these rows make are those that may have counted."""
    last = [None] * len(SLOTS)
    filled = []
    for row in rows:
        last = [now if now is not None else before for now, before in zip(row.flux, last)]
        filled.append(list(last))
    return filled


def read_log(inst, name):
    """The rows of the internal log `name` (as stopDataLogging names it)."""
    with open(inst.file("/var/www" + name)) as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    columns = [i for i, h in enumerate(header) if FLUX.match(h)]
    assert [int(FLUX.match(header[c]).group(1)) for c in columns] == list(SLOTS), lines[0]
    return [Row(line, columns) for line in lines[1:]]


def spells(rows):
    """The rows split where the log paused for a loss of the cards."""
    parts = [[rows[0]]]
    for before, row in zip(rows, rows[1:]):
        if row.time - before.time > LOSS_PAUSE:
            parts.append([])
        parts[-1].append(row)
    return parts
