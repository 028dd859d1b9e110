"""A zero of channel 1, then of channel 2, while a data log runs (five
readings a second, every channel on its fixed 30 G range).  While a channel
zeroes it has no live reading anywhere: :MEAS<n>:FLUX? answers NPC and
queues "while zeroing", its field of :MEAS:FLUX:ALL? and the vector sum are
NPC, pollChannel and pollMeter say "Zeroing...", and its log columns are
empty; the log goes on at its rate, paced by a channel that streams.  Once
the zero has ended the channel reads again and the sum stands again."""
import time

from datalog import SLOTS, logging_instrument, stop_log, wait_rows
from instrument import CARDS_OWN_RATES, wait_until
from scpiclient import poll

NO_ERROR = '0,"No error"'
ZEROING_ERROR = '-200,"Execution error; :MEAS:FLUX? while zeroing"'
# Five readings a second pace the log; a loaded machine may hold one up a
# little, never for the ~21 s of a zero.
LONGEST_GAP = 3.0


def zeroing(web, slot):
    return web.ask("pollChannel", channel=slot)["zeroingState"] == 1


def check_outputs_while_zeroing(scpi, web, slot):
    """Every output while the channel zeroes (judged only when it zeroes
    before and after the questions); returns whether they were judged."""
    if not zeroing(web, slot):
        return False
    flux = scpi.query(":MEAS%d:FLUX?" % slot)
    error = scpi.query(":SYST:ERR?")
    all_ = scpi.query(":MEAS:FLUX:ALL?").split(",")
    vsum = scpi.query(":CALC:VSUM?")
    channel = web.ask("pollChannel", channel=slot)
    meter = web.ask("pollMeter", vsum=True)
    # The questions asked while zeroing queued their errors; the queue is
    # judged again once the zero has ended.
    scpi.write("*CLS")
    if not zeroing(web, slot):
        return False
    assert (flux, error) == ("NPC", ZEROING_ERROR)
    assert all_[slot - 1] == "NPC" and all_[3] == "NPC", all_
    assert vsum == "NPC"
    assert channel["fluxReading"] == "Zeroing..." and channel["valid"] is False, channel
    assert meter["vsumValue"] == "Zeroing..." and meter["xAngle"] == "", meter
    return True


def test_a_zero_of_channel_1_and_of_channel_2_while_a_log_runs():
    windows = {}
    # At the cards' own rates: the test counts the log's rows in each second.
    with logging_instrument(rate_divisor=CARDS_OWN_RATES) as (inst, scpi, web):
        for slot in SLOTS:
            scpi.write(":SENS%d:FLUX:RANG 0" % slot)
            poll(scpi, ":SENS%d:FLUX:RANG?" % slot, lambda r: r == "DC,0,OFF")
        inst.wait_probes_ready()
        scpi.write("*CLS")
        for slot in (1, 2):
            scpi.write(":CAL%d:ZERO:HSEN:INIT" % slot)
            wait_until(lambda: zeroing(web, slot), 20, poll=0.1, what="channel %d zeroing" % slot)
            began = time.time()
            judged = 0
            while zeroing(web, slot):
                judged += check_outputs_while_zeroing(scpi, web, slot)
                time.sleep(0.2)
            ended = time.time()
            assert judged >= 10, "outputs judged %d times during the zero of channel %d" % (judged, slot)
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=slot)
            web.poll_until(lambda r: r["xAngle"] != "", "pollMeter", 30, "the sum again", vsum=True)
            back = time.time()
            assert scpi.query(":SYST:ERR?") == NO_ERROR
            # Rows with the three readings again before the next zero.
            wait_rows(web, 5)
            windows[slot] = (began, ended, back, time.time())
        rows = stop_log(inst, web)

    for slot, (began, ended, back, next_zero) in windows.items():
        inside = [row for row in rows if began + 0.5 < row.time < ended - 0.5]
        assert len(inside) > (ended - began) * 2, "rows while channel %d zeroed: %d in %.1f s" % (
            slot, len(inside), ended - began)
        gaps = [b.time - a.time for a, b in zip(inside, inside[1:])]
        assert max(gaps) < LONGEST_GAP, "the log paused %.1f s while channel %d zeroed" % (max(gaps), slot)
        for row in inside:
            assert row.flux[slot - 1] is None, "channel %d zeroing, yet logged: %s" % (slot, row)
            others = [row.flux[i] for i in range(len(SLOTS)) if i != slot - 1]
            assert all(others), "the other channels read on: %s" % row
        after = [row for row in rows if back + 0.5 < row.time < next_zero]
        assert after and all(row.counts() for row in after), after
