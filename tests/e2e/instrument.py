"""A whole instrument for end-to-end tests: mendra (the cards and backplane),
optionally frontpanel-sim (the front-panel controller), and tvl4700, on an
emulated CAN bus of their own, in a sandbox of their own, with the servers on
ports the system picks (announced in the sandbox).

    with Instrument() as inst:
        inst.wait_ready()
        s = socket.create_connection(("127.0.0.1", inst.json_port()))
"""
import itertools
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import weakref

BUILD_DIR = os.environ.get("TVL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("TVL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN_DIR = os.path.join(BUILD_DIR, "bin")
# The sanitizer builds' programs run several times slower than the released
# ones, and the test run keeps the machine busy: a bound on how long the
# instrument takes (a stop) is checked as written against build/'s programs,
# and with this allowance against build-asan/'s and build-tsan/'s (their
# tests run with TVL_SANITIZED set), where it still tells a prompt stop from
# one that waits for something (a script, a busy thread, the deadline).
TIME_ALLOWANCE = 3.0 if os.environ.get("TVL_SANITIZED") else 1.0


# The cards' streams of the tests that are not about the cards' rates:
# mendra's -rateDivisor (Instrument's rate_divisor).  The cards' own rates,
# for the tests about them and for the benchmarks and the soak, which
# measure the instrument as it runs.
TESTS_RATE_DIVISOR = 6
CARDS_OWN_RATES = 1


def time_bound(seconds):
    """A bound on the instrument's time, for this build's programs."""
    return seconds * TIME_ALLOWANCE


def wait_until(pred, timeout=30.0, poll=0.05, what="condition"):
    """Polls pred until it returns a true value; raises on time-out."""
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(poll)


# A channel settings file as tvl4700 writes it: its 22 keys in order, with
# the values given in place of the defaults.
CHANNEL_KEYS = (("mode", 0), ("range", 3), ("autorange", 1), ("freqrange", 0), ("autofreq", 0), ("cdacmode", 0),
                ("cdacrange", 30), ("udacmode", 0), ("udacrange", 30), ("minhold", 0), ("maxhold", 0),
                ("peakhold", 0), ("valleyhold", 0), ("holdactive", 0), ("fluxunits", 0), ("tempunits", 1),
                ("timeunits", 0), ("zeromode", 4), ("clupperthresh", 0), ("cllowerthresh", 0),
                ("waveformscale", 5), ("triggerlevel", 0))


def channel_file(**values):
    return "".join("%s: %s\n" % (key, values.get(key, value)) for key, value in CHANNEL_KEYS)


OWNER_FILE = ".tvl-test-owner"


def _process_start(pid):
    """A process's start time (field 22 of its stat line), so that a pid used
    again is not taken for the owner; None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 1:].split()
    return fields[19] if len(fields) > 19 else None


def process_running(pid):
    """Whether the process runs: it exists and has not ended (a zombie that
    no one has reaped yet has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def _owner_gone(text):
    parts = text.split()
    if len(parts) != 2 or not parts[0].isdigit():
        return False   # not written yet, or not a test's: left alone
    return _process_start(int(parts[0])) != parts[1]


def remove_stale_sandboxes():
    """Removes the test sandboxes under /tmp whose owner (the test program
    that made them, named in their owner file) has ended without removing
    them: killed, or timed out.  Test programs that start side by side sweep
    at once: the one whose rename wins removes the folder alone, so that the
    stale name is gone as soon as one wins and two removals never cut each
    other short (as the C++ tests' sweep does; the new name keeps the prefix
    and the owner file, so a sweep that ends half-way is finished by the
    next)."""
    for name in os.listdir("/tmp"):
        path = os.path.join("/tmp", name)
        if not name.startswith("tvl-test-") or os.path.islink(path) or not os.path.isdir(path):
            continue
        try:
            with open(os.path.join(path, OWNER_FILE)) as f:
                owner = f.read()
        except OSError:
            continue
        if _owner_gone(owner):
            claimed = "/tmp/tvl-test-swept-%d-%d" % (os.getpid(), next(_sweeps))
            try:
                os.rename(path, claimed)
            except OSError:
                continue
            shutil.rmtree(claimed, ignore_errors=True)


_sweeps = itertools.count()
_swept = False


def make_sandbox(ports=(0, 0)):
    """A fresh sandbox under /tmp filled from the repository's template.  It
    names this process as its owner; the first one a test program makes
    removes the sandboxes of owners that have ended."""
    global _swept
    if not _swept:
        _swept = True
        remove_stale_sandboxes()
    root = tempfile.mkdtemp(prefix="tvl-test-")
    with open(os.path.join(root, OWNER_FILE), "w") as f:
        f.write("%d %s\n" % (os.getpid(), _process_start(os.getpid())))
    shutil.copytree(os.path.join(SOURCE_DIR, "data", "sandbox"), root, dirs_exist_ok=True)
    for d in ("var/lib/tarvel", "var/www/datalogs", "var/log", "run/tvl", "media/usb", "dev", "proc"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for d in ("bin", "sbin", "usr/sbin"):
        folder = os.path.join(root, d)
        for f in os.listdir(folder):
            os.chmod(os.path.join(folder, f), 0o755)
    marker = os.path.join(BUILD_DIR, "sandbox", ".tvl-sandbox")
    if os.path.exists(marker):
        shutil.copy(marker, os.path.join(root, ".tvl-sandbox"))
    with open(os.path.join(root, "ports.conf"), "w") as f:
        f.write("scpi: %d\njson: %d\n" % ports)
    return root


def ended_with_test(argv):
    """argv of a child of the test that gets SIGTERM when the test process
    ends, so a test killed by its time-out leaves no program running; a test
    already gone by then ends the child at once.  setpriv (util-linux) arms
    the signal, then a shell that finds the test is no longer its parent
    ends before it becomes the program.  Popen then starts the child without
    copying the test process: a Python function run in the child (a
    preexec_fn) needs a fork, whose pages the test then copies as it writes
    them (a case of test_settings_faults took 10,700 page faults so, 6,500
    this way)."""
    return ["setpriv", "--pdeathsig", "TERM", "--", "/bin/sh", "-c", '[ "$PPID" = "$0" ] && exec "$@"; exit 127',
            str(os.getpid())] + list(argv)


# The programs started and not yet stopped, and the last output of those
# stopped since the test began: a failing test shows them (conftest.py).
RUNNING = weakref.WeakSet()
STOPPED = []   # (name, output)


class FrameSender:
    """Frames for a canbus-send that reads them from its input."""

    def __init__(self, process):
        self.process = process

    def send(self, frame):
        self.process.proc.stdin.write(frame.encode() + b"\n")
        self.process.proc.stdin.flush()


class Process:
    """A child program whose output goes to a file the test can read (or to
    the descriptor output, when given)."""

    def __init__(self, name, args, sandbox, stdin=subprocess.DEVNULL, env=None, output=None, log_name=None):
        self.name = name
        self.log_path = os.path.join(sandbox, "var", "log", (log_name or name) + ".out")
        self._seen = ""
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(ended_with_test([os.path.join(BIN_DIR, name), "-sandbox", sandbox] + args),
                                     stdout=self.log if output is None else output, stderr=subprocess.STDOUT,
                                     stdin=stdin, env=env)
        RUNNING.add(self)

    def output(self):
        """Everything the program has printed so far.  The file only grows:
        each call reads what came since the last one."""
        with open(self.log_path, "rb") as f:
            f.seek(len(self._seen))
            self._seen += f.read().decode("latin-1")
        return self._seen

    def wait_for_output(self, text, timeout=60.0):
        return wait_until(lambda: text in self.output() or self._died(), timeout,
                          what="%r in %s's output" % (text, self.name)) and self._check_alive(text)

    def _died(self):
        return self.proc.poll() is not None

    def _check_alive(self, text):
        if text in self.output():
            return True
        raise RuntimeError("%s ended (status %s) before printing %r:\n%s"
                           % (self.name, self.proc.returncode, text, self.output()[-3000:]))

    def running(self):
        return self.proc.poll() is None

    def stop(self, grace=5.0):
        if self in RUNNING:
            RUNNING.discard(self)
            try:
                STOPPED.append((self.name, self.output()[-20000:]))
            except OSError:
                pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:   # a pipe whose reader is gone
                pass
        self.log.close()
        return self.proc.returncode


class Instrument:
    """mendra + (frontpanel-sim) + tvl4700 on a private bus and sandbox.

    cards: passed to mendra as extra arguments (default: the three cards).
    frontpanel: start frontpanel-sim too (its stdin is a pipe: send keys with
    press()).
    tvl_args: extra arguments for tvl4700 (default -skipBootload).
    cards: the program that stands in for the cards and the backplane.
    display: the X display tvl4700 shows its window on (default: DISPLAY).
    serial: start serial-link first (the RS-232 cable: the sandbox's
    dev/ttyS0 and, for the client, dev/ttyS0-client).
    gpib: start gpib-sim (the GPIB-USB controller) first; or later, with
    start_gpib().
    settings: lines of the meter settings file ("bp") written before the
    start, e.g. {"rs232speed": 4, "gpibaddress": 7}.
    probes_ready_after: seconds after which mendra's probes are ready
    (mendra's -probesReadyAfter; default its two 5 s periods), at the start
    and in start_cards(), for a test that needs ready probes and is not
    about the time they take.  A probe settles once: the data that the
    answers to the sync's send-alls report again leave a ready probe as it
    settled (its zero, relative, holds and readings).
    rate_divisor: every mendra the instrument starts (start_program, also
    a test's own restart) streams that many times less often than the
    cards' own rates and reports the rate it streams at (mendra's
    -rateDivisor, unless the test's arguments give one).  The instrument
    still shows its readings at its display rate, each the mean of fewer
    samples, and costs the machine far fewer wake-ups.  A test about the
    cards' rates or the counts of samples and readings asks for
    CARDS_OWN_RATES."""

    def __init__(self, mendra=True, frontpanel=False, tvl=True, tvl_args=("-skipBootload",),
                 mendra_args=(), sandbox=None, bus=None, cards="mendra", display=None,
                 serial=False, gpib=False, settings=None, probes_ready_after=None,
                 rate_divisor=TESTS_RATE_DIVISOR):
        self.cards = cards
        self._cards_made = cards
        self.env = dict(os.environ, DISPLAY=display) if display else None
        self.sandbox = sandbox or make_sandbox()
        self.own_sandbox = sandbox is None
        # Interface names starting with 'v' are virtual buses: no bootload.
        self.bus = bus or "v%x" % random.getrandbits(40)
        self.procs = {}
        self.dumps = []
        if probes_ready_after is not None:
            mendra_args = tuple(mendra_args) + ("-probesReadyAfter", str(probes_ready_after))
        self._want = (mendra, frontpanel, tvl, tuple(tvl_args), tuple(mendra_args))
        self._tvl_args = tuple(tvl_args)   # those of the tvl4700 running now
        self.rate_divisor = rate_divisor
        self._stand_ins = (serial, gpib)
        if settings:
            with open(self.file("/var/lib/tarvel/bp"), "w") as f:
                f.write("".join("%s: %s\n" % kv for kv in settings.items()))

    # -- life cycle
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()   # a program that failed to start takes the others down with it
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        mendra, frontpanel, tvl, tvl_args, mendra_args = self._want
        serial, gpib = self._stand_ins
        if serial:
            self.start_program("serial-link", ["-quiet"]).wait_for_output("client end:", 30)
        if gpib:
            self.start_gpib()
        if mendra:
            # tvl4700 greets the cards a few times and then decides which are
            # there: on a loaded machine (the sanitizer builds) the cards may
            # not be on the bus yet when it starts.
            self.start_cards()
        if frontpanel:
            self.start_program("frontpanel-sim", ["-can", self.bus, "-stdin"], stdin=subprocess.PIPE)
        if tvl:
            self.start_program("tvl4700", ["-can", self.bus] + list(tvl_args))

    def start_cards(self, program=None):
        """Starts the cards (again, once the test has stopped them) with the
        arguments the instrument was made with, and waits until they are on
        the bus; returns their Process.  program: a test peer that stands in
        for them from then on, started with the bus alone.  mendra says
        "Using CAN" as its backplane is on the bus, its cards a moment later
        (well within tvl4700's start-up); the test peers once their cards
        are."""
        self.cards = program or self.cards
        args = ["-can", self.bus] + (list(self._want[4]) if self.cards == self._cards_made else [])
        cards = self.start_program(self.cards, args)
        cards.wait_for_output("Using CAN ", 30)
        return cards

    def start_program(self, name, args, stdin=subprocess.DEVNULL, output=None):
        args = list(args)
        if name == "mendra" and self.rate_divisor != CARDS_OWN_RATES and "-rateDivisor" not in args:
            args += ["-rateDivisor", str(self.rate_divisor)]
        self.procs[name] = Process(name, args, self.sandbox, stdin=stdin, env=self.env, output=output)
        return self.procs[name]

    def start_gpib(self, args=()):
        """Starts gpib-sim (again: a controller plugged in); returns its Process."""
        try:
            os.remove(os.path.join(self.sandbox, "run", "ports", "gpib"))
        except FileNotFoundError:
            pass
        p = self.start_program("gpib-sim", list(args))
        p.wait_for_output("bus: 127.0.0.1:", 30)
        return p

    def stop(self):
        for name in ("tvl4700", "frontpanel-sim", self.cards, "gpib-sim", "serial-link"):
            if name in self.procs:
                self.procs[name].stop()
        for dump in self.dumps:
            dump.stop()
        self.procs = {}
        self.dumps = []
        if self.own_sandbox and self.sandbox.startswith("/tmp/tvl-test-"):
            shutil.rmtree(self.sandbox, ignore_errors=True)

    def restart_tvl(self, tvl_args=("-skipBootload",)):
        """Stops tvl4700 and starts it again in the same sandbox and bus."""
        self.procs["tvl4700"].stop()
        for name in ("scpi", "json"):
            try:
                os.remove(os.path.join(self.sandbox, "run", "ports", name))
            except FileNotFoundError:
                pass
        self.start_program("tvl4700", ["-can", self.bus] + list(tvl_args))
        self._tvl_args = tuple(tvl_args)

    # -- what the programs show
    def tvl(self):
        return self.procs["tvl4700"]

    def wait_ready(self, timeout=90.0):
        """Waits for the start-up step's last log line.  An X server busy
        with many test programs can refuse tvl4700's connection, which then
        ends at once: it is started again (twice at most)."""
        for attempt in range(3):
            try:
                self.tvl().wait_for_output("Meter Initialization Complete", timeout)
                return
            except RuntimeError:
                if attempt == 2 or "no X display found" not in self.tvl().output():
                    raise
                self.restart_tvl(self._tvl_args)

    def file(self, instrument_path):
        return os.path.join(self.sandbox, instrument_path.lstrip("/"))

    def port(self, service, timeout=30.0):
        """The port the service announced ("scpi" or "json")."""
        path = os.path.join(self.sandbox, "run", "ports", service)

        def read():
            try:
                with open(path) as f:
                    text = f.read().strip()
                return int(text) if text else None
            except (FileNotFoundError, ValueError):
                return None
        return wait_until(read, timeout, what="the %s port" % service)

    def scpi_port(self):
        return self.port("scpi")

    def gpib_port(self):
        """The TCP port of gpib-sim's bus side."""
        return self.port("gpib")

    def serial_client(self):
        """The client's end of the RS-232 cable (a pseudo-terminal)."""
        return self.file("/dev/ttyS0-client")

    def json_port(self):
        return self.port("json")

    def wait_probes_ready(self, slots=(1, 2, 3), timeout=90.0):
        """Waits until the probes of the slots are ready (asked on the JSON
        port).  A probe getting ready resets its channel's relative, zero
        and range: a test that walks the menus waits for it first.  With all
        three, also until the vector sum is served: the first one made of
        the three readings follows channel 1's next reading."""
        from jsonclient import JsonClient
        with JsonClient(self.json_port()) as web:
            for slot in slots:
                web.poll_until(lambda r: r["probeState"] == 2 and r["valid"], "pollChannel", timeout,
                               "the probe of slot %d ready" % slot, channel=slot)
            if tuple(slots) == (1, 2, 3):
                web.poll_until(lambda r: r.get("xAngle", "") != "", "pollMeter", timeout, "the vector sum",
                               vsum=True)

    # -- the bus
    def canbus_send(self, frame):
        """Sends one frame in can-utils' text form ("16A#", "020#05")."""
        subprocess.run([os.path.join(BIN_DIR, "canbus-send"), "-sandbox", self.sandbox, self.bus, frame],
                       check=True, stdout=subprocess.DEVNULL)

    def canbus_sender(self):
        """A canbus-send started ahead, which sends each frame given to its
        send() as it comes: no program start between a step of the test and
        its frame (a start takes a tenth of a second under the sanitizers)."""
        p = Process("canbus-send", [self.bus, "-"], self.sandbox, stdin=subprocess.PIPE,
                    log_name="canbus-send-%d" % (len(self.dumps) + 1))
        self.dumps.append(p)
        return FrameSender(p)

    def canbus_dump(self, filters=""):
        """Starts canbus-dump on the bus; returns its Process (read .output())."""
        name = "canbus-dump"
        spec = self.bus + ("," + filters if filters else "")
        # Each dump writes a file of its own.
        p = Process(name, [spec], self.sandbox, log_name="%s-%d" % (name, len(self.dumps) + 1))
        self.dumps.append(p)
        return p

    def press(self, *keys):
        """Presses front-panel keys through frontpanel-sim's interactive input."""
        fp = self.procs["frontpanel-sim"].proc
        for k in keys:
            fp.stdin.write(("%s\n" % k).encode())
        fp.stdin.flush()
