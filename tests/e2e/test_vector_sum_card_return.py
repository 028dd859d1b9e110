"""Vector-sum holds and relative "once" given after the cards were lost and
came back, in the moment after the first channel has its reading again and
before a sum of the three follows (:MEAS:FLUX:ALL? with that channel's
reading and NPC for the sum): they take the first sum that counts.

A data log runs meanwhile: a sum that counts is computed at a reading of
the channel that paces the log, and its row holds the readings it was made
of, each reading in the row of its moment only.  So the first sum that
counts need not have a complete row: one of its readings may have stood in
an earlier row (held while its card settles on the next range), or its row
was left out (the pace handed back within half a period of the last row).
The offset must be a sum of readings that stood in the rows up to the first
complete row, and each hold 0 (the first sum less the offset) or the sum of
a row (its empty columns taking their channel's reading of the rows before)
less the offset, beyond every complete row's, as closely as the printed
digits allow.  Channel 1's reading is in no row only after a row that
another channel paced, without it: then the sums are only bounded.

The channels are on a fixed range before the loss: the cards come back to
the range they measured on, and no range steps after the return."""
import itertools
import re
import signal

from datalog import SLOTS, carried, logging_instrument, lose_cards, restart_cards, spells, stop_log, vector_sum, \
    wait_rows
from instrument import wait_until
from scpiclient import poll

NUMBER = re.compile(r"^[-+]?\d+\.(\d+)$")
# The cards come back as late-probes-peer: channel 1's probe is ready at
# once, those of channels 2 and 3 when the test says so (SIGUSR1), so the
# moment between the first channel's reading and the first sum of three
# lasts as long as the test needs it.
LATE_PROBES = "late-probes-peer"
# 30 G: the cards' noise stays well within it.
FIXED_RANGE = 0
# The single-precision arithmetic of the sums, beside the printed digits.
ROUNDING = 1e-5


def slack(text):
    """Half the last printed digit's step."""
    return 0.5 * 10.0 ** -len(NUMBER.match(text).group(1))


def near(text, size, error):
    """The printed number is the size, within both's printed digits."""
    return abs(float(text) - size) <= error + slack(text) + ROUNDING


def fix_ranges(scpi):
    """Every channel on the fixed range, the card's report of it in."""
    scpi.write(";".join(":SENS%d:FLUX:RANG %d" % (slot, FIXED_RANGE) for slot in SLOTS))
    for slot in SLOTS:
        poll(scpi, ":SENS%d:FLUX:RANG?" % slot, lambda reply: reply == "DC,%d,OFF" % FIXED_RANGE, 30,
             "channel %d on range %d" % (slot, FIXED_RANGE))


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
        fix_ranges(scpi)
        scpi.write(":CALC4:HOLD:MAX:STAT ON;:CALC4:HOLD:MIN:STAT ON")
        lose_cards(inst, web)
        restart_cards(inst, LATE_PROBES)
        reset_between_first_reading_and_first_sum(scpi)
        inst.procs[LATE_PROBES].proc.send_signal(signal.SIGUSR1)
        inst.wait_probes_ready()
        wait_rows(web, 12)
        # No sum after this: the holds and the log end together.
        lose_cards(inst, web)
        low, high, offset = (scpi.query(q) for q in (":CALC4:HOLD:MIN?", ":CALC4:HOLD:MAX?", ":CALC4:REL:OFFS?"))
        assert scpi.query(":CALC4:REL:STAT?") == "1"
        rows = stop_log(inst, web)

    spell = spells(rows)[-1]
    complete = [i for i, row in enumerate(spell) if row.counts()]
    assert len(complete) >= 5, spell
    # Channel 1 paces the rows while its readings come at their rate.  A row
    # without its reading after its first was paced by another channel, and
    # channel 1's next reading may have come within half a period of it:
    # that reading's row is left out, and the sum made of it is in no row.
    first = next(i for i, row in enumerate(spell) if row.flux[0])
    every_sum_has_its_row = all(row.flux[0] for row in spell[first:])
    # The first sum that counts is made of readings that stood in the rows
    # from the one before the first after which each channel has had one,
    # to the first complete row.
    filled = carried(spell)
    start = next(i for i, readings in enumerate(filled) if all(readings))
    window = filled[max(start - 1, 0):complete[0] + 1]
    firsts = [vector_sum(readings) for readings in itertools.product(*(
        {r.text: r for r in (readings[k] for readings in window) if r}.values() for k in range(len(SLOTS))))]
    assert any(near(offset, size, error) for size, error in firsts) or not every_sum_has_its_row, \
        "offset %s is none of the sums of the readings up to the first complete row: %r" % (offset, spell)

    # The sums less the offset: 0 for the first that counted, every complete
    # row's, and those that the rows make.
    def less_offset(sums):
        return [(0.0, 0.0)] + [(size - float(offset), error + slack(offset)) for size, error in sums]
    counted = less_offset(spell[i].vector_sum() for i in complete)
    made = less_offset(vector_sum(readings) for readings in filled if all(readings))
    for name, hold, sign in (("minimum", low, 1), ("maximum", high, -1)):
        assert any(near(hold, size, error) for size, error in made) or not every_sum_has_its_row, \
            "%s hold %s is no sum the rows make less the offset %s: %r" % (name, hold, offset, spell)
        for size, error in counted:
            assert sign * (float(hold) - size) <= error + slack(hold) + ROUNDING, \
                "%s hold %s beyond a sum less the offset, %.5f: %r" % (name, hold, size, spell)
