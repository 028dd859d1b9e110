"""Vector-sum holds and relative "once" given after the cards were lost and
came back, in the moment after the first channel has its reading again and
before a sum of the three follows (:MEAS:FLUX:ALL? with that channel's
reading and NPC for the sum): they take the first sum that counts.

A data log runs meanwhile: every sum that counts is computed at a reading
of channel 1, which writes a row of the three readings it was made of.  So
the relative offset must be the size of the first row with three readings
after the return, and the minimum and maximum holds the lowest and highest
of the rows' sums less that offset, as closely as the printed digits
allow."""
import re
import signal

from datalog import logging_instrument, lose_cards, restart_cards, spells, stop_log, wait_rows
from instrument import wait_until

NUMBER = re.compile(r"^[-+]?\d+\.(\d+)$")
# The cards come back as late-probes-peer: channel 1's probe is ready at
# once, those of channels 2 and 3 when the test says so (SIGUSR1), so the
# moment between the first channel's reading and the first sum of three
# lasts as long as the test needs it.
LATE_PROBES = "late-probes-peer"


def slack(text):
    """Half the last printed digit's step."""
    return 0.5 * 10.0 ** -len(NUMBER.match(text).group(1))


def reset_between_first_reading_and_first_sum(scpi):
    """Waits until channel 1 has its reading again while the sum does not
    count; then resets both holds and takes relative "once", and asks again
    in the same line: the sum still does not count."""
    def first_back():
        fields = scpi.query(":MEAS:FLUX:ALL?").split(",")
        return len(fields) == 4 and NUMBER.match(fields[0])
    wait_until(first_back, 60, poll=0.05, what="channel 1 with its reading again")
    assert scpi.query(":MEAS:FLUX:ALL?").split(",")[1:] == ["NPC", "NPC", "NPC"]
    scpi.write(":CALC4:HOLD:MAX:RES;:CALC4:HOLD:MIN:RES;:CALC4:REL:STAT ONCE")
    fields = scpi.query(":MEAS:FLUX:ALL?").split(",")
    assert NUMBER.match(fields[0]) and fields[1:] == ["NPC", "NPC", "NPC"], fields


def test_holds_reset_and_relative_once_after_the_first_channel_returns_take_the_first_sum_that_counts():
    # Nothing is judged before the loss: mendra's probes are ready at once.
    with logging_instrument(probes_ready_after=0) as (inst, scpi, web):
        scpi.write(":CALC4:HOLD:MAX:STAT ON;:CALC4:HOLD:MIN:STAT ON")
        lose_cards(inst, web)
        restart_cards(inst, LATE_PROBES)
        reset_between_first_reading_and_first_sum(scpi)
        inst.procs[LATE_PROBES].proc.send_signal(signal.SIGUSR1)
        inst.wait_probes_ready()
        wait_rows(web, 10)
        # No sum after this: the holds and the log end together.
        lose_cards(inst, web)
        low, high, offset = (scpi.query(q) for q in (":CALC4:HOLD:MIN?", ":CALC4:HOLD:MAX?", ":CALC4:REL:OFFS?"))
        assert scpi.query(":CALC4:REL:STAT?") == "1"
        rows = stop_log(inst, web)

    counted = [row for row in spells(rows)[-1] if row.counts()]
    assert len(counted) >= 10, counted
    first, first_slack = counted[0].vector_sum()
    assert abs(float(offset) - first) <= first_slack + slack(offset) + 1e-6, \
        "offset %s is not the first sum that counted, %.5f: %r" % (offset, first, counted[0])
    values = [(size - first, error + first_slack) for size, error in (row.vector_sum() for row in counted)]
    lowest = min(values)
    highest = max(values)
    assert abs(float(low) - lowest[0]) <= lowest[1] + slack(low) + 1e-6, \
        "minimum hold %s, lowest sum less the offset %.5f" % (low, lowest[0])
    assert abs(float(high) - highest[0]) <= highest[1] + slack(high) + 1e-6, \
        "maximum hold %s, highest sum less the offset %.5f" % (high, highest[0])
