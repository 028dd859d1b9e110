"""A stop that comes while the channels' cards are brought to their settings
for the first time writes what was acknowledged before, at once.

tvl4700 starts without the cards and reads every settings file into its
record; tesla is chosen and acknowledged; then the cards come, once the
start-up watch has given up on them (cards that speak again are greeted at
once), and each channel's card is brought to its record as it reports
ready.  The test stops tvl4700 as soon as every channel has begun (its card
shows the file's zero mode): the files then hold the user's values, with
tesla in place of gauss, whatever the applications had got to."""
import os
import re
import signal

from instrument import Instrument
from jsonclient import JsonClient
from scpiclient import open_session

SLOTS = (1, 2, 3)
# AC on fixed range 1 (not what a channel holds before its card is synced),
# zero mode 1 and hold display on.
CHANNEL_FILE = "mode: 1\nfreqrange: 0\nrange: 1\nautorange: 0\nzeromode: 1\nfluxunits: 0\nholdactive: 1\n"
USERS = {"mode": "1", "freqrange": "0", "range": "1", "autorange": "0", "zeromode": "1", "holdactive": "1",
         "fluxunits": "1"}


def settings(inst, name):
    path = inst.file("/var/lib/tarvel/" + name)
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return dict(re.findall(r"^(\w+): (.*)$", f.read(), re.M))


def test_a_stop_during_the_first_sync_writes_the_change_acknowledged_before_it():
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
                               "slot %d brought to its record" % slot, channel=slot)
            tvl.proc.send_signal(signal.SIGTERM)
        assert tvl.proc.wait(15) == 0, tvl.output()[-3000:]
        # Tesla in place of the file's gauss; every other value the user's.
        for slot in SLOTS:
            written = settings(inst, "ch%d" % slot)
            assert {key: written.get(key) for key in USERS} == USERS, slot
