"""The classifier's backplane lines through Engineer > Testing >
"Initialize Chnl Procs", with classifiers switched on whose limits light a
line: from the moment `:CALC#:LIM:FAIL?` answers NPC (the cards given up
for the load) until the channel's next verdict, the classifier frames 0x149
[channel, line, level] last sent leave both of its lines off, as with the
classifier off; the first reading after the reload lights the line of its
verdict again.

The bus delivers frames in the order they were sent: a mark the test sends
after it has read FAIL? falls after every frame the instrument sent before
the reply.  A channel whose FAIL? says NPC both before and after a mark had
no verdict when the mark went out (its verdict, once given again, stands
while its readings come), so the levels before the mark are the ones to
judge."""
from instrument import Instrument, time_bound, wait_until
from menu_screen import MenuScreen, open_testing_page
from menu_table import TREE
from scpiclient import open_session

SLOTS = (1, 2, 3)
CLASSIFIER, MARK_ID = 0x149, 0x7F0
LOW, HIGH = 0, 1   # the line a verdict lights
# Limits that mendra's readings never come near on range 1 (300 G full
# scale; a card's noise keeps every sample within 40 % of it, around 0):
# above every reading (low), or below (high).
LIMITS = {LOW: (150, 200), HIGH: (-200, -150)}
# One reload each; each channel lights one line, and the other one in the
# other round.
ROUNDS = [
    {1: LOW, 2: HIGH, 3: LOW},
    {1: HIGH, 2: LOW, 3: HIGH},
]
OFF = (0, 0)


def lit(line):
    """The levels of lines 0 and 1 with the line lit."""
    return (1, 0) if line == LOW else (0, 1)


class LineWatch:
    """canbus-dump of the classifier frames and of the test's marks."""

    def __init__(self, inst):
        self.dump = inst.canbus_dump("%03X:7FF,%03X:7FF" % (CLASSIFIER, MARK_ID))
        self.sender = inst.canbus_sender()
        self.marks = 0
        # Once the dump shows a mark, it sees every later frame.
        wait_until(lambda: self._send_mark() and any(i == MARK_ID for i, _ in self._frames()), 20, poll=0.3,
                   what="canbus-dump listening")

    def _frames(self):
        out = []
        for line in self.dump.output().split("\n")[:-1]:
            parts = line.split()
            if len(parts) >= 3 and parts[2].startswith("["):
                out.append((int(parts[1], 16), tuple(int(b, 16) for b in parts[3:])))
        return out

    def _send_mark(self):
        self.marks += 1
        self.sender.send("%03X#%04X" % (MARK_ID, self.marks))
        return (MARK_ID, (self.marks >> 8 & 0xFF, self.marks & 0xFF))

    def levels(self):
        """Sends a mark; once it is seen, the levels (line 0, line 1) that
        the classifier frames before it left each channel's lines at."""
        mark = self._send_mark()

        def before_mark():
            frames = self._frames()
            return (frames[:frames.index(mark)],) if mark in frames else None
        frames, = wait_until(before_mark, time_bound(10), what="mark %d" % self.marks)
        levels = {slot: [None, None] for slot in SLOTS}
        for ident, data in frames:
            if ident == CLASSIFIER and len(data) == 3 and data[0] in levels and data[1] in (0, 1):
                levels[data[0]][data[1]] = data[2]
        return {slot: tuple(pair) for slot, pair in levels.items()}


def fails(scpi):
    return {slot: scpi.query(":CALC%d:LIM:FAIL?" % slot) for slot in SLOTS}


def set_limits(scpi, slot, line):
    # Wide first, so that each limit is taken whatever the pair before.
    low, high = LIMITS[line]
    scpi.write(":CALC%d:LIM:LOW -200;:CALC%d:LIM:UPP 200" % (slot, slot))
    scpi.write(":CALC%d:LIM:LOW %d;:CALC%d:LIM:UPP %d;:CALC%d:LIM:STAT 1" % (slot, low, slot, high, slot))


def test_no_classifier_line_is_lit_from_the_reloads_npc_to_the_next_verdict():
    with Instrument(frontpanel=True, probes_ready_after=0) as inst:
        inst.wait_ready()
        inst.wait_probes_ready()
        screen = MenuScreen(inst)
        open_testing_page(screen)
        watch = LineWatch(inst)
        scpi = open_session(inst.scpi_port())
        scpi.write("*CLS")
        for slot in SLOTS:
            scpi.write(":SENS%d:FLUX:RANG 1" % slot)   # fixed: the record's range after the reload too
        for slot in SLOTS:
            wait_until(lambda: scpi.query(":SENS%d:FLUX:RANG?" % slot) == "DC,1,OFF", time_bound(10),
                       what="channel %d on range 1" % slot)
        for round_lines in ROUNDS:
            sorted_lines = {slot: lit(line) for slot, line in round_lines.items()}
            for slot, line in round_lines.items():
                set_limits(scpi, slot, line)
            wait_until(lambda: watch.levels() == sorted_lines, time_bound(30), what="the lines %r" % sorted_lines)

            screen.wait_for(*TREE["testing"][:2], what="Testing")
            screen.press(2)   # Initialize Chnl Procs
            wait_until(lambda: set(fails(scpi).values()) == {"NPC"}, time_bound(10), what="no verdict anywhere")
            # Until each channel's next verdict: the levels at marks while
            # its FAIL? says NPC, before and after the mark.
            judged = {slot: 0 for slot in SLOTS}
            waiting = set(SLOTS)

            def judge():
                before = fails(scpi)
                levels = watch.levels()
                after = fails(scpi)
                for slot in sorted(waiting):
                    if before[slot] == after[slot] == "NPC":
                        assert levels[slot] == OFF, "channel %d lit with no reading (mark %d): %r" % (
                            slot, watch.marks, levels[slot])
                        judged[slot] += 1
                    elif after[slot] != "NPC":
                        assert after[slot] == "1", (slot, after[slot])
                        waiting.discard(slot)
                return not waiting
            wait_until(judge, time_bound(60), poll=0.05, what="the verdicts after the reload")
            assert all(judged.values()), judged
            # The first readings after the reload are sorted: each lights
            # its line again.
            assert watch.levels() == sorted_lines
        scpi.close()
