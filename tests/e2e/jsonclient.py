"""A web-interface client for the end-to-end tests: one JSON text per line
over a plain TCP socket, as the web interface talks to the instrument."""
import json
import time

from linesocket import LineSocket


class JsonClient(LineSocket):
    def __init__(self, port, timeout=20.0):
        super().__init__(port, timeout)
        self.actions = set()   # every action this client has sent

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_line(self):
        """The next reply line (bytes, without its newline); raises on time-out
        or when the instrument closes the connection."""
        line = self.read_until(b"\n")
        if line is None:
            raise ConnectionError("the instrument closed the connection")
        return line

    def read_reply(self):
        """The next reply, parsed.  Every reply must be plain-ASCII JSON."""
        line = self.read_line()
        line.decode("ascii")
        return json.loads(line)

    def ask(self, action, **members):
        request = dict(action=action, **members)
        self.actions.add(action)
        self.send_raw(json.dumps(request).encode() + b"\n")
        return self.read_reply()

    def poll_until(self, pred, action, timeout=30.0, what=None, **members):
        """Asks again until pred(reply) holds; returns that reply."""
        end = time.monotonic() + timeout
        while True:
            reply = self.ask(action, **members)
            if pred(reply):
                return reply
            if time.monotonic() > end:
                raise TimeoutError("%s: last reply %r" % (what or action, reply))
            time.sleep(0.1)
