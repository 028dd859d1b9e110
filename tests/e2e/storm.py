"""A reconnect storm: SCPI and JSON clients that each connect, send one bad
line and close, again and again, as fast as they can.  Every connection is a
new source of console lines for the instrument (its accept, the bad line,
its end).  Used by tests/e2e/test_console.py and bench/remote/bench-storm.py."""
import socket
import threading
import time

SCPI_LINE = b"STORM:BOGUS 1\n"
JSON_LINE = b"storm\n"


class Storm:
    """scpi_clients threads on the SCPI port and json_clients on the JSON
    port, from start() until stop(); connections counts what they made."""

    def __init__(self, scpi_port, json_port, scpi_clients=25, json_clients=25):
        self._targets = [(scpi_port, SCPI_LINE)] * scpi_clients + [(json_port, JSON_LINE)] * json_clients
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._threads = []
        self.connections = 0

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        for i, (port, line) in enumerate(self._targets):
            t = threading.Thread(target=self._client, args=(port, line, i + 1), daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join()
        self._threads = []

    def run_for(self, seconds):
        """Starts the clients, lets them run for seconds, stops them; returns
        the time they ran."""
        began = time.monotonic()
        self.start()
        self._stop.wait(seconds)
        self.stop()
        return time.monotonic() - began

    def _client(self, port, line, number):
        """Connects from a loopback address of its own each time (127.N.x.y):
        a connection that the instrument closed first waits out its close on
        the instrument's side for a minute, and a new one from the same
        address and port meanwhile is refused once (its connect tries again
        a second later), which would soon slow the storm down."""
        made = 0
        while not self._stop.is_set():
            source = "127.%d.%d.%d" % (number, made // 254 % 254, made % 254 + 1)
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0)) as s:
                    s.sendall(line)
                made += 1
            except OSError:   # a JSON client beyond the cap, closed at once
                pass
        with self._lock:
            self.connections += made
