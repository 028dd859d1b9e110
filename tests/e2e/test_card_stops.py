"""A card that stops while the others stream on: the cards of slots 1 and 3
and the backplane in one process, card 2 in another (slot-cards-peer), held
(SIGSTOP) as a card that hangs or loses its cable would stop, and let go
(SIGCONT) a few seconds later.  The instrument logs five readings a second.

Once card 2's next reading is overdue (its period, 0.2 s, and the allowance,
0.5 s; 2 s in a program built with a sanitizer), no output serves its last
reading: pollChannel and :MEAS2:FLUX?
answer as for a channel without a reading, :MEAS:FLUX:ALL? has NPC in its
field, and the log leaves its columns empty, long before the card watch
gives the card up (5 s).  The log is paced by the lowest channel whose
readings come on time: channel 3 while channel 1's range changes or it
zeroes, so that the rows go on; and no reading stands in more than two rows
in a row.

So also in the waveform view, where the view asks card 2, a follower of
channel 1, for a capture at every refresh: its reading is overdue a
capture's record later at most (64 ms here).

Card 2 stopped until the card watch gives it up, while the waveform view
triggers on it: its channel stays the trigger channel, in the settings file
too, and Run asks it to trigger once it is back.  While the view triggers on
channel 1 instead, and the user sets channel 1 to DC with no ready AC
channel to move to, the trigger moves to channel 2 once its probe is ready
again: the settings file names channel 2, and after a restart channel 2 is
the trigger channel."""
import contextlib
import os
import signal
import time

from datalog import stop_log, wait_rows
from instrument import TESTS_RATE_DIVISOR, Instrument, Process, time_bound, wait_until
from jsonclient import JsonClient
from menu_screen import MenuScreen
from menu_table import TREE
from scpiclient import open_session
from screen import XServer
from settings_files import settings, stop_tvl
from test_waveform_view import CARD_COMMAND_2, open_menu, trigger_modes, waveform_requests

PEER = "slot-cards-peer"
DIVIDED = ("-rateDivisor", str(TESTS_RATE_DIVISOR))
SANITIZED = bool(os.environ.get("TVL_SANITIZED"))
# A reading stands its period (0.2 s) and the allowance (0.5 s; four times
# that in a program built with a sanitizer) without a successor; a row
# written later than this after card 2 stopped has its columns empty.
OVERDUE_AFTER = 0.2 + (2.0 if SANITIZED else 0.5) + 0.5
# The card watch gives a silent card up after 5 s ("No card present").
CARD_WATCH = 5.0
# How long card 2 stays stopped: well past its reading's allowance, not as
# long as the card watch waits.
STOPPED_FOR = 4.5
# The longest pause between two rows while a channel's readings come: the
# pace goes to channel 3 once card 2's reading is overdue.  Without that,
# the log would wait for the card watch.
LONGEST_PAUSE = OVERDUE_AFTER + 1.0


# The record of a capture at the view's slowest time base (the one it starts
# with) of the widest filter: 500 points of every 80th sample, 1.6 us apart.
RECORD = 0.064


def poll(web, slot):
    return web.ask("pollChannel", channel=slot)


@contextlib.contextmanager
def card_2_apart(**instrument):
    """An instrument whose card 2 runs in a process of its own (yielded with
    the instrument), every probe ready."""
    with Instrument(cards=PEER, mendra_args=("-slots", "13") + DIVIDED, tvl=False, **instrument) as inst:
        card2 = Process(PEER, ["-can", inst.bus, "-slots", "2", "-noBackplane"] + list(DIVIDED), inst.sandbox,
                        log_name=PEER + "-2")
        try:
            card2.wait_for_output("Using CAN ", 30)
            inst.start_program("tvl4700", ["-can", inst.bus, "-skipBootload"])
            inst.wait_ready()
            inst.wait_probes_ready()
            inst.tvl().wait_for_output("Model 4730", 30)
            yield inst, card2
        finally:
            card2.proc.send_signal(signal.SIGCONT)
            card2.stop()


def start_log(scpi, web):
    scpi.write("*CLS")
    scpi.write(":DISP:RATE 3")
    assert scpi.query(":DISP:RATE?") == "3"
    assert web.ask("startDataLogging") == {"success": True}
    wait_rows(web, 5)


def set_modes(web, modes):
    """Each channel of modes ({slot: mode}, 1 AC, 0 DC) in its mode, each with
    a reading of it."""
    for slot, mode in modes.items():
        assert web.ask("setMode", channel=slot, mode=mode) == {"success": True}
    for slot, mode in modes.items():
        web.poll_until(lambda r: r["mode"] == mode and r["valid"], "pollChannel", 30, channel=slot)


def all_in_ac(web):
    """Every channel in AC, each with a reading of it."""
    set_modes(web, {1: 1, 2: 1, 3: 1})


def card_2_commands(inst):
    """A canbus-dump of the commands to card 2, once it sees every frame."""
    dump = inst.canbus_dump(CARD_COMMAND_2)
    # A frame to no node that passes the filter: once the dump shows it, it
    # sees every later frame.
    wait_until(lambda: inst.canbus_send("1E2#") or " 1E2 " in dump.output(), 20, poll=0.5,
               what="canbus-dump listening")
    return dump


def card_2_told_overdue(scpi, web):
    """Waits until channel 2 serves no reading, and checks that every output
    says it has none, before the card watch gives the card up."""
    overdue = web.poll_until(lambda r: not r["valid"], "pollChannel", CARD_WATCH + 5, channel=2)
    assert overdue["fluxReading"] == "Configuring probe", overdue
    assert scpi.query(":MEAS2:FLUX?") == "NPC"
    assert scpi.query(":SYST:ERR:NEXT?") == '-200,"Execution error; :MEAS:FLUX? with no reading yet"'
    assert scpi.query(":MEAS:FLUX:ALL?").split(",")[1] == "NPC"
    assert scpi.query(":CALC:VSUM?").split(",")[0] == "NPC"


def hold(card):
    """Stops the card; returns a moment at or after the stop."""
    card.proc.send_signal(signal.SIGSTOP)
    return time.time()


def let_go(card, stopped):
    """Lets the card go on once it has been stopped for STOPPED_FOR, the
    rows of that time in the log.  Returns a moment before the card went
    on: this process may be put aside between the signal and a look at the
    clock, while the card's next reading is logged."""
    wait_until(lambda: time.time() > stopped + STOPPED_FOR, STOPPED_FOR + 1, what="the card stopped for a while")
    released = time.time()
    card.proc.send_signal(signal.SIGCONT)
    return released


def runs(cells):
    """The longest run of one printed value in a column's cells."""
    longest, run, last = 0, 0, None
    for cell in cells:
        run = run + 1 if cell and cell == last else (1 if cell else 0)
        last = cell
        longest = max(longest, run)
    return longest


def held_rows(rows, start, end, after=OVERDUE_AFTER):
    """The log's rows written while card 2 was stopped and its reading
    overdue: none has a reading of channel 2."""
    # A row's stamp has whole milliseconds: one stamped a millisecond
    # before `end` may have been written just after it.
    held = [row for row in rows if start + after < row.time < end - 0.001]
    assert all(row.flux[1] is None for row in held), \
        "card 2's last reading logged while it was stopped:\n%s" % "\n".join(map(repr, held))
    return held


def test_a_stopped_cards_last_reading_is_served_and_logged_only_until_its_successor_is_overdue():
    with card_2_apart() as (inst, card2):
        with open_session(inst.scpi_port()) as scpi, JsonClient(inst.json_port()) as web:
            start_log(scpi, web)

            # Card 2 stops; channel 1's range changes while it is stopped.
            # Told as a channel without a reading, before the card watch
            # would say "No card present".
            stopped = hold(card2)
            card_2_told_overdue(scpi, web)
            scpi.write(":SENS1:FLUX:RANG 2")
            released = let_go(card2, stopped)
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=2)

            # Channel 1 zeroes; card 2, pacing the log, stops a moment later.
            scpi.write(":CAL1:ZERO:HSEN:INIT")
            web.poll_until(lambda r: r["fluxReading"] == "Zeroing...", "pollChannel", 10, channel=1)
            wait_rows(web, 3)
            stopped_zeroing = hold(card2)
            released_zeroing = let_go(card2, stopped_zeroing)
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=2)
            rows = stop_log(inst, web)

    for index in range(3):
        longest = runs(row.flux[index].text if row.flux[index] else "" for row in rows)
        assert longest <= 2, "a reading of channel %d stands in %d rows in a row" % (index + 1, longest)
    for start, end in ((stopped, released), (stopped_zeroing, released_zeroing)):
        held = held_rows(rows, start, end)
        # The rows go on, paced by channel 3.  The sanitizer builds' programs
        # may stall for seconds on a loaded machine: there only the columns
        # are checked.
        if SANITIZED:
            continue
        assert held, "no row while card 2 was stopped"
        during = [row for row in rows if start <= row.time <= end]
        pauses = [b.time - a.time for a, b in zip(during, during[1:])]
        assert max(pauses, default=0.0) < LONGEST_PAUSE, \
            "the log paused %.1f s while card 2 was stopped" % max(pauses, default=0.0)
        assert during[-1].time > end - LONGEST_PAUSE, "the log stopped with card 2"


def test_a_stopped_followers_last_reading_is_served_only_until_its_successor_is_overdue_in_the_waveform_view():
    """Channel 1 triggers the waveform view's captures, card 2 follows: the
    view asks it for a capture at every refresh (every 60-950 ms), and that
    moves its reading's due time once, by the record, not at every request."""
    with XServer() as x, card_2_apart(frontpanel=True, display=x.display, settings={"triggerchannel": 1}) \
            as (inst, card2):
        with open_session(inst.scpi_port()) as scpi, JsonClient(inst.json_port()) as web:
            all_in_ac(web)
            start_log(scpi, web)
            dump = card_2_commands(inst)
            screen = MenuScreen(inst)
            screen.wait_for(*TREE["main"][:2], what="at start")
            open_menu(screen, (3, "display"), (5, "waveform"))
            screen.press(4)   # Run, free run
            # Card 2 follows (trigger mode 2) and is asked for capture after
            # capture.
            wait_until(lambda: (2, 2) in trigger_modes(dump) and len(waveform_requests(dump)) >= 3, 30,
                       what="captures asked of card 2 as a follower")

            stopped = hold(card2)
            card_2_told_overdue(scpi, web)
            asked = len(waveform_requests(dump))
            wait_until(lambda: len(waveform_requests(dump)) > asked, 10, what="card 2 asked again while stopped")
            assert not poll(web, 2)["valid"], "a capture asked again brought the reading back"
            released = let_go(card2, stopped)
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=2)
            rows = stop_log(inst, web)

    held = held_rows(rows, stopped, released, OVERDUE_AFTER + RECORD)
    if not SANITIZED:
        assert held, "no row while card 2 was stopped"


def test_a_card_given_up_and_back_keeps_the_users_trigger_channel():
    """The waveform view triggers on channel 2 (the default), every channel
    in AC; card 2 stops until the card watch gives it up, then goes on.  Run
    asks card 2 to trigger once it is back, and the meter's settings file
    still names channel 2."""
    with card_2_apart(frontpanel=True) as (inst, card2):
        screen = MenuScreen(inst)
        with JsonClient(inst.json_port()) as web:
            all_in_ac(web)
            screen.wait_for(*TREE["main"][:2], what="at start")
            open_menu(screen, (3, "display"), (5, "waveform"))

            hold(card2)
            inst.tvl().wait_for_output("Channel 2 card silent", CARD_WATCH + 10)
            card2.proc.send_signal(signal.SIGCONT)
            web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=2)

        dump = card_2_commands(inst)
        screen.press(4)   # Run
        wait_until(lambda: (2, 1) in trigger_modes(dump), 20, what="card 2 asked to trigger")
        inst.tvl().stop()
        with open(inst.file("/var/lib/tarvel/bp")) as f:
            assert "triggerchannel: 2\n" in f.read()


def open_trigger_channel_menu(screen):
    """Display > Waveform > Trigger Setup > Channel, from the readouts'
    menu: the waveform view open, its trigger channel marked among the ready
    AC channels."""
    screen.wait_for(*TREE["main"][:2], what="at start")
    open_menu(screen, (3, "display"), (5, "waveform"), (3, "trigger"))
    screen.press(4)


def trigger_channels(screen, entries, marked, what):
    """Waits until the Trigger Channel menu lists the channels of entries
    (their numbers) and marks the one of them that is the trigger channel."""
    screen.wait_for("Trigger\nChannel", ["Channel %d" % n for n in entries],
                    marks=[entries.index(marked)] if marked in entries else [], what=what)


def test_the_trigger_channel_the_program_moves_to_is_saved_and_in_force_after_a_restart():
    """Channels 1 and 2 in AC, channel 3 in DC, the waveform view triggering
    on channel 1.  Card 2 stops until given up; channel 1 set to DC leaves
    the trigger on it, no AC channel being ready; card 2's probe ready again
    moves the trigger to channel 2.  The save timer writes it; channel 1 in
    AC again (so that entering the view after the restart moves nothing),
    an orderly stop and a restart: channel 2 is the trigger channel."""
    with card_2_apart(frontpanel=True, settings={"triggerchannel": 1}) as (inst, card2):
        screen = MenuScreen(inst)
        with JsonClient(inst.json_port()) as web:
            set_modes(web, {1: 1, 2: 1, 3: 0})
            open_trigger_channel_menu(screen)
            trigger_channels(screen, [1, 2], 1, "the user's trigger channel")

            hold(card2)
            inst.tvl().wait_for_output("Channel 2 card silent", CARD_WATCH + 10)
            trigger_channels(screen, [1], 1, "card 2 given up")
            set_modes(web, {1: 0})
            trigger_channels(screen, [], None, "no ready AC channel")
            card2.proc.send_signal(signal.SIGCONT)
            trigger_channels(screen, [2], 2, "card 2's probe ready again")
            wait_until(lambda: settings(inst, "bp")["triggerchannel"] == "2", time_bound(15),
                       what="the trigger channel saved")

            set_modes(web, {1: 1})
            trigger_channels(screen, [1, 2], 2, "channel 1 in AC again")
        stop_tvl(inst)
        assert settings(inst, "bp")["triggerchannel"] == "2"

        inst.restart_tvl()
        inst.wait_ready()
        inst.tvl().wait_for_output("Model 4730", 30)   # the model that reads the trigger channel
        inst.wait_probes_ready()
        screen = MenuScreen(inst)
        open_trigger_channel_menu(screen)
        trigger_channels(screen, [1, 2], 2, "after the restart")
