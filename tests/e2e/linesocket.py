"""A plain TCP connection to the instrument on the loopback, read line by
line: the base of the JSON client and of the SCPI client that sends lines
without waiting for their replies."""
import socket


class LineSocket:
    def __init__(self, port, timeout=20.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read_until(self, separator):
        """The next line (bytes, without its separator); None once the other
        end has closed the connection, also when it ended with lines of ours
        unread (a reset), what came before that being read first.  Raises on
        time-out."""
        while separator not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(separator, 1)
        return line
