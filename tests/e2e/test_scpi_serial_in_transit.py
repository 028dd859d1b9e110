"""RS-232 through serial-link while the meter's settings are applied (*RCL
here; the start, *RST and the RS-232 page apply them alike): every
application announces the RS-232 settings, changed or not.  One that leaves
them as they are does nothing to the port, and one that changes a setting
sends the replies already written first and empties no queue, so no command
waiting to be read and no reply on its way is lost; and a restore that
changes the speed gives the port its new speed."""
import itertools
import os
import threading

import pyvisa
import pytest

from instrument import Instrument
from scpiclient import RawLines, open_serial

VERSION = "1999.0"           # :SYST:VERS?
# Lines the RS-232 client writes at once, one burst ahead of the replies it
# reads: commands always wait in the port's input queue and replies are on
# their way, so that every application of the settings finds bytes in both
# directions.
BURST = 100
RESTORES = 4                 # restores beside the RS-232 client, each case


@pytest.fixture(scope="module")
def inst():
    with Instrument(mendra=False, serial=True) as instrument:
        instrument.wait_ready()
        yield instrument


@pytest.fixture(scope="module")
def serial(inst):
    session = open_serial(inst.serial_client(), timeout_ms=10000)
    yield session
    session.close()


def write_profile(inst, number, **bp):
    """A profile of the meter's settings file alone, with the lines given."""
    folder = inst.file("/var/lib/tarvel/profiles/%d" % number)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bp"), "w") as f:
        f.write("".join("%s: %s\n" % kv for kv in bp.items()))


def answered(serial, what):
    """The next reply; fails the test when none comes."""
    try:
        return serial.read()
    except pyvisa.errors.VisaIOError:
        pytest.fail("no reply %s" % what)


def test_a_restore_and_a_query_written_at_once_both_run(serial):
    assert serial.query("*SAV 1;*OPC?") == "1"
    for attempt in range(3):
        serial.write("*RCL 1\n*IDN?")   # one write: "*IDN?" waits in the port while *RCL runs
        reply = answered(serial, "to *IDN? written with *RCL 1 (attempt %d)" % (attempt + 1))
        assert reply.startswith("TARVEL, "), reply


@pytest.mark.parametrize("profiles", [
    pytest.param((1,), id="the-same-settings"),
    # Flow control, which the cable ignores (the framing stays alike at
    # both ends): each restore changes a setting of the port.
    pytest.param((2, 3), id="flow-control-changes"),
])
def test_an_rs232_client_beside_restores_loses_no_exchange(inst, serial, profiles):
    serial.query("*SAV 1;*OPC?")
    write_profile(inst, 2, rs232flowcontrol=0)
    write_profile(inst, 3, rs232flowcontrol=2)
    done = threading.Event()
    restored = []
    problems = []

    def restore():
        try:
            with RawLines(inst.scpi_port(), timeout=60) as tcp:
                for number in itertools.islice(itertools.cycle(profiles), RESTORES):
                    reply = tcp.ask("*RCL %d;*OPC?" % number)
                    if reply != "1":
                        problems.append("*RCL %d answered %r" % (number, reply))
                        return
                    restored.append(number)
        except Exception as e:   # noqa: BLE001 (reported by the main thread)
            problems.append(repr(e))
        finally:
            done.set()

    restorer = threading.Thread(target=restore)
    restorer.start()
    # The next burst is written before the replies to the last are read: the
    # port always holds commands not read yet.
    burst = b":SYST:VERS?\n" * BURST
    exchanges = 0
    try:
        serial.write_raw(burst)
        unanswered = 1
        while unanswered:
            if not done.is_set():
                serial.write_raw(burst)
                unanswered += 1
            for i in range(BURST):
                reply = answered(serial, "to :SYST:VERS? %d of a burst, after %d exchanges and %d restores"
                                 % (i + 1, exchanges, len(restored)))
                assert reply == VERSION, "after %d exchanges and %d restores" % (exchanges, len(restored))
                exchanges += 1
            unanswered -= 1
    finally:
        restorer.join()
    assert not problems, problems
    assert len(restored) == RESTORES


def test_a_restore_that_changes_the_speed_gives_the_port_its_new_speed(inst, serial):
    write_profile(inst, 4, rs232speed=4)   # 38400 baud
    with RawLines(inst.scpi_port()) as tcp:
        assert tcp.ask("*RCL 4;*OPC?") == "1"
    inst.tvl().wait_for_output("RS232 Speed set to 38400", 30)
    serial.baud_rate = 38400
    try:
        assert serial.query("*IDN?").startswith("TARVEL, ")
    except pyvisa.errors.VisaIOError:
        raise AssertionError("no reply at 38400 baud; serial-link saw:\n" +
                             inst.procs["serial-link"].output()[-1500:])
