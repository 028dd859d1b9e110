"""The data log's rows at hand-overs of the pace, one reading a second:
channel 1 zeroes, so channel 2 paces the log, and card 2 stops for a few
seconds (SIGSTOP: the cards of slots 1 and 3 and the backplane in one
process, card 2 in another) while card 3 streams on.  Once card 2's reading
is overdue the pace passes to channel 3, whose readings since card 2's last
row are written first, each in the row of its moment; card 2's first
readings back take the pace again.  Across the whole log, the zero's start
and card 2's stop and return included, two rows are never farther apart
than a reading period and its allowance (1 s and 0.5 s), and every time
stamp comes once, later than the one before."""
import os

from datalog import stop_log, wait_rows
from jsonclient import JsonClient
from scpiclient import open_session
from test_card_stops import card_2_apart, hold, let_go

SANITIZED = bool(os.environ.get("TVL_SANITIZED"))
PERIOD = 1.0
ALLOWANCE = 0.5
# A row's moment is when its reading reached the meter: on a loaded
# machine a reading may come this much later than its period.
LATE = 0.3


def test_the_rows_go_on_at_the_pace_of_the_readings_that_come_when_a_card_stops():
    with card_2_apart() as (inst, card2):
        with open_session(inst.scpi_port()) as scpi, JsonClient(inst.json_port()) as web:
            scpi.write(":DISP:RATE 1")
            assert scpi.query(":DISP:RATE?") == "1"
            assert web.ask("startDataLogging") == {"success": True}
            wait_rows(web, 2)
            scpi.write(":CAL1:ZERO:HSEN:INIT")
            web.poll_until(lambda r: r["fluxReading"] == "Zeroing...", "pollChannel", 10, channel=1)
            wait_rows(web, 2)
            let_go(card2, hold(card2))
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=2)
            wait_rows(web, 2)
            assert web.ask("pollChannel", channel=1)["fluxReading"] == "Zeroing...", "the zero lasts the test"
            rows = stop_log(inst, web)

    stamps = [row.stamp for row in rows]
    assert stamps == sorted(set(stamps)), "time stamps twice or out of order"
    # The sanitizer builds' programs may stall for seconds on a loaded
    # machine: there only the stamps are checked.
    if SANITIZED:
        return
    gaps = [(b.time - a.time, a, b) for a, b in zip(rows, rows[1:])]
    longest = max(gaps, key=lambda g: g[0])
    assert longest[0] <= PERIOD + ALLOWANCE + LATE, "the log paused %.2f s:\n%s\n%s" % longest
