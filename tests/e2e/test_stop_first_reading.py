"""A stop that comes while the channels read their settings files for the
first time writes what was acknowledged before, at once.

tvl4700 starts without the cards; tesla is chosen and acknowledged; then the
cards come, once the start-up watch has given up on them (cards that speak
again are greeted at once), and each channel reads its file as its card
reports ready.  The files are long (their reading takes about 3 s): the
test stops tvl4700 when every channel has applied the file's first lines
and none its last, so the stop falls inside the three readings, and it
says so before the signal goes.  The files then hold the user's values
byte for byte, with tesla in place of gauss."""
import os
import signal

from instrument import Instrument
from jsonclient import JsonClient
from scpiclient import open_session

SLOTS = (1, 2, 3)
PADDING = 150   # lines the reader skips, 20 ms each
# AC on fixed range 1 (not what a channel holds before its reading); zero
# mode 1 comes first and hold display on last: they show how far a reading is.
CHANNEL_FILE = ("mode: 1\nfreqrange: 0\nrange: 1\nautorange: 0\nzeromode: 1\n" + "unknown: 0\n" * PADDING +
                "fluxunits: 0\nholdactive: 1\n")


def read(inst, name):
    path = inst.file("/var/lib/tarvel/" + name)
    return open(path).read() if os.path.exists(path) else None


def test_a_stop_during_the_first_reading_writes_the_change_acknowledged_before_it():
    with Instrument(mendra=False, tvl=False) as inst:
        for slot in SLOTS:
            with open(inst.file("/var/lib/tarvel/ch%d" % slot), "w") as f:
                f.write(CHANNEL_FILE)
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
            for slot in SLOTS:
                web.poll_until(lambda r: r["zeroMode"] == 1, "pollChannel", 30,
                               "slot %d reading its file" % slot, channel=slot)
            reading = [not web.ask("pollChannel", channel=slot)["holdActive"] for slot in SLOTS]
            tvl.proc.send_signal(signal.SIGTERM)
        assert reading == [True] * 3, "a reading had ended before the stop"
        assert tvl.proc.wait(15) == 0, tvl.output()[-3000:]
        # Tesla in place of the file's gauss; every other value the user's,
        # whether the reading had got to it or not.
        for slot in SLOTS:
            assert read(inst, "ch%d" % slot) == CHANNEL_FILE.replace("fluxunits: 0\n", "fluxunits: 1\n"), slot
