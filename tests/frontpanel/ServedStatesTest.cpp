// The served reading in every order of events: RapidCheck draws sequences
// of the events a channel meets (samples in range and over range with their
// clip bits, a probe lost, found and ready, a zero begun and ended, its card
// lost and back, AC/DC changed, the card on another range, frequency and
// probe-temperature reports, the temperature sensor, a diagnostic mode,
// relative "once" and off, hold resets, the three units, a data log started
// and stopped, the vector sum's holds reset and its relative offset, and
// time passing with no reading: to a millisecond before or after a reading's
// successor is due, or far past every one) on the
// program's three-channel meter model, and after each one checks every field
// of every output against a model of what each channel serves:
//  - SCPI: :MEAS<n>:FLUX?, :MEAS<n>:FREQ?, :MEAS<n>:TEMP?,
//    :DIAG<n>:DAT:RAW:DC? with the error each queues, the channel's holds
//    and relative offset, :MEAS:FLUX:ALL?, :CALC:VSUM?, the vector sum's
//    holds and relative offset (asked before a new sum is made, as right
//    after a change of unit), the over-range bits of the measurement
//    register;
//  - JSON: every member of pollChannel that tells the reading, pollMeter's
//    sum, holds and relative offset;
//  - the front panel: each channel's readout, diagnostics page and waveform
//    header, the vector sum's readout, the range key's light;
//  - the data log's last row, that no row is written without a reading, and
//    that a reading stands in the row of its moment and in the next at most
//    (a reference of the log's rule follows every row written).
// The model is a few fields per channel, and the readings' pace a time per
// channel on a clock of the test's (testsupport::PaceClock), which only the
// events that say so move.  A failing sequence is shrunk to
// the shortest that still fails and printed with its seed (the test command
// fixes the seed: RC_PARAMS, tests/frontpanel/CMakeLists.txt).
//
// The instrument is made once for the program and brought back to the
// model's start before each sequence: the program's meter model (the readouts
// show its channels), decided three-channel with scripted cards, its links
// then stopped so that only the test drives its channels, each event on the
// test's thread; the readouts are repainted as the GUI thread does, then
// once more as the next reading repaints them, before they are read.
#include "../pages/PagesTestSupport.h"
#include "scpi/ScpiTestSupport.h"

#include "frontpanel/ButtonView.h"
#include "json/JsonConnection.h"
#include "json/JsonText.h"
#include "pages/DiagDisplay.h"
#include "pages/NumericDisplay.h"
#include "pages/VectorSumDisplay.h"
#include "pages/WaveFormDisplay.h"
#include "platform/Platform.h"
#include "ranges/RangeSpec.h"
#include "ranges/RangeSpecTable.h"
#include "runtime/FileIoManager.h"
#include "scpi/ScpiServerMemory.h"
#include "status/ScpiRegister.h"
#include "status/ScpiRegisterManager.h"
#include "support/PaceClock.h"

#include <FL/Fl.H>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Kind = ServedReading::Kind;
using B = NumericDisplay::Block;

constexpr int kProbeClass = 3;
// The channels' ranges: 30 kG at the start (over range beyond 33 kG) and
// 3 kG (over range beyond 3.3 kG).
constexpr int kRange = 3;
const int kRanges[] = {2, 3};
float overRangeLimit(int range) { return range == 3 ? 33000.0f : 3300.0f; }
const float kReadings[] = {-40000.0f, -3.0f, 0.0f, 4.0f, 12.0f, 2000.0f, 5000.0f, 40000.0f};
// The readings' pace: a reading's successor is due its period after it
// (its samples at the card's 610 a second: one for the test's readings, the
// display rate's for the averaging a mode report or a new display rate
// sets), and then has half the period of allowance, half a second at least.
// A filter change skips half a second.
constexpr long long kMs = 1000000;
constexpr float kCardRate = 610.0f;
long long periodOf(int samples) { return static_cast<long long>(samples / static_cast<double>(kCardRate) * 1e9); }
const long long kOneSample = periodOf(1);
constexpr long long kFilterSkip = 500 * kMs;
// The display rates (readings a second) and their samples a reading.
const float kDisplayRates[] = {0.5f, 1.0f, 5.0f};
int samplesAt(float displayRate) { return static_cast<int>(std::floor(kCardRate / displayRate + 0.5f)); }
// A diagnostic mode's readings, as the card announces them.
constexpr int kDiagDecimals = 3;
const char* const kDiagUnit = "V";

// The frequencies the cards report, and how each output words them: by
// time unit (hertz, period), the readouts' number and unit, the remote
// replies' and the log's number; the diagnostics page's, in hertz.
struct Frequency {
    float hz;
    const char* number[2];
    const char* unit[2];
    const char* remote[2];
    const char* diag;
};
const Frequency kFrequencies[] = {
    {60.0f, {"60.0", "16.67"}, {"Hz", "msec"}, {" 60.0", "0.01666667"}, "60.0000"},
    {4999.5f, {"4.999", "200.0"}, {"kHz", "usec"}, {"4999.5", "0.00020002"}, "4999.5000"},
};

// The probe temperatures the cards report: valid or not, and in F, C, K.
struct Temperature {
    float celsius;
    bool valid;
    const char* text[3];
    const char* diag;   // the diagnostics page's, in Celsius
};
const Temperature kTemperatures[] = {
    {25.0f, true, {"77.0", "25.0", "298.1"}, "25.0"},
    {-12.5f, true, {"9.5", "-12.5", "260.6"}, "-12.5"},
    {120.0f, false, {"", "", ""}, "Error"},
};
const char* const kTemperatureLetters[] = {"F", "C", "K"};

// ---- The model

struct Model {
    struct Channel {
        bool card = true;
        enum Probe { kNone, kFound, kReady } probe = kReady;
        bool zeroing = false;
        int zeroState = kZeroNeeded;
        enum Reading { kNothing, kValue, kOver } reading = kValue;
        float gauss = 0.0f;   // the last value in range, offsets taken off
        bool negative = false;
        int clip = 0;         // the clip bits of the last reading
        int mode = 0;
        int diag = 0;         // the diagnostic mode
        float diagValue = 0.0f;
        int range = kRange;          // the card's, as it last confirmed
        int readingRange = kRange;   // the range the reading was measured on
        bool held = false;           // a range or filter change's skip holds its readings
        bool overdue = false;        // its successor was found overdue: until the next reading
        long long paceFrom = 0;      // the next reading is due a period after this (ns)
        long long period = kOneSample;
        int filter = 0;              // the card's frequency range, as it last reported
        int readingsMade = 0;        // the events that brought readings
        bool frequencyFresh = false;
        int frequency = 0;           // of kFrequencies, as last reported
        bool sensor = true;
        int temperature = 0;         // of kTemperatures
        int relative = 0;            // 0 off, 1 auto
        float offset = 0.0f;
        bool relativePending = false;
        float minHold = 0.0f, maxHold = 0.0f;
        bool holdsResetDue = false;  // the next reading that counts starts them
    };
    struct Column {
        bool logged = false;
        int units = 0;
        int mode = 0;
        int timeUnits = 0;
        bool temperature = false;
        int temperatureUnits = 1;
    };
    Channel ch[3];
    int units = 0;
    int temperatureUnits = 1;
    int timeUnits = 0;
    bool logging = false;
    Column columns[3];
    float minHold = 0.0f, maxHold = 0.0f;
    bool minPending = false, maxPending = false;
    int sumRelative = 0;
    float sumOffset = 0.0f;
    bool sumRelativePending = false;
    int lastSumRange = kRange;   // the range of the last sum made
    long long now = 0;           // the pace clock, from the sequence's start (ns)
    float displayRate = 1.0f;

    Model() {
        const float start[3] = {3.0f, 4.0f, 12.0f};
        for (int i = 0; i < 3; ++i) ch[i].gauss = ch[i].minHold = ch[i].maxHold = start[i];
        minHold = maxHold = 13.0f;   // the sum of the start
    }

    static Kind kindOf(const Channel& c) {
        if (c.zeroing) return Kind::kZeroing;
        if (!c.card) return Kind::kNoCard;
        if (c.probe == Channel::kNone) return Kind::kNoProbe;
        if (c.probe == Channel::kFound) return Kind::kConfiguring;
        if (c.reading == Channel::kNothing || c.overdue) return Kind::kNoReadingYet;
        if (c.diag != 0) return Kind::kDiagnostic;
        return c.reading == Channel::kOver ? Kind::kOverRange : Kind::kValue;
    }
    Kind kind(int i) const { return kindOf(ch[i]); }
    bool ready(int i) const { return ch[i].card && ch[i].probe == Channel::kReady; }
    bool isReading(int i) const { return kind(i) == Kind::kValue || kind(i) == Kind::kOverRange; }
    bool hasStreamReading(int i) const { return isReading(i) || kind(i) == Kind::kDiagnostic; }
    // The channel's readings come at their rate: the lowest such paces the
    // sum (ServedReading::paces).
    bool paces(int i) const { return hasStreamReading(i) && !ch[i].held; }
    // The range of the served reading: the reading's, else the card's.
    int servedRange(int i) const { return isReading(i) ? ch[i].readingRange : ch[i].range; }
    bool hasFrequency(int i) const { return hasStreamReading(i) && ch[i].frequencyFresh; }
    const Frequency& frequency(int i) const { return kFrequencies[ch[i].frequency]; }
    bool hasTemperature(int i) const {
        return hasStreamReading(i) && ch[i].sensor && kTemperatures[ch[i].temperature].valid;
    }
    bool counts() const {
        for (int i = 0; i < 3; ++i)
            if (kind(i) != Kind::kValue) return false;
        return true;
    }
    // The range a sum made now takes: the highest its live readings were
    // measured on (the first channel's served range when none is live).
    int sumRange() const {
        int chosen = -1;
        for (int i = 0; i < 3; ++i)
            if (kind(i) == Kind::kValue && (chosen < 0 || ch[i].readingRange > ch[chosen].readingRange)) chosen = i;
        return chosen < 0 ? servedRange(0) : ch[chosen].readingRange;
    }
    float magnitude() const {
        double squares = 0.0;
        for (const Channel& c : ch) squares += static_cast<double>(c.gauss) * c.gauss;
        return static_cast<float>(std::sqrt(squares));
    }
    float sum() const { return sumRelative != 0 ? magnitude() - sumOffset : magnitude(); }
    // A sum made now (each event's sums are all this one): a relative
    // "once" and the holds that wait take the first that counts.
    void makeSum() {
        lastSumRange = sumRange();
        if (!counts()) return;
        if (sumRelativePending) {
            sumOffset = magnitude();
            sumRelativePending = false;
        }
        const float s = sum();
        if (minPending || s < minHold) minHold = s;
        if (maxPending || s > maxHold) maxHold = s;
        minPending = maxPending = false;
    }
    // The time after which a channel's reading is overdue: its period and
    // the allowance after the reading or the pause it waits for.
    static long long due(const Channel& c) { return c.paceFrom + c.period + std::max(500 * kMs, c.period / 2); }
    // A new period is the reading in progress's: its successor is due the
    // period after the reading, or at once (with the allowance) when the
    // samples since make a reading already.
    void newPeriod(Channel& c, long long period) const {
        if (period == c.period) return;
        c.paceFrom = std::max(c.paceFrom, now - period);
        c.period = period;
    }
    // Judged now: a reading whose successor is overdue stays so.
    void judge() {
        for (Channel& c : ch)
            if (c.reading != Channel::kNothing && now > due(c)) c.overdue = true;
    }
    // The stream starts again: no reading, no frequency of before.
    void restart(int i) {
        ch[i].reading = Channel::kNothing;
        ch[i].frequencyFresh = false;
    }
    // The holds start again from the live value now, or from the first
    // reading that counts.
    void resetHolds(int i) {
        Channel& c = ch[i];
        if (kind(i) == Kind::kValue) c.minHold = c.maxHold = c.gauss;
        else c.holdsResetDue = true;
    }
    void disableRelative(int i) {
        ch[i].relative = 0;
        ch[i].relativePending = false;
    }
};

// ---- The instrument

std::string printed(const std::string& format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format.c_str(), value);
    return text;
}

const RangeSpec* rangeIn(int range, int units) {
    return RangeSpecTable::instance()->lookup(range, units, kProbeClass);
}

// A value as the remote replies and the log print it, and as the readouts
// show it: with the range it belongs to, in a unit.
std::string report(float gauss, int range, int units) {
    const RangeSpec* spec = rangeIn(range, units);
    return printed(spec->getReportFormat(), static_cast<float>(gauss * spec->getUnitScale()));
}
std::string shown(float gauss, int range, int units) {
    const RangeSpec* spec = rangeIn(range, units);
    return printed(spec->getValueFormat(), static_cast<float>(gauss * spec->getDisplayScale()));
}

// Why a channel has no reading, after the command in SCPI's -200 detail.
const char* scpiDetail(Kind kind) {
    switch (kind) {
    case Kind::kZeroing: return "while zeroing";
    case Kind::kNoCard: return "with no card";
    case Kind::kNoProbe: return "with no probe";
    case Kind::kConfiguring: return "with the probe being configured";
    case Kind::kNoReadingYet: return "with no reading yet";
    case Kind::kDiagnostic: return "in diagnostic mode";
    default: return "";
    }
}

const char* overRangeText(const Model::Channel& c) {
    return c.mode != 0 ? "Overrange" : c.negative ? "-Overrange" : "+Overrange";
}

const char* jsonText(const Model::Channel& c) {
    switch (Model::kindOf(c)) {
    case Kind::kZeroing: return "Zeroing...";
    case Kind::kNoCard: return "No card present";
    case Kind::kNoProbe: return "No probe connected";
    case Kind::kConfiguring:
    case Kind::kNoReadingYet: return "Configuring probe";
    case Kind::kDiagnostic: return "Diagnostic mode";
    case Kind::kOverRange: return overRangeText(c);
    default: return "";
    }
}

// The readouts' status text; the vector sum's for a channel that has none.
const char* readoutText(const Model::Channel& c) {
    switch (Model::kindOf(c)) {
    case Kind::kNoCard: return "No Card Present";
    case Kind::kNoProbe: return "No Probe Connected";
    case Kind::kConfiguring:
    case Kind::kNoReadingYet: return "Configuring Probe";
    case Kind::kOverRange: return overRangeText(c);
    case Kind::kZeroing: return "Zeroing...";
    case Kind::kDiagnostic: return "Diagnostic Mode";
    default: return "";
    }
}

// The log's rule for a reading in its rows (FileIoManager): a reading
// stands in the row of its moment, in the next one too while its channel's
// readings keep pace, never in a third nor again after a row without it; a
// row without a reading is not written.  Follows every row the log gets.
struct LogRule {
    struct Cell {
        bool present = false;   // a reading of the column's kind
        std::uint64_t number = 0;
        bool keepsPace = false;
    };
    struct Column {
        bool logged = false;
        int mode = 0;
        std::uint64_t last = 0;
        int row = -1;
        bool repeated = false;
    };
    Column columns[3];
    int rows = 0;

    void start(const bool logged[3], const int modes[3]) {
        rows = 0;
        for (int i = 0; i < 3; ++i) columns[i] = {logged[i], modes[i]};
    }
    // The cells that stand in a row offered now.
    std::array<bool, 3> standing(const Cell cells[3]) const {
        std::array<bool, 3> out{};
        for (int i = 0; i < 3; ++i) {
            const Column& c = columns[i];
            const Cell& cell = cells[i];
            out[static_cast<std::size_t>(i)] =
                c.logged && cell.present &&
                (cell.number != c.last || (cell.keepsPace && !c.repeated && c.row == rows - 1));
        }
        return out;
    }
    static bool any(const std::array<bool, 3>& standing) {
        return standing[0] || standing[1] || standing[2];
    }
    // The row written with the cells standing.
    void written(const Cell cells[3], const std::array<bool, 3>& standing) {
        for (int i = 0; i < 3; ++i) {
            if (!standing[static_cast<std::size_t>(i)]) continue;
            Column& c = columns[i];
            c.repeated = cells[i].number == c.last;
            c.last = cells[i].number;
            c.row = rows;
        }
        ++rows;
    }
};

// The program's meter model and the outputs on it, made once.
class World {
public:
    World() : inst(pagestest::instrument({1, 2, 3}, true)), meter(*inst.meter()) {
        // Only the test drives the channels from here on.
        testing::internal::CaptureStdout();
        meter.stopCan();
        testing::internal::GetCapturedStdout();
        meter.installDataLogSource();
        // The log's rows take their moments by the readings' clock: a row
        // is half a period or more after another only when the test says
        // so, however slowly the machine runs it.
        meter.setRowClock(&testsupport::PaceClock::read);
        server = std::make_unique<ScpiServerMemory>(services.forServer(meter));
        for (int i = 0; i < 3; ++i) {
            readouts[i] = &screen.make<NumericDisplay>(0, 160 * i, 508, 160, FL_MAGENTA, FL_BLACK, i + 1, true);
            diags[i] = &screen.make<DiagDisplay>(0, 160 * i, 508, 160, FL_CYAN, FL_BLACK, i + 1);
            ChannelModel& c = ch(i);
            // After the meter's own slot: a row that a reading wrote is written.
            c.signalNewReading().connect([this, i](int) {
                ++readings[i];
                followLog();
            });
        }
        sum = &screen.make<VectorSumDisplay>(0, 320, 508, 160, FL_BLUE, FL_BLACK);
        wave = &screen.make<WaveFormDisplay>(0, 0, 508, 480);
        screen.show();
    }

    ChannelModel& ch(int i) { return *meter.getChannel(static_cast<unsigned>(i + 1)); }

    // The cells a row made now offers: the channels' served readings.
    void servedCells(LogRule::Cell cells[3]) {
        for (int i = 0; i < 3; ++i) {
            const ServedReading r = ch(i).getServedReading();
            cells[i] = {r.isLive() && r.mode == rule.columns[i].mode, r.number, r.paces()};
        }
    }
    // A row the meter wrote on a channel's reading, followed by the rule.
    void followLog() {
        if (!following) return;
        const int count = FileIoManager::instance()->getRowCount();
        if (count == rule.rows) return;
        RC_ASSERT(count == rule.rows + 1);
        LogRule::Cell cells[3];
        servedCells(cells);
        const std::array<bool, 3> standing = rule.standing(cells);
        RC_ASSERT(LogRule::any(standing));
        rule.written(cells, standing);
    }

    pagestest::Instrument& inst;
    MeterModel& meter;
    scpitest::Services services;
    std::unique_ptr<ScpiServerMemory> server;
    pagestest::Screen screen;
    ButtonView buttons{nullptr, nullptr, &meter};
    NumericDisplay* readouts[3] = {};
    DiagDisplay* diags[3] = {};
    VectorSumDisplay* sum = nullptr;
    WaveFormDisplay* wave = nullptr;
    std::atomic<unsigned> readings[3] = {};
    // The readings' pace is the test's to move (TimePasses).
    testsupport::PaceClock clock;
    // The running log's rows, followed.
    bool following = false;
    LogRule rule;
};

World& world() {
    static World* w = new World;   // the readouts stay connected to the channels
    return *w;
}

void probeData(ChannelModel& c, int item, const char* bytes) { c.getProbe().onProbeData(item, bytes); }
void sendConfiguration(ChannelModel& c, bool sensor) {
    const char configuration[7] = {2, 0, 3, 1, 0, static_cast<char>(sensor ? 1 : 0), kProbeClass};
    probeData(c, 6, configuration);
}
void sendTemperature(ChannelModel& c, float celsius) {
    std::uint32_t bits;
    std::memcpy(&bits, &celsius, sizeof bits);
    char item[4];
    for (int k = 0; k < 4; ++k) item[k] = static_cast<char>(bits >> (24 - 8 * k));
    probeData(c, 20, item);
}

struct Instrument {
    World& w = world();
    MeterModel& meter = w.meter;

    // Back to the model's start: every channel live on its 30 kG range in
    // DC and the widest filter, the units G, C and Hz, no log, holds at the
    // first readings and the sum of 13 G, no relative offset; the readings
    // made at one time, after the skips of the settings (the model's time 0).
    Instrument() {
        for (ChannelModel* c : {&w.ch(0), &w.ch(1), &w.ch(2)}) c->setFluxUnits(0);
        w.ch(0).setTemperatureUnits(1);
        w.ch(0).setTimeUnits(0);
        FileIoManager::instance()->stopLogging();
        w.following = false;
        meter.setDisplayRate(1.0f);
        const float start[3] = {3.0f, 4.0f, 12.0f};
        for (int i = 0; i < 3; ++i) {
            ChannelModel& c = w.ch(i);
            // A probe found anew and settled starts the stream again
            // whatever ran before (a zero too); the keys' lights change only
            // where they must.
            if (!c.isCardPresent()) c.onHelloReply();
            c.setDiagMode(0);
            c.onModeReply(0, 0, kCardRate);
            sendConfiguration(c, true);
            sendTemperature(c, kTemperatures[0].celsius);
            c.onRangeReply(kRange);
            c.onProbeChanged(1);
            c.onProbeChanged(2);
            c.onProbeSettled();
            c.setRelativeOffset(0.0f);
            c.setHoldActive(true);
            c.setMinHoldEnabled(true);
            c.setMaxHoldEnabled(true);
            c.setPeakHoldEnabled(false);
            c.setValleyHoldEnabled(false);
        }
        w.clock.advance(std::chrono::seconds(1));
        for (int i = 0; i < 3; ++i)
            feedUntil(i, start[i], 0, [&](const ServedReading& r) { return r.isLive() && r.gauss == start[i]; });
        startNs = w.clock.nowNs();
        meter.setVectorSumRelativeOffset(0.0f);
        meter.disableVectorSumRelative();
        meter.setVectorSumHoldActive(true);
        meter.setVectorSumMinHoldEnabled(true);
        meter.setVectorSumMaxHoldEnabled(true);
        meter.computeVectorSum();
        meter.resetVectorSumHolds();
        w.services.errors->clear();
        for (int i = 0; i < 3; ++i) seenNumber[i] = w.ch(i).getServedReading().number;
    }

    // The pace clock's time at the model's time 0.
    long long startNs = 0;
    // The pace clock moved to the model's time.
    void passTime(long long modelNow) {
        w.clock.advance(std::chrono::nanoseconds(startNs + modelNow - w.clock.nowNs()));
    }
    // The rate the channel's samples came at, as its rate timer measured
    // it, made 0 (no sample since its count was last taken, whenever its
    // timer ends): a skip of the card's range or the probe's settling then
    // drops no sample and makes no pause.  Those skips are tried in
    // tests/channel (ChannelPaceTest).
    void noSampleRate(int i) {
        ch(i).onRateTimer();
        ch(i).onRateTimer();
    }

    // The number of each channel's reading at the last check, and the
    // model's count of the events that brought readings then.
    std::uint64_t seenNumber[3] = {};
    int seenMade[3] = {};

    ChannelModel& ch(int i) { return w.ch(i); }
    std::string ask(const std::string& line) {
        const std::vector<std::string> r = w.server->command(line);
        return r.empty() ? "" : r.back();
    }
    // The -200 detail the last query queued ("" none).
    std::string error() {
        const std::string e = ask(":SYST:ERR:NEXT?");
        const std::string prefix = "-200,\"Execution error; ";
        return e.compare(0, prefix.size(), prefix) == 0 ? e.substr(prefix.size(), e.size() - prefix.size() - 1) : "";
    }
    // A query's reply and the detail it queued, as "reply|detail".
    std::string asked(const std::string& line) {
        const std::string r = ask(line);
        return r + "|" + error();
    }
    // The newest log file's rows (the counter goes on across sequences).
    std::vector<std::string> logRows() {
        const std::string folder = platform::resolve(platform::path::kDatalogDir);
        std::string newest;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name) > newest) newest = entry->d_name;
            closedir(dir);
        }
        return testsupport::lines(testsupport::readFile(folder + "/" + newest));
    }

    // Samples of one value and clip bits, one reading each, on the card's
    // stream: until a reading has come that makes what the channel serves
    // match (the samples a settling or a range change skips made up for).
    void feedUntil(int i, float gauss, int clip, const std::function<bool(const ServedReading&)>& done) {
        ChannelModel& c = ch(i);
        c.setSamplesPerAverage(1);
        c.resetAveraging();
        const unsigned before = w.readings[i];
        for (int k = 0; k < 100000; ++k) {
            c.onSample(gauss, clip);
            if (w.readings[i] != before && done(c.getServedReading())) return;
        }
    }

    // The readouts as the GUI thread repaints them on the changes
    // announced, and then as the next reading repaints them.
    void repaint() {
        // What is drawn is recorded as it is drawn: no wait for the X server.
        const auto pump = [] {
            gui::runPending();
            Fl::flush();
        };
        pump();
        for (int i = 0; i < 3; ++i) {
            w.readouts[i]->damage(readout::kDamageReading);
            w.diags[i]->damage(readout::kDamageReading);
        }
        w.wave->damage(0x07);
        pump();
    }

    void check(const Model& m);
    void checkChannel(const Model& m, int i);
    void checkReadouts(const Model& m, int i);
    void checkSum(const Model& m);
    void checkLog(const Model& m, const MeterModel::VectorSumSnapshot& sum, int rowsBefore);
};

void Instrument::checkChannel(const Model& m, int i) {
    const Model::Channel& c = m.ch[i];
    const Kind kind = m.kind(i);
    const ServedReading r = ch(i).getServedReading();
    RC_ASSERT(r.kind == kind);
    const int range = m.servedRange(i);
    RC_ASSERT(r.rangeIndex == range);
    const std::string n = std::to_string(i + 1);

    // SCPI.
    const std::string flux = asked(":MEAS" + n + ":FLUX?");
    if (kind == Kind::kValue) RC_ASSERT(flux == report(c.gauss, range, m.units) + "|");
    else if (kind == Kind::kOverRange) RC_ASSERT(flux == std::string(ScpiServer::kOverRangeReply) + "|");
    else if (kind == Kind::kDiagnostic || c.diag != 0) RC_ASSERT(flux == "|");
    else RC_ASSERT(flux == std::string("NPC|:MEAS:FLUX? ") + scpiDetail(kind));

    const std::string frequency = asked(":MEAS" + n + ":FREQ?");
    if (!m.isReading(i)) RC_ASSERT(frequency == std::string("NPC|:MEAS:FREQ? ") + scpiDetail(kind));
    else if (c.mode == 0) RC_ASSERT(frequency == "|:MEAS:FREQ? n/a in DC mode");
    else if (!c.frequencyFresh) RC_ASSERT(frequency == "NPC|:MEAS:FREQ? with no frequency reported yet");
    else RC_ASSERT(frequency == std::string(m.frequency(i).remote[m.timeUnits]) + "|");

    const Temperature& t = kTemperatures[c.temperature];
    const std::string temperature = asked(":MEAS" + n + ":TEMP?");
    if (m.hasTemperature(i)) RC_ASSERT(temperature == std::string(t.text[m.temperatureUnits]) + "|");
    else if (!m.hasStreamReading(i)) RC_ASSERT(temperature == std::string("NPC|:MEAS:TEMP? ") + scpiDetail(kind));
    else if (!c.sensor) RC_ASSERT(temperature == "NPC|:MEAS:TEMP? with no temperature sensor");
    else RC_ASSERT(temperature == "NPC|:MEAS:TEMP? with the probe temperature out of range");

    const std::string raw = asked(":DIAG" + n + ":DAT:RAW:DC?");
    if (kind == Kind::kDiagnostic) RC_ASSERT(raw == printed("%0.3f", c.diagValue) + " " + kDiagUnit + "|");
    else if (m.isReading(i)) RC_ASSERT(raw == "|:DIAG:DAT:RAW:DC? n/a outside a diagnostic mode");
    else RC_ASSERT(raw == std::string("NPC|:DIAG:DAT:RAW:DC? ") + scpiDetail(kind));

    // The holds and the offset are answered in the served reading's range,
    // as JSON and the readouts show them.
    RC_ASSERT(ask(":CALC" + n + ":HOLD:MIN?") == report(c.minHold, range, m.units));
    RC_ASSERT(ask(":CALC" + n + ":HOLD:MAX?") == report(c.maxHold, range, m.units));
    RC_ASSERT(ask(":CALC" + n + ":REL:OFFS?") == report(c.offset, range, m.units));
    static const int kOverRangeBits[] = {0, 10, 13};
    const int condition = ScpiRegisterManager::instance()->getMeasurementRegister().getCondition();
    RC_ASSERT(((condition >> kOverRangeBits[i]) & 1) == (kind == Kind::kOverRange ? 1 : 0));

    // JSON: one moment of the channel, the range and the values the
    // reading's.
    const Json::Value poll = JsonConnection::channelObject(ch(i));
    RC_ASSERT(poll["valid"].asBool() == (kind == Kind::kValue));
    RC_ASSERT(poll["fluxReading"].asString() ==
              (kind == Kind::kValue
                   ? shown(c.gauss, range, m.units) + jsontext::microAsU(rangeIn(range, m.units)->getUnitName())
                   : std::string(jsonText(c))));
    RC_ASSERT(poll["range"].asInt() == range);
    RC_ASSERT(poll["mode"].asInt() == c.mode);
    RC_ASSERT(poll["clipped"].asInt() == (m.isReading(i) ? c.clip : 0));
    RC_ASSERT(poll["fluxUnits"].asInt() == m.units);
    RC_ASSERT(poll["probeState"].asInt() ==
              (!c.card || c.probe == Model::Channel::kNone ? kChannelNoProbe
               : c.probe == Model::Channel::kFound         ? kChannelProbeFound
                                                           : kChannelProbeReady));
    RC_ASSERT(poll["zeroingState"].asInt() == c.zeroState);
    RC_ASSERT(poll["maxHoldValue"].asString() == shown(c.maxHold, range, m.units));
    RC_ASSERT(poll["minHoldValue"].asString() == shown(c.minHold, range, m.units));
    RC_ASSERT(poll["relativeMode"].asBool() == (c.relative != 0));
    if (c.relative != 0) RC_ASSERT(poll["relativeOffset"].asString() == shown(c.offset, range, m.units));
    const bool signal = c.mode == 1 && m.hasFrequency(i);
    RC_ASSERT(poll.isMember("signalFreq") == signal);
    if (signal)
        RC_ASSERT(poll["signalFreq"].asString() == std::string(m.frequency(i).number[m.timeUnits]) + " " +
                                                       m.frequency(i).unit[m.timeUnits]);
    RC_ASSERT(poll.isMember("probeTemp") == m.hasTemperature(i));
    if (m.hasTemperature(i)) {
        RC_ASSERT(poll["probeTemp"].asString() == t.text[m.temperatureUnits]);
        RC_ASSERT(poll["tempUnits"].asString() == kTemperatureLetters[m.temperatureUnits]);
    }

    // The range key lights while the channel reads over range.
    RC_ASSERT(w.buttons.getLevel(8 * (i + 1) - 1) == (kind == Kind::kOverRange ? 2 : 0));
}

void Instrument::checkReadouts(const Model& m, int i) {
    const Model::Channel& c = m.ch[i];
    const Kind kind = m.kind(i);
    const int range = m.servedRange(i);
    const RangeSpec* spec = rangeIn(range, m.units);
    const NumericDisplay& readout = *w.readouts[i];
    const auto cell = [&](B b) { return readout.block(b).shownText(); };

    // The channel's readout (the diagnostics page takes its place in a
    // diagnostic mode, and a zero shows its bar).
    if (kind == Kind::kZeroing || c.diag != 0) RC_ASSERT(cell(B::kReading).empty());
    else if (kind == Kind::kValue) RC_ASSERT(cell(B::kReading) == shown(c.gauss, range, m.units));
    else RC_ASSERT(cell(B::kReading) == readoutText(c));
    const bool live = kind == Kind::kValue;
    RC_ASSERT(cell(B::kUnit) == (live ? spec->getUnitName() : ""));
    RC_ASSERT(cell(B::kClip) == (m.isReading(i) && c.clip != 0 ? "CLIP" : ""));
    const Frequency& f = m.frequency(i);
    RC_ASSERT(cell(B::kSignal) == (live && c.mode == 1 && m.hasFrequency(i)
                                       ? "SIGNAL: " + std::string(f.number[m.timeUnits]) + " " + f.unit[m.timeUnits]
                                       : ""));
    const Temperature& t = kTemperatures[c.temperature];
    RC_ASSERT(cell(B::kProbeTemperature) ==
              (!live || !c.sensor ? ""
               : t.valid          ? "PROBE TEMP: " + std::string(t.text[m.temperatureUnits]) + "\xB0 " +
                               kTemperatureLetters[m.temperatureUnits]
                                  : "PROBE TEMP ERROR"));
    // The indicators of a reading of the stream, of its range and kind.
    const bool indicators = m.hasStreamReading(i);
    RC_ASSERT(cell(B::kRange) == (indicators ? spec->getRangeName() : ""));
    RC_ASSERT(cell(B::kDcAc) == (indicators ? (c.mode == 0 ? "DC" : "AC") : ""));
    const bool relative = indicators && c.relative != 0;
    RC_ASSERT(cell(B::kRelativeLabel) == (!relative ? "" : c.offset * spec->getDisplayScale() < 0.0f ? "Rel: -" : "Rel: "));
    RC_ASSERT(cell(B::kRelativeValue) == (relative ? shown(std::fabs(c.offset), range, m.units) : ""));
    RC_ASSERT(cell(B::kRelativeUnit) == (relative ? spec->getUnitName() : ""));
    RC_ASSERT(readout.shownHolds() == indicators);
    if (indicators) {
        RC_ASSERT(std::string(readout.holdBox().shownValue(0)) == shown(c.maxHold, range, m.units));
        RC_ASSERT(std::string(readout.holdBox().shownValue(1)) == shown(c.minHold, range, m.units));
    }

    // The diagnostics page: the diagnostic reading with the card's
    // decimals and unit, the frequency in hertz and the probe's temperature
    // of the present stream.
    const DiagDisplay& diag = *w.diags[i];
    char rangeName[32];
    std::snprintf(rangeName, sizeof rangeName, "%6s", spec->getRangeName().c_str());
    RC_ASSERT(diag.shownValue(0, 0) == rangeName);
    RC_ASSERT(diag.shownValue(0, 1) == (kind == Kind::kDiagnostic ? printed("%0.3f", c.diagValue) : ""));
    RC_ASSERT(diag.shownUnit(0, 1) == (kind == Kind::kDiagnostic ? kDiagUnit : ""));
    RC_ASSERT(diag.shownValue(0, 5) == (m.hasFrequency(i) ? f.diag : ""));
    RC_ASSERT(diag.shownValue(1, 5) == (!m.hasStreamReading(i) ? "" : !c.sensor ? "N/A" : t.diag));

    // The waveform view's header of the channel.
    const auto header = [&](WaveFormDisplay::Cell cellOf) {
        return w.wave->cell(WaveFormDisplay::headerCell(i + 1, cellOf)).shownText();
    };
    const bool ready = m.ready(i);
    if (!ready || c.mode != 1) {
        RC_ASSERT(header(WaveFormDisplay::kRange) == (!ready ? ":NO PROBE" : ":DC MODE"));
        RC_ASSERT(header(WaveFormDisplay::kFrequency).empty());
    } else {
        RC_ASSERT(header(WaveFormDisplay::kRange) ==
                  (kind == Kind::kOverRange ? ":OVER" : "(" + spec->getRangeName() + "):"));
        RC_ASSERT(header(WaveFormDisplay::kReading) == (live ? shown(c.gauss, range, m.units) : ""));
        RC_ASSERT(header(WaveFormDisplay::kUnit) == (live ? spec->getUnitName() : ""));
        RC_ASSERT(header(WaveFormDisplay::kFrequency) ==
                  (m.hasFrequency(i) ? std::string(f.number[m.timeUnits]) + f.unit[m.timeUnits] : ""));
    }
}

void Instrument::checkSum(const Model& m) {
    // The sum's readout, holds and relative offset, in its range in the unit
    // of now.
    const int range = m.lastSumRange;
    const RangeSpec* spec = rangeIn(range, m.units);
    const VectorSumDisplay& readout = *w.sum;
    const std::string magnitude = readout.block(VectorSumDisplay::kMagnitude).shownText();
    if (m.counts()) {
        RC_ASSERT(magnitude == shown(m.sum(), range, m.units));
        RC_ASSERT(std::string(readout.holdBox().shownValue(0)) == shown(m.maxHold, range, m.units));
        RC_ASSERT(std::string(readout.holdBox().shownValue(1)) == shown(m.minHold, range, m.units));
        const bool relative = m.sumRelative != 0;
        RC_ASSERT(readout.block(VectorSumDisplay::kRelativeValue).shownText() ==
                  (relative ? shown(std::fabs(m.sumOffset), range, m.units) : ""));
    } else {
        int missing = 0;
        while (missing < 3 && m.kind(missing) == Kind::kValue) ++missing;
        RC_ASSERT(magnitude == (missing < 3 ? readoutText(m.ch[missing]) : "Configuring Probe"));
        RC_ASSERT(JsonConnection::meterObject(meter, true)["vsumValue"].asString() ==
                  (missing < 3 ? jsonText(m.ch[missing]) : "Configuring probe"));
    }
    const Json::Value poll = JsonConnection::meterObject(meter, true);
    RC_ASSERT(poll["maxHoldValue"].asString() == shown(m.maxHold, range, m.units));
    RC_ASSERT(poll["minHoldValue"].asString() == shown(m.minHold, range, m.units));
    RC_ASSERT(poll["relativeMode"].asBool() == (m.sumRelative != 0));
    if (m.sumRelative != 0) RC_ASSERT(poll["relativeOffset"].asString() == shown(m.sumOffset, range, m.units));
    if (m.counts())
        RC_ASSERT(poll["vsumValue"].asString() == shown(m.sum(), range, m.units) + jsontext::microAsU(spec->getUnitName()));
}

void Instrument::checkLog(const Model& m, const MeterModel::VectorSumSnapshot& sum, int rowsBefore) {
    RC_ASSERT(w.rule.rows == rowsBefore);
    // That sum's row: each logged channel in its columns' units and kind,
    // with its frequency and temperature, where its reading stands by the
    // log's rule; none without a reading in it.
    LogRule::Cell cells[3];
    for (int i = 0; i < 3; ++i)
        cells[i] = {m.kind(i) == Kind::kValue && m.ch[i].mode == m.columns[i].mode, sum.readings[i].number,
                    m.paces(i)};
    const std::array<bool, 3> standing = w.rule.standing(cells);
    meter.writeDataLogRow(sum);
    std::string row;
    bool anyReading = false;
    for (int i = 0; i < 3; ++i) {
        const Model::Column& column = m.columns[i];
        if (!column.logged) continue;
        const Model::Channel& c = m.ch[i];
        const bool present = standing[static_cast<std::size_t>(i)];
        anyReading = anyReading || present;
        if (present) row += report(c.gauss, c.readingRange, column.units);
        row += ",";
        if (column.mode == 1) {
            if (present && c.frequencyFresh) row += m.frequency(i).remote[column.timeUnits];
            row += ",";
        }
        if (column.temperature) {
            if (present && m.hasTemperature(i)) row += kTemperatures[c.temperature].text[column.temperatureUnits];
            row += ",";
        }
    }
    const std::vector<std::string> rows = logRows();
    RC_ASSERT(static_cast<int>(rows.size()) - 1 == rowsBefore + (anyReading ? 1 : 0));
    if (!anyReading) return;
    w.rule.written(cells, standing);
    const std::string& last = rows.back();
    RC_ASSERT(last.substr(last.find(',') + 1) == row);
}

void Instrument::check(const Model& m) {
    // The sum's holds and offset are asked before the next sum is made: in
    // the unit of now also right after a change of unit.
    const RangeSpec* sumSpec = rangeIn(m.lastSumRange, m.units);
    const auto sumValue = [&](float gauss) {
        return printed(sumSpec->getReportFormat(), static_cast<float>(gauss * sumSpec->getUnitScale()));
    };
    Model after = m;
    RC_ASSERT(ask(":CALC4:HOLD:MAX?") == sumValue(m.maxHold));
    RC_ASSERT(ask(":CALC4:HOLD:MIN?") == sumValue(m.minHold));
    RC_ASSERT(ask(":CALC4:REL:OFFS?") == sumValue(m.sumOffset));

    // A sum made now, as the pacing channel's next reading makes it.
    after.makeSum();
    const int rowsBefore = m.logging ? static_cast<int>(logRows().size()) - 1 : 0;
    const MeterModel::VectorSumSnapshot sum = meter.computeVectorSum();
    repaint();
    std::string all;
    bool answered = false;
    for (int i = 0; i < 3; ++i) {
        // A reading is another exactly when the model's events brought one.
        if (after.hasStreamReading(i)) {
            const std::uint64_t number = sum.readings[i].number;
            RC_ASSERT((number != seenNumber[i]) == (after.ch[i].readingsMade != seenMade[i]));
            seenNumber[i] = number;
        }
        seenMade[i] = after.ch[i].readingsMade;
        checkChannel(after, i);
        checkReadouts(after, i);
        const Kind kind = after.kind(i);
        answered = answered || kind == Kind::kValue || kind == Kind::kOverRange;
        all += kind == Kind::kValue       ? report(after.ch[i].gauss, after.ch[i].readingRange, after.units)
               : kind == Kind::kOverRange ? std::string(ScpiServer::kOverRangeReply)
                                          : std::string(ScpiServer::kNoProbeReply);
        all += ",";
    }
    RC_ASSERT(meter.readVectorSum().valid == after.counts());
    all += after.counts() ? report(after.magnitude(), after.lastSumRange, after.units)
                          : std::string(ScpiServer::kNoProbeReply);
    RC_ASSERT(ask(":MEAS:FLUX:ALL?") == (answered ? all : std::string(ScpiServer::kNoProbeReply)));
    error();
    const std::string vsum = ask(":CALC:VSUM?");
    RC_ASSERT(vsum.substr(0, vsum.find(',')) ==
              (after.counts() ? report(after.sum(), after.lastSumRange, after.units) : "NPC"));
    error();
    RC_ASSERT(std::fabs(meter.getVectorSumMinHoldValue() - after.minHold) <= 1e-3f);
    RC_ASSERT(std::fabs(meter.getVectorSumMaxHoldValue() - after.maxHold) <= 1e-3f);
    checkSum(after);
    if (after.logging) checkLog(after, sum, rowsBefore);
}

// ---- The events

using Command = rc::state::Command<Model, Instrument>;

// An event: what it changes in the model (change; when it makes readings
// that start sums, the sum follows), what it does to the instrument (act),
// which is then checked against the model after it (the check makes a sum
// as the next reading would).
template <class Event>
struct Checked : Command {
    // The event's readings start sums (made of the state after it).
    bool sums(const Model&) const { return false; }
    Model after(const Model& before) const {
        const Event& event = *static_cast<const Event*>(this);
        Model m = before;
        event.change(m);
        if (event.sums(m)) m.makeSum();
        return m;
    }
    void apply(Model& m) const override {
        m = after(m);
        m.makeSum();
    }
    void run(const Model& before, Instrument& inst) const override {
        static_cast<const Event*>(this)->act(before, inst);
        inst.check(after(before));
    }
};

// An event on one channel (index 0-2).
template <class Event>
struct OnChannel : Checked<Event> {
    int slot = *rc::gen::inRange(0, 3);
    // Frames the card sends: only while it is there.
    void checkPreconditions(const Model& m) const override { RC_PRE(m.ch[slot].card); }
};

struct Samples : OnChannel<Samples> {
    void checkPreconditions(const Model& m) const override { RC_PRE(reads(m)); }
    float gauss = *rc::gen::elementOf(std::vector<float>(std::begin(kReadings), std::end(kReadings)));
    // Clip bits only outside a diagnostic mode: the bits of the samples of
    // one go to the first reading after it, or to none when a skip drops it.
    int clipBits = *rc::gen::elementOf(std::vector<int>{0, 0, 2});
    int clipOf(const Model& m) const { return m.ch[slot].diag != 0 ? 0 : clipBits; }
    // The card streams a ready probe's samples while no zero runs (a card
    // whose probe is not ready, or zeroing, streams nothing); each counts.
    bool reads(const Model& m) const { return m.ready(slot) && !m.ch[slot].zeroing; }
    // Its readings start sums: channel 1's always, channel 2's while channel
    // 1 does not pace, channel 3's while neither does (MeterModel::
    // readingRole); and a reading with no value (over range, diagnostic)
    // always, as it takes the sum's value away.
    bool sums(const Model& after) const {
        if (!reads(after)) return false;
        return slot == 0 || (!after.paces(0) && (slot == 1 || !after.paces(1))) || after.kind(slot) != Kind::kValue;
    }
    void change(Model& m) const {
        if (!reads(m)) return;
        Model::Channel& c = m.ch[slot];
        c.held = false;
        c.overdue = false;
        // Readings of one sample, due from now or the pause's end.
        m.newPeriod(c, kOneSample);
        c.paceFrom = std::max(c.paceFrom, m.now);
        ++c.readingsMade;
        if (c.diag != 0) {
            c.reading = Model::Channel::kValue;
            c.diagValue = gauss;
            return;
        }
        c.clip = clipOf(m);
        const float limit = overRangeLimit(c.range);
        if (c.relativePending && std::fabs(gauss) <= limit) {
            c.offset = gauss;
            c.relativePending = false;
        }
        const float v = c.relative != 0 ? gauss - c.offset : gauss;
        const bool over = std::fabs(v) > limit;
        c.reading = over ? Model::Channel::kOver : Model::Channel::kValue;
        c.negative = v < 0.0f;
        c.readingRange = c.range;
        if (over) return;
        c.gauss = v;
        if (c.holdsResetDue) {
            c.minHold = c.maxHold = v;
            c.holdsResetDue = false;
        }
        c.minHold = std::min(c.minHold, v);
        c.maxHold = std::max(c.maxHold, v);
    }
    void act(const Model& m, Instrument& inst) const {
        const int clip = clipOf(m);
        Model after = m;
        change(after);
        const Model::Channel& c = after.ch[slot];
        const Kind kind = after.kind(slot);
        inst.feedUntil(slot, gauss, clip, [&](const ServedReading& r) {
            if (r.kind != kind || r.clipped != (after.isReading(slot) ? c.clip : 0)) return false;
            if (kind == Kind::kValue) return r.gauss == c.gauss;
            if (kind == Kind::kOverRange) return r.negative == c.negative;
            return true;
        });
    }
    void show(std::ostream& os) const override {
        os << "samples of " << gauss << " G, clip bits " << clipBits << ", on channel " << slot + 1;
    }
};

struct ZeroStart : OnChannel<ZeroStart> {
    void checkPreconditions(const Model&) const override {}   // in any state
    void change(Model& m) const {
        if (m.ready(slot) && !m.ch[slot].zeroing) {
            m.ch[slot].zeroing = true;
            m.ch[slot].zeroState = kZeroing;
            m.restart(slot);
        }
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).startZero(); }
    void show(std::ostream& os) const override { os << "zero started on channel " << slot + 1; }
};

struct ZeroDone : OnChannel<ZeroDone> {
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        c.zeroState = kZeroed;
        if (c.zeroing) {
            c.zeroing = false;
            m.restart(slot);
        }
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onZeroDone(0); }
    void show(std::ostream& os) const override { os << "zero done on channel " << slot + 1; }
};

struct ProbeRemoved : OnChannel<ProbeRemoved> {
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        const bool zeroing = c.zeroing;
        c.zeroing = false;
        c.zeroState = kZeroNoProbe;
        if (zeroing) m.restart(slot);
        m.resetHolds(slot);
        m.disableRelative(slot);
        c.probe = Model::Channel::kNone;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onProbeChanged(0); }
    void show(std::ostream& os) const override { os << "probe removed from channel " << slot + 1; }
};

struct ProbeFound : OnChannel<ProbeFound> {
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        c.probe = Model::Channel::kFound;
        // Its card restarted: a zero it ran is over.
        if (c.zeroing) c.zeroState = kZeroNeeded;
        c.zeroing = false;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onProbeChanged(1); }
    void show(std::ostream& os) const override { os << "probe found on channel " << slot + 1; }
};

struct ProbeReady : OnChannel<ProbeReady> {
    void checkPreconditions(const Model& m) const override {
        RC_PRE(m.ch[slot].card && m.ch[slot].probe == Model::Channel::kFound);
    }
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        c.probe = Model::Channel::kReady;
        c.zeroing = false;
        c.zeroState = kZeroNeeded;
        c.held = true;
        c.holdsResetDue = true;
        m.disableRelative(slot);
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const {
        inst.noSampleRate(slot);
        inst.ch(slot).onProbeChanged(2);
        inst.ch(slot).onProbeSettled();
    }
    void show(std::ostream& os) const override { os << "probe ready on channel " << slot + 1; }
};

// The card repeats the data of its ready probe (every send-all's answer
// carries it): nothing changes, even with the settle's time-out after it.
struct ProbeDataAgain : OnChannel<ProbeDataAgain> {
    void checkPreconditions(const Model& m) const override {
        RC_PRE(m.ch[slot].card && m.ch[slot].probe == Model::Channel::kReady);
    }
    void change(Model&) const {}
    void act(const Model&, Instrument& inst) const {
        inst.ch(slot).onProbeChanged(2);
        inst.ch(slot).onProbeSettled();
    }
    void show(std::ostream& os) const override { os << "probe data again on channel " << slot + 1; }
};

struct CardLost : OnChannel<CardLost> {
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        c.card = false;
        c.probe = Model::Channel::kNone;
        if (c.zeroing) c.zeroState = kZeroNoProbe;
        c.zeroing = false;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).markNoCard(); }
    void show(std::ostream& os) const override { os << "card of channel " << slot + 1 << " lost"; }
};

struct CardBack : OnChannel<CardBack> {
    void checkPreconditions(const Model& m) const override { RC_PRE(!m.ch[slot].card); }
    void change(Model& m) const { m.ch[slot].card = true; }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onHelloReply(); }
    void show(std::ostream& os) const override { os << "card of channel " << slot + 1 << " back"; }
};

// The card reports its mode and filter: another mode starts the stream
// again; another filter skips half a second of samples, which holds the
// reading and its successor back; the averaging becomes the display rate's
// (the test's readings average one sample), so the successor of a reading
// is due the display rate's period after it.
struct ModeReport : OnChannel<ModeReport> {
    int mode = *rc::gen::inRange(0, 2);
    int filter = *rc::gen::inRange(0, 2);
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        if (c.mode != mode) {
            m.disableRelative(slot);
            m.restart(slot);
        }
        c.mode = mode;
        if (c.filter != filter) {
            c.filter = filter;
            c.held = true;
            c.paceFrom = std::max(c.paceFrom, m.now + kFilterSkip);
        }
        m.newPeriod(c, periodOf(samplesAt(m.displayRate)));
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onModeReply(mode, filter, kCardRate); }
    void show(std::ostream& os) const override {
        os << (mode ? "AC" : "DC") << ", filter " << filter << " on channel " << slot + 1;
    }
};

// The card confirms a range: the reading it served stays, of the range it
// was measured on, until one of the new range comes.
struct RangeReport : OnChannel<RangeReport> {
    int range = *rc::gen::elementOf(std::vector<int>(std::begin(kRanges), std::end(kRanges)));
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        if (c.range != range) c.held = c.holdsResetDue = true;
        c.range = range;
    }
    void act(const Model&, Instrument& inst) const {
        inst.noSampleRate(slot);
        inst.ch(slot).onRangeReply(range);
    }
    void show(std::ostream& os) const override { os << "range " << range << " on channel " << slot + 1; }
};

struct FrequencyReport : OnChannel<FrequencyReport> {
    int frequency = *rc::gen::inRange(0, 2);
    void change(Model& m) const {
        m.ch[slot].frequencyFresh = true;
        m.ch[slot].frequency = frequency;
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onFrequency(kFrequencies[frequency].hz); }
    void show(std::ostream& os) const override {
        os << kFrequencies[frequency].hz << " Hz reported on channel " << slot + 1;
    }
};

struct TemperatureReport : OnChannel<TemperatureReport> {
    int temperature = *rc::gen::inRange(0, 3);
    void change(Model& m) const { m.ch[slot].temperature = temperature; }
    void act(const Model&, Instrument& inst) const {
        sendTemperature(inst.ch(slot), kTemperatures[temperature].celsius);
    }
    void show(std::ostream& os) const override {
        os << kTemperatures[temperature].celsius << " C reported on channel " << slot + 1;
    }
};

struct TemperatureSensor : OnChannel<TemperatureSensor> {
    bool sensor = *rc::gen::arbitrary<bool>();
    void change(Model& m) const { m.ch[slot].sensor = sensor; }
    void act(const Model&, Instrument& inst) const { sendConfiguration(inst.ch(slot), sensor); }
    void show(std::ostream& os) const override {
        os << "a probe " << (sensor ? "with" : "without") << " temperature sensor on channel " << slot + 1;
    }
};

// A diagnostic mode asked for and the card's answer: the stream restarts.
struct DiagMode : OnChannel<DiagMode> {
    int mode = *rc::gen::elementOf(std::vector<int>{0, 3});
    void change(Model& m) const {
        m.ch[slot].diag = mode;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const {
        inst.ch(slot).setDiagMode(mode);
        inst.ch(slot).onDiagModeReply(kDiagDecimals, kDiagUnit);
    }
    void show(std::ostream& os) const override { os << "diagnostic mode " << mode << " on channel " << slot + 1; }
};

struct RelativeOnce : OnChannel<RelativeOnce> {
    void checkPreconditions(const Model&) const override {}
    void change(Model& m) const {
        if (!m.ready(slot)) return;
        Model::Channel& c = m.ch[slot];
        if (c.relative == 0) {
            if (m.kind(slot) == Kind::kValue) c.offset = c.gauss;
            else c.relativePending = true;
        }
        c.relative = 1;
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).setAutoRelative(); }
    void show(std::ostream& os) const override { os << "relative once on channel " << slot + 1; }
};

struct RelativeOff : OnChannel<RelativeOff> {
    void checkPreconditions(const Model&) const override {}
    void change(Model& m) const { m.disableRelative(slot); }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).disableRelative(); }
    void show(std::ostream& os) const override { os << "relative off on channel " << slot + 1; }
};

struct ChannelHoldsReset : OnChannel<ChannelHoldsReset> {
    void checkPreconditions(const Model&) const override {}
    void change(Model& m) const { m.resetHolds(slot); }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).resetHolds(); }
    void show(std::ostream& os) const override { os << "holds of channel " << slot + 1 << " reset"; }
};

struct Units : Checked<Units> {
    int units = *rc::gen::inRange(0, 4);
    void change(Model& m) const { m.units = units; }
    void act(const Model&, Instrument& inst) const { inst.ch(0).setFluxUnits(units); }
    void show(std::ostream& os) const override { os << "flux unit " << units; }
};

struct TemperatureUnits : Checked<TemperatureUnits> {
    int units = *rc::gen::inRange(0, 3);
    void change(Model& m) const { m.temperatureUnits = units; }
    void act(const Model&, Instrument& inst) const { inst.ch(1).setTemperatureUnits(units); }
    void show(std::ostream& os) const override { os << "temperature unit " << units; }
};

struct TimeUnits : Checked<TimeUnits> {
    int units = *rc::gen::inRange(0, 2);
    void change(Model& m) const { m.timeUnits = units; }
    void act(const Model&, Instrument& inst) const { inst.ch(2).setTimeUnits(units); }
    void show(std::ostream& os) const override { os << "time unit " << units; }
};

struct LogStart : Checked<LogStart> {
    void checkPreconditions(const Model& m) const override { RC_PRE(!m.logging); }
    // A channel's temperature column follows its probe's sensor, whether a
    // temperature comes with a reading now or not (a zero, no reading yet).
    void change(Model& m) const {
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            m.columns[i] = {m.ready(i), m.units, m.ch[i].mode, m.timeUnits, m.ready(i) && m.ch[i].sensor,
                            m.temperatureUnits};
            any = any || m.ready(i);
        }
        m.logging = any;
    }
    void act(const Model& before, Instrument& inst) const {
        try {
            inst.meter.startDataLogging(FileIoManager::kInternal);
        } catch (const LocalExceptionNoProbe&) {
            return;
        }
        Model m = before;
        change(m);
        bool logged[3];
        int modes[3];
        for (int i = 0; i < 3; ++i) {
            logged[i] = m.columns[i].logged;
            modes[i] = m.columns[i].mode;
        }
        inst.w.rule.start(logged, modes);
        inst.w.following = true;
    }
    void show(std::ostream& os) const override { os << "log started"; }
};

struct LogStop : Checked<LogStop> {
    void checkPreconditions(const Model& m) const override { RC_PRE(m.logging); }
    void change(Model& m) const { m.logging = false; }
    void act(const Model&, Instrument& inst) const {
        inst.meter.stopDataLogging();
        inst.w.following = false;
    }
    void show(std::ostream& os) const override { os << "log stopped"; }
};

// The display rate, of every channel: the readings average its samples.
struct DisplayRate : Checked<DisplayRate> {
    float rate = *rc::gen::elementOf(std::vector<float>(std::begin(kDisplayRates), std::end(kDisplayRates)));
    void change(Model& m) const {
        m.displayRate = rate;
        for (Model::Channel& c : m.ch) m.newPeriod(c, periodOf(samplesAt(rate)));
    }
    void act(const Model&, Instrument& inst) const { inst.meter.setDisplayRate(rate); }
    void show(std::ostream& os) const override { os << "display rate " << rate; }
};

// Time passes with no reading from any card: to the time a channel's
// reading's successor is due, or a millisecond past it (the reading stands
// at the one and is overdue at the other), or far past every one.  Then the
// pace timer of each channel ends: the reading of each channel found overdue
// is announced (again, if it was before), and each announcement starts a
// sum: the reading's value goes.
struct TimePasses : Checked<TimePasses> {
    enum To { kAtDue, kPastDue, kFar } to = *rc::gen::element(kAtDue, kPastDue, kFar);
    int slot = 0;
    // The channel is one whose reading stands (far past every one when none
    // does).
    explicit TimePasses(const Model& m) {
        std::vector<int> standing;
        for (int i = 0; i < 3; ++i)
            if (m.ch[i].reading != Model::Channel::kNothing && !m.ch[i].overdue) standing.push_back(i);
        if (standing.empty()) to = kFar;
        else slot = *rc::gen::elementOf(standing);
    }
    // The model's time it passes to.
    long long target(const Model& m) const {
        const Model::Channel& c = m.ch[slot];
        if (to == kFar || c.reading == Model::Channel::kNothing || c.overdue) return m.now + 10000 * kMs;
        return std::max(m.now, Model::due(c) + (to == kAtDue ? 0 : kMs));
    }
    bool sums(const Model& after) const {
        for (const Model::Channel& c : after.ch)
            if (c.reading != Model::Channel::kNothing && c.overdue) return true;
        return false;
    }
    void change(Model& m) const {
        m.now = target(m);
        m.judge();
    }
    void act(const Model& before, Instrument& inst) const {
        inst.passTime(target(before));
        for (int i = 0; i < 3; ++i) inst.ch(i).onPaceTimeout();
    }
    void show(std::ostream& os) const override {
        static const char* const kTo[] = {"to the due time of", "to a millisecond past the due time of", "far past"};
        os << "time passes " << kTo[to] << " channel " << slot + 1 << "'s reading";
    }
};

// The sum's holds reset, and its relative "once" and off: on the sum that
// stands (the last one made, when it counts), else on the first that counts.
struct HoldsReset : Checked<HoldsReset> {
    void change(Model& m) const {
        if (m.counts()) {
            m.minHold = m.maxHold = m.sum();
            m.minPending = m.maxPending = false;
        } else {
            m.minPending = m.maxPending = true;
        }
    }
    void act(const Model&, Instrument& inst) const { inst.meter.resetVectorSumHolds(); }
    void show(std::ostream& os) const override { os << "vector-sum holds reset"; }
};

struct SumRelativeOnce : Checked<SumRelativeOnce> {
    void change(Model& m) const {
        if (m.sumRelative == 0) {
            if (m.counts()) m.sumOffset = m.magnitude();
            else m.sumRelativePending = true;
        }
        m.sumRelative = 1;
    }
    void act(const Model&, Instrument& inst) const { inst.meter.setVectorSumAutoRelative(); }
    void show(std::ostream& os) const override { os << "vector-sum relative once"; }
};

struct SumRelativeOff : Checked<SumRelativeOff> {
    void change(Model& m) const {
        m.sumRelative = 0;
        m.sumRelativePending = false;
    }
    void act(const Model&, Instrument& inst) const { inst.meter.disableVectorSumRelative(); }
    void show(std::ostream& os) const override { os << "vector-sum relative off"; }
};

RC_GTEST_PROP(ServedStates, EveryOutputTellsWhatEachChannelServesInAnyOrderOfEvents, ()) {
    Model model;
    Instrument inst;
    inst.check(model);
    rc::state::check(model, inst,
                     rc::state::gen::execOneOfWithArgs<
                         Samples, Samples, Samples, Samples, ZeroStart, ZeroDone, ProbeRemoved, ProbeFound, ProbeReady,
                         ProbeDataAgain, CardLost, CardBack, ModeReport, ModeReport, RangeReport, FrequencyReport,
                         TemperatureReport, TemperatureSensor, DiagMode, RelativeOnce, RelativeOff, ChannelHoldsReset,
                         Units, TemperatureUnits, TimeUnits, LogStart, LogStop, HoldsReset, SumRelativeOnce,
                         SumRelativeOff, DisplayRate, DisplayRate, TimePasses, TimePasses, TimePasses>());
}

}  // namespace
