"""Cards that first speak after tvl4700's start-up: mendra started once the
start-up step has greeted the cards and asked each for everything, and
again once the start-up watch has given up on them.  Each card is greeted
and synced when it speaks: every channel measures and has read its settings
file.  The model stays what the start-up decided (no card had answered: the
single-channel model), and the console says so.  mendra ends at once on
SIGTERM."""
import time

from instrument import Instrument, time_bound, wait_until
from jsonclient import JsonClient

SLOTS = (1, 2, 3)
# A setting of each channel's file that its card runs once it has been
# brought to the file's settings: filters 1, 2 and 3 (the default is 0).
# Every file says tesla (the default is gauss): the instrument's unit.
FILE_FILTERS = {1: 1, 2: 2, 3: 3}
FILE_UNITS = 1
# The start-up watch gives up on a card that has not answered 17 s after its
# link started.
STARTUP_WATCH = 17
# Loose: mendra's stop takes some tens of milliseconds (a few tenths in the
# sanitizer build on a loaded machine, 3.3 s once on an overloaded one: the
# sanitizer builds' allowance, as for the instrument's own bounds).
MENDRA_STOP_BOUND = time_bound(1.5)
# The cases are about the cards' sync, not the time their probes take:
# mendra's probes are ready at once (probes_ready_after=0).


def run_with_late_cards(wait_before_cards):
    with Instrument(mendra=False, probes_ready_after=0) as inst:
        for slot, filter_ in FILE_FILTERS.items():
            with open(inst.file("/var/lib/tarvel/ch%d" % slot), "w") as f:
                f.write("fluxunits: %d\nmode: 0\nfreqrange: %d\n" % (FILE_UNITS, filter_))
        inst.wait_ready()
        assert "MeterModel          Model 4710 (one channel, slot 2): no card answered" in inst.tvl().output()
        with JsonClient(inst.json_port()) as web:
            wait_before_cards(web)
            mendra = inst.start_cards()
            for slot in SLOTS:
                reply = web.poll_until(
                    lambda r: r["probeState"] == 2 and r["valid"] and r["freqRange"] == FILE_FILTERS[slot],
                    "pollChannel", 60, "channel %d measuring with its file's filter" % slot, channel=slot)
                assert reply["fluxUnits"] == FILE_UNITS, reply
            assert web.ask("getModelNumber")["model"] == "4710"
            # Said as each card first spoke; the console's own thread writes
            # it, which can be after the channel's replies show it measuring.
            for slot in SLOTS:
                inst.tvl().wait_for_output("Channel %d card found after the start-up" % slot, 30)

            began = time.monotonic()
            mendra.stop()
            took = time.monotonic() - began
            assert took < MENDRA_STOP_BOUND, "mendra took %.2f s to end on SIGTERM" % took
            assert mendra.proc.returncode == 0


def test_cards_that_start_after_the_start_up_step_are_synced():
    run_with_late_cards(lambda web: None)


def test_cards_that_start_after_the_start_up_watch_gave_up_are_synced():
    started = time.monotonic()

    def given_up(web):
        for slot in SLOTS:
            web.poll_until(lambda r: r["probeState"] == 0, "pollChannel", STARTUP_WATCH + 30,
                           "the start-up watch giving up on slot %d" % slot, channel=slot)
        assert time.monotonic() - started > STARTUP_WATCH - 2
    run_with_late_cards(given_up)
