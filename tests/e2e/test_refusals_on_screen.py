"""A data log that does not start says why where the user looks: the
front panel's entries show the reason in the pop-up (no probe, the other
log running), and JSON startDataLogging answers false while a log runs,
whichever it is.  The console repeats each pop-up's message (Message
"..."), which is how these tests read the text; the pictures show that the
pop-up is up (with TVL_SCREENSHOT_DIR set they are kept there)."""
import re

import pytest

from instrument import Instrument, make_sandbox
from jsonclient import JsonClient
from menu_screen import BACK, ENTER, MenuScreen
from screen import POPUP, XServer, picture_path

DATA_LOGGING = ("Data\nLogging", ["Log to\nUSB Drive", "Log to\nInternal Drive", "Update\nRate", "Screen\nCapture"])
ENTRIES = {"usb": (1, "Data\nLogging\nUSB"), "internal": (2, "Data\nLogging\nInternal")}
START, STOP = "Start Data\nLogging", "Stop Data\nLogging"
CHANNELS = re.compile("Channels|Channel\nSettings")   # the three-channel and the single-channel model


@pytest.fixture(scope="module")
def xserver():
    with XServer() as x:
        yield x


class Panel:
    """The data-logging menus of a running instrument, pressed through
    frontpanel-sim, and the pop-up's messages as the console tells them."""

    def __init__(self, inst, xserver, folder):
        self.inst, self.x, self.folder = inst, xserver, folder
        self.screen = MenuScreen(inst)

    def open_entry(self, which, label):
        key, title = ENTRIES[which]
        self.inst.press(5)
        self.screen.wait_for(*DATA_LOGGING)
        self.inst.press(key)
        self.screen.wait_for(title, [label], what=which)

    def press_entry(self):
        self.inst.press(1)

    def back_to_main(self):
        self.inst.press(BACK, BACK)
        self.screen.wait_for("Main", [CHANNELS, "Units", "Display", "External\nOutputs", "Data\nLogging", "System"])

    def wait_message(self, text, picture):
        """Waits for the next pop-up, checks its text and takes its picture;
        dismisses it and returns the picture."""
        self.screen.wait_message(text)
        shot = self.x.popup_shot(picture_path(self.folder, picture))
        self.inst.press(ENTER)
        return shot


def test_a_start_without_a_probe_says_so_from_either_entry(xserver, tmp_path):
    # No cards at all: no channel has a probe.
    with Instrument(mendra=False, frontpanel=True, display=xserver.display) as inst:
        inst.wait_ready()
        panel = Panel(inst, xserver, tmp_path)
        popups = {}
        for which in ("usb", "internal"):
            panel.open_entry(which, START)
            panel.press_entry()
            popups[which] = panel.wait_message("No probe connected.", "no-probe-" + which).region(POPUP)
            panel.screen.wait_for(ENTRIES[which][1], [START], what="no log started")
            panel.back_to_main()
        assert popups["internal"] == popups["usb"], "the same pop-up from both entries"
        with JsonClient(inst.json_port()) as web:
            assert web.ask("startDataLogging") == {"success": False}


def test_one_log_at_a_time_and_each_refusal_says_why(xserver, tmp_path):
    sandbox = make_sandbox()
    with open(sandbox + "/proc/mounts", "a") as f:
        f.write("/dev/sdb1 /media/usb vfat rw 0 0\n")   # a USB drive: the sandbox's media/usb
    with Instrument(sandbox=sandbox, frontpanel=True, display=xserver.display) as inst:
        inst.wait_ready()
        inst.wait_probes_ready()
        panel = Panel(inst, xserver, tmp_path)
        with JsonClient(inst.json_port()) as web:
            # The USB log runs: JSON's start and the internal entry are refused.
            panel.open_entry("usb", START)
            panel.press_entry()
            panel.screen.wait_for(ENTRIES["usb"][1], [STOP])
            assert web.ask("startDataLogging") == {"success": False}
            panel.back_to_main()
            panel.open_entry("internal", START)
            panel.press_entry()
            panel.wait_message("Logging to USB drive.\nStop it first.", "usb-log-runs")
            panel.back_to_main()
            stop = web.ask("stopDataLogging")
            assert stop["success"] and stop["filename"].startswith("/tvl4700/data/data"), stop

            # The internal log runs: a second start and the USB entry are refused.
            assert web.ask("startDataLogging") == {"success": True}
            assert web.ask("startDataLogging") == {"success": False}
            panel.open_entry("usb", START)
            panel.press_entry()
            panel.wait_message("Logging to internal drive.\nStop it first.", "internal-log-runs")
            stop = web.ask("stopDataLogging")
            assert stop["success"] and stop["filename"].startswith("/datalogs/data"), stop
