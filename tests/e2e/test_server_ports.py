"""The remote ports across a restart and beside another program: a client
that stays connected while tvl4700 restarts finds SCPI on the same port a
few seconds later, and a port that another program listens on is reported
on the console (with the sandbox's ports file as the way out) and taken as
soon as it is free."""
import socket
import time

from instrument import Instrument, make_sandbox
from jsonclient import JsonClient
from scpiclient import open_session


def free_port():
    """A port nobody listens on now, for a sandbox that fixes its ports."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


def holder():
    """A listener on a free port, as another instrument's server would be."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def test_scpi_comes_back_on_its_port_after_a_restart_with_a_client_connected():
    port = free_port()
    with Instrument(sandbox=make_sandbox(ports=(port, 0))) as inst:
        inst.wait_ready()
        assert inst.scpi_port() == port
        session = open_session(port)
        assert session.query("*IDN?").startswith("TARVEL,")
        # The client is still connected when tvl4700 ends: the connection's
        # close waits on the port for a minute.
        inst.restart_tvl()
        inst.wait_ready()
        assert inst.port("scpi", timeout=10) == port
        assert "Error binding to socket" not in inst.tvl().output()
        started = time.monotonic()
        again = open_session(port, timeout_ms=5000)
        assert again.query("*IDN?").startswith("TARVEL,")
        assert time.monotonic() - started < 5
        again.close()
        session.close()


def test_a_port_held_by_another_program_is_reported_and_taken_once_free():
    scpi, json = holder(), holder()
    ports = (scpi.getsockname()[1], json.getsockname()[1])
    try:
        with Instrument(sandbox=make_sandbox(ports=ports)) as inst:
            tvl = inst.tvl()
            for name, port in zip(("SCPI", "JSON"), ports):
                tvl.wait_for_output("%s: TCP port %d on 127.0.0.1 is taken by another program" % (name, port), 90)
            out = tvl.output()
            assert 'the line "scpi: 0" in %s/ports.conf takes a free port' % inst.sandbox in out
            assert 'the line "json: 0" in %s/ports.conf takes a free port' % inst.sandbox in out
            inst.wait_ready()
            assert tvl.running()
            assert not _announced(inst, "scpi") and not _announced(inst, "json"), "nothing announced while taken"

            scpi.close()
            json.close()
            assert inst.port("scpi", timeout=15) == ports[0]
            assert inst.port("json", timeout=15) == ports[1]
            tvl.wait_for_output("SCPI: TCP port %d is free now: listening" % ports[0], 15)
            session = open_session(ports[0])
            assert session.query("*IDN?").startswith("TARVEL,")
            session.close()
            with JsonClient(ports[1]) as web:
                assert "probeState" in web.ask("pollChannel", channel=1)
    finally:
        scpi.close()
        json.close()


def _announced(inst, service):
    try:
        with open(inst.file("/run/ports/" + service)) as f:
            return f.read().strip() != ""
    except FileNotFoundError:
        return False
