"""What the channels say while their probes are being found: tvl4700 runs
first, then mendra starts, whose cards report their probes found at once
and ready 10 s later.  Asked for everything meanwhile (each card is synced
when it speaks), a card reports its probe found, not gone: every channel
says "Configuring probe" until its probe is ready and has read, never "No
probe connected".

mendra's cards speak from the moment each is made, and are told that their
probe is found once all three are made: a card greeted and synced in
between (a slow machine) truly reports no probe, and then the channel says
so.  "No probe connected" is taken only where its card reported no probe."""
import time

from instrument import Instrument
from jsonclient import JsonClient
from settings_files import BusWatch

SLOTS = (1, 2, 3)
# tvl4700 takes a channel without a probe report 17 s after its start for
# one without a probe ("No probe connected", true then): mendra must come
# well before for the check to hold.
WATCHDOG_MARGIN = 14.0


def test_a_probe_being_found_reads_as_configuring_never_as_no_probe():
    with Instrument(mendra=False) as inst:
        started = time.monotonic()
        with JsonClient(inst.json_port()) as web:
            reports = {slot: BusWatch(inst, slot) for slot in SLOTS}
            inst.start_program("mendra", ["-can", inst.bus]).wait_for_output("Using CAN ", 30)
            late = time.monotonic() - started > WATCHDOG_MARGIN
            seen = {slot: [] for slot in SLOTS}
            replies = {}
            end = time.monotonic() + 90
            while time.monotonic() < end:
                replies = {slot: web.ask("pollChannel", channel=slot) for slot in SLOTS}
                for slot, r in replies.items():
                    if not seen[slot] or seen[slot][-1] != r["fluxReading"]:
                        seen[slot].append(r["fluxReading"])
                if all(r["valid"] for r in replies.values()):
                    break
                time.sleep(0.1)
            # The probe reports each card sent: (state, ...) in order.
            states = {slot: [f[3][0] for f in reports[slot].frames(kinds=("probe",)) if f[3]] for slot in SLOTS}
    assert all(r["valid"] for r in replies.values()), seen
    for slot, texts in seen.items():
        assert "Configuring probe" in texts, (slot, texts)
        configuring = texts.index("Configuring probe")
        assert "No probe connected" not in texts[configuring:], (slot, texts)
        if "No probe connected" in texts[:configuring] and not late:
            assert 0 in states[slot], ("no probe shown, none reported", slot, texts, states[slot])
