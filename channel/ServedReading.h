// ServedReading: what a channel serves as its reading now, decided in one
// place for every output: SCPI, JSON, the readouts, the vector sum with its
// holds, and the data log.  ChannelModel::getServedReading takes it whole,
// under one lock, so that an output never pairs a value with another
// moment's verdict on it, and no output judges the channel again.
//
// A channel has a live value only while it streams readings of the probe it
// has now: from the first reading after the probe became ready (at start,
// after a probe change, after the card came back), after a zero ended, after
// a diagnostic mode or a change of AC and DC, until the next of these or the
// loss of the card, and only while its readings keep pace (ChannelModel::
// paceAllowance): a reading whose successor is overdue is none.  Every
// other moment has a reason, which each output words its own way (the texts
// are here, side by side, one row per reason).
#pragma once

#include <cstdint>
#include <string>

class RangeSpec;

struct ServedReading {
    // What the channel has to serve, in the order in which the reasons take
    // precedence: a zero in progress first, then what the card and the probe
    // report, then the readings themselves.
    enum class Kind {
        kZeroing,        // the card zeroes the probe: no stream
        kNoCard,         // no card answers in the slot
        kCardSilent,     // the card stopped streaming and was given up
        kStarting,       // the card answered, no probe report yet
        kNoProbe,        // the card reports no probe
        kConfiguring,    // a probe found, its data not read and settled yet
        kNoReadingYet,   // ready, no reading since its stream (re)started, or
                         // the last one's successor is overdue (the card
                         // stopped keeping pace)
        kDiagnostic,     // the card measures a diagnostic quantity, not flux
        kOverRange,      // a reading above the range's limit: no value
        kValue,          // a reading in range: the live value
    };
    Kind kind = Kind::kNoCard;

    // kValue: the reading in gauss, offsets subtracted.
    float gauss = 0.0f;
    // kValue, kOverRange: the reading was below zero.
    bool negative = false;
    // The range of the reading (kValue, kOverRange: the range it was
    // measured on, until a reading of the next one comes), else the
    // channel's range now, in the flux unit of now; never null from a
    // channel model: the value in its unit (unitScale, reportFormat) and as
    // shown (displayScale, valueFormat, unit name).
    const RangeSpec* range = nullptr;
    int rangeIndex = 0;     // 0-3
    int probeClass = 0;
    int fluxUnits = 0;      // 0 G, 1 T, 2 Oe, 3 A/m
    int mode = 0;           // the readings' kind: 0 DC, 1 AC
    // The card's clip bits of the reading (kValue, kOverRange); 0 else.
    int clipped = 0;
    // The spell of readings the value belongs to (counted by the channel
    // from the first reading of each): a reading taken in another spell is
    // not this one.
    unsigned spell = 0;
    // Which of the channel's readings this is (kValue, kOverRange,
    // kDiagnostic): one number, one reading; 0 else.
    std::uint64_t number = 0;
    // The card runs a diagnostic mode, whatever the kind.
    bool diagnostic = false;
    // The channel's status and zero state (ChannelStatus, ZeroingState) at
    // the same moment.
    int channelStatus = 0;
    int zeroingState = 0;
    // The card's samples are being skipped (after a range, mode or filter
    // change): the next reading is a while off.
    bool held = false;

    // kDiagnostic: the card's reading of its diagnostic quantity, with the
    // decimals and the unit the card gave for the mode.
    float diagnosticValue = 0.0f;
    int diagnosticDecimals = 0;
    char diagnosticUnit[12] = {};

    // The frequency and the probe temperature come with a reading of the
    // present stream (hasStreamReading): none before the first one, none
    // reported before the stream (re)started.
    // The signal frequency in hertz, reported since the stream (re)started.
    bool hasFrequency = false;
    float frequencyHz = 0.0f;
    int timeUnits = 0;      // 0 hertz, 1 the period in seconds
    // The probe's temperature sensor and its temperature in degrees Celsius;
    // hasTemperature when the sensor gives a valid one
    // (isValidProbeTemperature) and the temperature unit is one (0-2).
    bool temperatureSensor = false;
    bool hasTemperature = false;
    float temperatureCelsius = 0.0f;
    int temperatureUnits = 1;   // 0 F, 1 C, 2 K

    // The one value the outputs may serve as a measurement.
    bool isLive() const { return kind == Kind::kValue; }
    // A reading of the probe, with or without a value (SCPI answers an
    // over-range reading with its over-range reply).
    bool isReading() const { return kind == Kind::kValue || kind == Kind::kOverRange; }
    // A reading of the present stream came, of the flux or of a diagnostic
    // quantity: the frequency and the temperature are served with it.
    bool hasStreamReading() const { return isReading() || kind == Kind::kDiagnostic; }
    // Its readings come at their rate: a channel that can pace the vector
    // sum and the data log.
    bool paces() const { return hasStreamReading() && !held; }

    // The live value in the flux unit's base unit and in the display unit.
    float inUnits() const;
    float display() const;

    // The frequency in the time unit: hertz, or the period in seconds.
    float signalFreq() const;
    // The frequency as the readouts and JSON show it: the number and its
    // unit ("4999.5" "Hz", "1.500" "kHz", "200.0" "usec", "1.00" "msec").
    struct FrequencyText {
        std::string number;
        const char* unit = "";
    };
    FrequencyText frequencyText() const;
    // The temperature in the temperature unit, its text ("23.5") and the
    // unit's letter ("F", "C", "K").
    float temperature() const;
    std::string temperatureText() const;
    const char* temperatureUnitText() const;

    // What the outputs say in place of a value, for a kind that has none.
    // SCPI's -200 detail after the command (":MEAS:FLUX? with no probe").
    const char* scpiDetail() const;
    // A short state after "channel N: " in the details of the sum's queries.
    const char* scpiState() const;
    // JSON's fluxReading and vsumValue ("Zeroing...", "+Overrange" ...).
    const char* jsonText() const;
    // The readouts' status message ("No Probe Connected", "-Overrange" ...);
    // null for a channel readout's zeroing and diagnostic states, which the
    // readout draws its own way.
    const char* readoutText() const;
    // The vector-sum readout's text for a channel without a value: the
    // channel readout's, and for the states that one draws otherwise.
    const char* sumReadoutText() const;
};

// A temperature the probe's sensor reports, in degrees Celsius, that is one:
// -41 < T < 101, the limits themselves and not-a-number are none.  Every
// output that shows the probe's temperature judges it by this.
bool isValidProbeTemperature(float celsius);
// Temperature in a unit (0 F, 1 C, 2 K) from degrees Celsius; not a number
// for any other unit.
float temperatureInUnit(float celsius, int unit);
// The signal frequency in a time unit (0 hertz, 1 the period in seconds)
// from hertz.  A report that is not a number is 0 Hz; no signal (0 Hz or
// less) is a period of 0, never an infinite or negative one.  0 for any
// other unit.
float frequencyInTimeUnit(float hz, int unit);
