"""A data log across two losses of the cards: mendra stopped, started
again, while tvl4700 logs five readings a second to its internal drive.
Each row is written once per reading of the channel that paces the log, so
no time stamp comes twice; and a channel without a reading since its card
came back has its columns empty: no row after a return carries a channel's
reading from before the loss (mendra's readings are noise: a reading of
the new spell never prints as the last one before the loss)."""
from datalog import SLOTS, logging_instrument, lose_cards, restart_cards, spells, stop_log, wait_rows


def test_a_log_across_two_card_losses_has_each_time_stamp_once_and_no_reading_from_before_a_loss():
    with logging_instrument() as (inst, scpi, web):
        wait_rows(web, 5)
        for _ in range(2):
            lose_cards(inst, web)
            restart_cards(inst)
            inst.wait_probes_ready()
            wait_rows(web, 5)
        rows = stop_log(inst, web)

    stamps = [row.stamp for row in rows]
    twice = sorted(s for s in set(stamps) if stamps.count(s) > 1)
    assert not twice, "time stamps written twice: %s" % twice
    assert stamps == sorted(stamps)

    parts = spells(rows)
    assert len(parts) == 3, "the log pauses twice: %s" % [(p[0].stamp, p[-1].stamp) for p in parts]
    for before, after in zip(parts, parts[1:]):
        for index in range(len(SLOTS)):
            # The last rows of a spell may leave a channel empty: once a card
            # is found silent, the rows of the others' last readings go on.
            last = next(row for row in reversed(before) if row.flux[index])
            first = next(row.flux[index] for row in after if row.flux[index])
            assert first.text != last.flux[index].text, \
                "channel %d's first reading after the return is its last before the loss:\n%s\n%s" % (
                    index + 1, last, "\n".join(map(repr, after[:8])))
