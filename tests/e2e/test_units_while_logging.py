"""Units changed while a data log runs, and the vector sum in every unit.
A log started in gauss, degrees Celsius and DC keeps its header's units and
kind in every row: the flux unit switched to tesla and to A/m and the
temperature unit to kelvin change nothing in its values, and while channel 1
measures AC its DC columns are empty.  Meanwhile :CALC:VSUM? and the sum of
:MEAS:FLUX:ALL? keep as many digits as the channels' replies beside them,
in tesla and in A/m (every channel on its 30 G range)."""
import math

from datalog import SLOTS, logging_instrument, read_log, wait_rows
from scpiclient import poll

# mendra's probes report 26.3 degrees Celsius.
PROBE_CELSIUS = "26.3"
# The report format of the 30 G range of each unit: its decimals.
DECIMALS = {"GAUSS": 4, "TESLA": 8, "AM": 2}


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def check_the_sum(scpi, unit):
    """The sum's replies in the unit: the channels' digits, and the size of
    the channels' vector."""
    fields = poll(scpi, ":MEAS:FLUX:ALL?", lambda r: "NPC" not in r, 30, "a sum in %s" % unit).split(",")
    assert all(decimals(f) == DECIMALS[unit] for f in fields), (unit, fields)
    channels = [float(f) for f in fields[:3]]
    slack = len(SLOTS) * 0.5 * 10.0 ** -DECIMALS[unit]
    assert abs(math.sqrt(sum(c * c for c in channels)) - float(fields[3])) <= slack, (unit, fields)
    vsum = poll(scpi, ":CALC:VSUM?", lambda r: r != "NPC", 30, "the sum in %s" % unit).split(",")[0]
    assert decimals(vsum) == DECIMALS[unit], (unit, vsum)


def test_units_changed_while_logging_and_the_vector_sum_in_each_unit():
    with logging_instrument() as (inst, scpi, web):
        for slot in SLOTS:
            scpi.write(":SENS%d:FLUX:RANG 0" % slot)
            poll(scpi, ":SENS%d:FLUX:RANG?" % slot, lambda r: r == "DC,0,OFF")
        inst.wait_probes_ready()
        # Readings of the 30 G ranges from here on: one made on a larger range
        # before the change (the first ranges after the start are larger) is
        # served until the next reading, and right after the probes became
        # ready the first reading after the change may still be one.  A
        # second of rows (five readings of channel 1) puts them behind.
        wait_rows(web, 5)
        poll(scpi, ":MEAS:FLUX:ALL?",
             lambda r: all(f != "NPC" and abs(float(f)) <= 33.0 for f in r.split(",")[:3]), 30,
             "readings on the 30 G ranges")
        assert web.ask("stopDataLogging")["success"]
        assert web.ask("startDataLogging") == {"success": True}
        wait_rows(web, 5)
        for unit in ("TESLA", "AM"):
            scpi.write(":UNIT:FLUX %s" % unit)
            check_the_sum(scpi, unit)
            wait_rows(web, 5)
        scpi.write(":UNIT:TEMP K")
        wait_rows(web, 5)
        scpi.write(":SENS1:FLUX:AC:RANG 0")
        poll(scpi, ":SENS1:FLUX:RANG?", lambda r: r == "AC,0,OFF")
        web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=1)
        wait_rows(web, 5)
        scpi.write(":SENS1:FLUX:DC:RANG 0")
        poll(scpi, ":SENS1:FLUX:RANG?", lambda r: r == "DC,0,OFF")
        web.poll_until(lambda r: r["valid"], "pollChannel", 30, channel=1)
        wait_rows(web, 5)
        stop = web.ask("stopDataLogging")
        rows = read_log(inst, stop["filename"])
        with open(inst.file("/var/www" + stop["filename"])) as f:
            header = f.readline().strip()

    assert header == ("Timestamp,CH1 Flux G DC,CH1 Temp C,CH2 Flux G DC,CH2 Temp C,"
                      "CH3 Flux G DC,CH3 Temp C,"), header
    without_ch1 = 0
    for row in rows:
        cells = row.line.split(",")
        for index, flux in enumerate(row.flux):
            temperature = cells[2 + 2 * index]
            if flux is None:
                assert index == 0 and temperature == "", row
                without_ch1 += 1
                continue
            assert decimals(flux.text) == DECIMALS["GAUSS"] and abs(flux.value) < 33.0, row
            assert temperature == PROBE_CELSIUS, row
    assert without_ch1 >= 5, "rows while channel 1 measured AC: %d" % without_ch1
