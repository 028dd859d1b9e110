"""A stop that comes while the channels read their settings files for the
first time waits for the reading and then writes what was acknowledged.

tvl4700 starts without the cards; tesla is chosen and acknowledged; then the
cards come and the stop follows a moment later.  The cards come once the
start-up watch has given up on them: cards that speak again are greeted at
once and each channel reads its file as its card reports ready, within the
half second after mendra has put them on the bus (a whole file takes a good
part of it).  The channel files are whole ones, as the program writes them,
with AC mode on fixed range 1 (not what a channel holds before its reading);
a channel without its file is the other case."""
import os
import signal
import time

import pytest

from instrument import Instrument
from jsonclient import JsonClient
from scpiclient import open_session

SLOTS = (1, 2, 3)
CHANNEL_FILE = "".join("%s: %s\n" % kv for kv in (
    ("mode", 1), ("range", 1), ("autorange", 0), ("freqrange", 0), ("autofreq", 0), ("cdacmode", 0),
    ("cdacrange", 30), ("udacmode", 0), ("udacrange", 30), ("minhold", 0), ("maxhold", 0), ("peakhold", 0),
    ("valleyhold", 0), ("holdactive", 0), ("fluxunits", 0), ("tempunits", 1), ("timeunits", 0), ("zeromode", 1),
    ("clupperthresh", 0), ("cllowerthresh", 0), ("waveformscale", 5), ("triggerlevel", 0)))


def read(inst, name):
    path = inst.file("/var/lib/tarvel/" + name)
    return open(path).read() if os.path.exists(path) else None


@pytest.mark.parametrize("channel_file, delay", [
    (CHANNEL_FILE, 0.0),
    (CHANNEL_FILE, 0.2),
    (CHANNEL_FILE, 0.4),
    (None, 0.2),
], ids=["file-0s", "file-0.2s", "file-0.4s", "no-file-0.2s"])
def test_a_stop_during_the_first_reading_writes_the_change_acknowledged_before_it(channel_file, delay):
    with Instrument(mendra=False, tvl=False) as inst:
        if channel_file:
            for slot in SLOTS:
                with open(inst.file("/var/lib/tarvel/ch%d" % slot), "w") as f:
                    f.write(channel_file)
        tvl = inst.start_program("tvl4700", ["-can", inst.bus, "-skipBootload"])
        inst.wait_ready()
        scpi = open_session(inst.scpi_port())
        scpi.write(":UNIT:FLUX TESL")
        assert scpi.query("*OPC?") == "1"
        assert scpi.query(":UNIT:FLUX?") == "TESLA"
        scpi.close()
        with JsonClient(inst.json_port()) as web:
            for slot in SLOTS:
                web.poll_until(lambda r: r["probeState"] == 0, "pollChannel", 60,
                               "the start-up watch giving up on slot %d" % slot, channel=slot)

        inst.start_program(inst.cards, ["-can", inst.bus]).wait_for_output("Using CAN ", 30)
        time.sleep(delay)   # the moment of the stop is what varies
        tvl.proc.send_signal(signal.SIGTERM)
        assert tvl.proc.wait(15) == 0, tvl.output()[-3000:]
        for slot in SLOTS:
            found = read(inst, "ch%d" % slot)
            if channel_file:
                # Tesla in place of the file's gauss; every other value the
                # user's, whether the reading had them or not.
                assert found == channel_file.replace("fluxunits: 0\n", "fluxunits: 1\n"), "ch%d" % slot
            else:
                assert found and "fluxunits: 1\n" in found, "ch%d: %r" % (slot, found)
