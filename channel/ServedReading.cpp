/*
 * Words a served reading for each output and converts its frequency and temperature into the
 * chosen units. A table holds one row of texts per kind that has no value; textsOf finds a kind's
 * row by searching the kind field. The JSON, readout and sum-readout getters replace the
 * over-range row with a text that carries the sign in DC. The numeric getters scale the gauss
 * value by the reading's range when there is one, and printed formats numbers through a 64-byte
 * buffer.
 */
#include "channel/ServedReading.h"

#include "ranges/RangeSpec.h"

#include <cmath>
#include <cstdio>

namespace {

using Kind = ServedReading::Kind;

// What each output says for a channel without a value.  Over range has its
// sign in DC (below); a value has no text.
struct Texts {
    Kind kind;
    const char* scpiDetail;   // after the command
    const char* scpiState;    // after "channel N: "
    const char* json;
    const char* readout;      // null: the channel readout draws it otherwise
    const char* sumReadout;
};

const Texts kTexts[] = {
    {Kind::kZeroing, "while zeroing", "zeroing", "Zeroing...", nullptr, "Zeroing..."},
    {Kind::kNoCard, "with no card", "no card", "No card present", "No Card Present", "No Card Present"},
    {Kind::kCardSilent, "with its card silent", "card silent", "No card present", "No Card Present",
     "No Card Present"},
    {Kind::kStarting, "with the card starting", "card starting", "Initializing...", "Initializing...",
     "Initializing..."},
    {Kind::kNoProbe, "with no probe", "no probe", "No probe connected", "No Probe Connected",
     "No Probe Connected"},
    {Kind::kConfiguring, "with the probe being configured", "probe being configured", "Configuring probe",
     "Configuring Probe", "Configuring Probe"},
    {Kind::kNoReadingYet, "with no reading yet", "no reading yet", "Configuring probe", "Configuring Probe",
     "Configuring Probe"},
    {Kind::kDiagnostic, "in diagnostic mode", "diagnostic mode", "Diagnostic mode", nullptr, "Diagnostic Mode"},
    {Kind::kOverRange, "over range", "over range", "Overrange", "Overrange", "Overrange"},
    {Kind::kValue, "", "", "", nullptr, nullptr},
};

const Texts& textsOf(Kind kind) {
    for (const Texts& t : kTexts)
        if (t.kind == kind) return t;
    // A kind without a row gets the first row, the zeroing texts.
    return kTexts[0];
}

// Over range in DC says which way.
const char* overRangeText(const ServedReading& r) {
    // Any mode but 0 (DC) gives the unsigned text; mode 0 with a negative reading gives
    // "-Overrange".
    if (r.mode != 0) return "Overrange";
    return r.negative ? "-Overrange" : "+Overrange";
}

}  // namespace

// Without a range the gauss value is returned unscaled.
float ServedReading::inUnits() const { return range ? gauss * range->getUnitScale() : gauss; }
float ServedReading::display() const { return range ? gauss * range->getDisplayScale() : gauss; }

float ServedReading::signalFreq() const { return frequencyInTimeUnit(frequencyHz, timeUnits); }

namespace {
const char* const kTemperatureLetters[] = {"F", "C", "K"};

std::string printed(const char* format, float value) {
    char text[64];
    // snprintf cuts longer text to 63 characters plus the terminator.
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return text;
}
}  // namespace

// Above 1200 Hz in kilohertz, a period below a millisecond in microseconds:
// the number keeps a few significant digits in its cell.
ServedReading::FrequencyText ServedReading::frequencyText() const {
    const float stored = signalFreq();
    if (timeUnits == 0) {
        // 1500 Hz prints "1.500" kHz and 800 Hz prints "800.0" Hz; exactly 1200 Hz stays in hertz.
        if (stored > 1200.0f) return {printed("%2.3f", stored / 1000.0f), "kHz"};
        return {printed("%4.1f", stored), "Hz"};
    }
    // A period of 0.0002 s prints "200.0" usec and 0.001 s prints "1.00" msec; a period of 0 (no
    // signal) prints "0.0" usec.
    if (stored < 0.001f) return {printed("%4.1f", stored * 1000000.0f), "usec"};
    return {printed("%3.2f", stored * 1000.0f), "msec"};
}

float ServedReading::temperature() const { return temperatureInUnit(temperatureCelsius, temperatureUnits); }
std::string ServedReading::temperatureText() const { return printed("%3.1f", temperature()); }

const char* ServedReading::temperatureUnitText() const {
    // A unit outside 0-2 gives an empty letter.
    return temperatureUnits >= 0 && temperatureUnits < 3 ? kTemperatureLetters[temperatureUnits] : "";
}

const char* ServedReading::scpiDetail() const { return textsOf(kind).scpiDetail; }
const char* ServedReading::scpiState() const { return textsOf(kind).scpiState; }

const char* ServedReading::jsonText() const {
    return kind == Kind::kOverRange ? overRangeText(*this) : textsOf(kind).json;
}

const char* ServedReading::readoutText() const {
    return kind == Kind::kOverRange ? overRangeText(*this) : textsOf(kind).readout;
}

const char* ServedReading::sumReadoutText() const {
    return kind == Kind::kOverRange ? overRangeText(*this) : textsOf(kind).sumReadout;
}

// Both bounds are exclusive, and NaN fails both comparisons.
bool isValidProbeTemperature(float celsius) { return celsius > -41.0f && celsius < 101.0f; }

float temperatureInUnit(float celsius, int unit) {
    switch (unit) {
    // 25 °C gives 77 °F, or 298.15 K in the case below.
    case 0: return celsius * 9.0f / 5.0f + 32.0f;
    case 1: return celsius;
    case 2: return celsius + 273.15f;
    default: return std::nanf("");
    }
}

float frequencyInTimeUnit(float hz, int unit) {
    switch (unit) {
    // A NaN or infinite report counts as 0 Hz.
    case 0: return std::isfinite(hz) ? hz : 0.0f;
    case 1: {
        // Computed in double, e.g. 0.5 Hz gives 2 s. A period too large for a float, such as from
        // 1e-39 Hz, becomes 0 instead of infinity.
        const double period = (std::isfinite(hz) && hz > 0.0f) ? 1.0 / hz : 0.0;
        return period < 3.0e38 ? static_cast<float>(period) : 0.0f;
    }
    default: return 0.0f;
    }
}
