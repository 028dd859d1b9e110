// The served reading in every order of events: RapidCheck draws sequences
// of the events a channel meets (samples in range and over range, a probe
// lost, found and ready, a zero begun and ended, its card lost and back,
// AC/DC changed, the card on another range, units changed, a data log
// started and stopped, the vector sum's holds reset) on a three-channel meter model of the test's own, and
// after each one checks every output against a model of what each channel
// serves: :MEAS<n>:FLUX? with the error it queues, :MEAS:FLUX:ALL?,
// :CALC:VSUM?, pollChannel, whether the sum stands, its holds and the data
// log's last row.  The model is a few flags per channel; a failing sequence
// is shrunk to the shortest that still fails and printed with its seed
// (the test command fixes the seed: RC_PARAMS, tests/frontpanel/CMakeLists.txt).
#include "meter/MeterTestSupport.h"
#include "scpi/ScpiTestSupport.h"

#include "json/JsonConnection.h"
#include "platform/Platform.h"
#include "ranges/RangeSpec.h"
#include "ranges/RangeSpecTable.h"
#include "runtime/FileIoManager.h"
#include "scpi/ScpiServerMemory.h"

#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Kind = ServedReading::Kind;

constexpr int kProbeClass = 3;
// The channels' ranges: 30 kG at the start (over range beyond 33 kG) and
// 3 kG (over range beyond 3.3 kG).
constexpr int kRange = 3;
const int kRanges[] = {2, 3};
float overRangeLimit(int range) { return range == 3 ? 33000.0f : 3300.0f; }
const float kReadings[] = {-40000.0f, -3.0f, 0.0f, 4.0f, 12.0f, 2000.0f, 5000.0f, 40000.0f};

// ---- The model

struct Model {
    struct Channel {
        bool card = true;
        enum Probe { kNone, kFound, kReady } probe = kReady;
        bool zeroing = false;
        enum Reading { kNothing, kValue, kOver } reading = kValue;
        float gauss = 0.0f;
        bool negative = false;
        int mode = 0;
        int range = kRange;          // the card's, as it last confirmed
        int readingRange = kRange;   // the range the reading was measured on
    };
    struct Column {
        bool logged = false;
        int units = 0;
        int mode = 0;
    };
    Channel ch[3];
    int units = 0;
    bool logging = false;
    Column columns[3];
    float minHold = 0.0f, maxHold = 0.0f;
    bool minPending = false, maxPending = false;

    Model() {
        const float start[3] = {3.0f, 4.0f, 12.0f};
        for (int i = 0; i < 3; ++i) ch[i].gauss = start[i];
        maxHold = 13.0f;   // the sums of the start; the minimum hold starts at 0
    }

    static Kind kindOf(const Channel& c) {
        if (c.zeroing) return Kind::kZeroing;
        if (!c.card) return Kind::kNoCard;
        if (c.probe == Channel::kNone) return Kind::kNoProbe;
        if (c.probe == Channel::kFound) return Kind::kConfiguring;
        if (c.reading == Channel::kNothing) return Kind::kNoReadingYet;
        return c.reading == Channel::kOver ? Kind::kOverRange : Kind::kValue;
    }
    Kind kind(int i) const { return kindOf(ch[i]); }
    bool ready(int i) const { return ch[i].card && ch[i].probe == Channel::kReady; }
    bool counts() const {
        for (int i = 0; i < 3; ++i)
            if (kind(i) != Kind::kValue) return false;
        return true;
    }
    // The sum's range: the highest its readings were measured on.
    int sumRange() const {
        int r = 0;
        for (const Channel& c : ch) r = std::max(r, c.readingRange);
        return r;
    }
    float sum() const {
        double squares = 0.0;
        for (const Channel& c : ch) squares += static_cast<double>(c.gauss) * c.gauss;
        return static_cast<float>(std::sqrt(squares));
    }
    // The holds follow every sum that counts; a reset that waits takes the
    // first.  Each event's sums are all the sum after it.
    void followSums() {
        if (!counts()) return;
        const float s = sum();
        if (minPending || s < minHold) minHold = s;
        if (maxPending || s > maxHold) maxHold = s;
        minPending = maxPending = false;
    }
    void restart(int i) { ch[i].reading = Channel::kNothing; }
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

// A reading as the remote replies and the log print it: with the range it
// was measured on, in a unit.
std::string report(float gauss, int range, int units) {
    const RangeSpec* spec = rangeIn(range, units);
    return printed(spec->getReportFormat(), static_cast<float>(gauss * spec->getUnitScale()));
}

const char* scpiDetail(Kind kind) {
    switch (kind) {
    case Kind::kZeroing: return ":MEAS:FLUX? while zeroing";
    case Kind::kNoCard: return ":MEAS:FLUX? with no card";
    case Kind::kNoProbe: return ":MEAS:FLUX? with no probe";
    case Kind::kConfiguring: return ":MEAS:FLUX? with the probe being configured";
    case Kind::kNoReadingYet: return ":MEAS:FLUX? with no reading yet";
    default: return "";
    }
}

const char* jsonText(const Model::Channel& c) {
    switch (Model::kindOf(c)) {
    case Kind::kZeroing: return "Zeroing...";
    case Kind::kNoCard: return "No card present";
    case Kind::kNoProbe: return "No probe connected";
    case Kind::kConfiguring:
    case Kind::kNoReadingYet: return "Configuring probe";
    case Kind::kOverRange: return c.mode != 0 ? "Overrange" : c.negative ? "-Overrange" : "+Overrange";
    default: return "";
    }
}

struct Instrument {
    testsupport::TempSandbox sandbox;
    metertest::TestMeter meter{testsupport::uniqueBusName("rs")};
    scpitest::Services services;
    std::unique_ptr<ScpiServerMemory> server;

    Instrument() {
        meter.threeChannelModel = true;
        meter.installDataLogSource();
        metertest::giveReadings(meter, 3.0f, 4.0f, 12.0f);
        server = std::make_unique<ScpiServerMemory>(services.forServer(meter));
    }
    ~Instrument() {
        server.reset();
        FileIoManager::instance()->stopLogging();
        FileIoManager::instance()->setDataLogSource(nullptr);
    }
    ChannelModel& ch(int i) { return *meter.getChannel(static_cast<unsigned>(i + 1)); }
    std::string ask(const std::string& line) {
        const std::vector<std::string> r = server->command(line);
        return r.empty() ? "" : r.back();
    }
    std::string error() {
        const std::string e = ask(":SYST:ERR:NEXT?");
        const std::string prefix = "-200,\"Execution error; ";
        return e.compare(0, prefix.size(), prefix) == 0 ? e.substr(prefix.size(), e.size() - prefix.size() - 1) : "";
    }
    // The last row of the running log: the highest-numbered of the
    // sandbox's (the counter goes on across the test's instruments).
    std::string lastLogRow() {
        const std::string folder = platform::resolve(platform::path::kDatalogDir);
        std::string newest;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name) > newest) newest = entry->d_name;
            closedir(dir);
        }
        const std::vector<std::string> rows = testsupport::lines(testsupport::readFile(folder + "/" + newest));
        return rows.empty() ? "" : rows.back();
    }

    // Every output against what the model says each channel serves.
    void check(const Model& m) {
        std::string all;
        bool answered = false;
        for (int i = 0; i < 3; ++i) {
            const Model::Channel& c = m.ch[i];
            const Kind kind = m.kind(i);
            const ServedReading r = ch(i).getServedReading();
            RC_ASSERT(r.kind == kind);
            const bool reading = kind == Kind::kValue || kind == Kind::kOverRange;
            RC_ASSERT(r.rangeIndex == (reading ? c.readingRange : c.range));
            const std::string n = std::to_string(i + 1);
            const std::string flux = ask(":MEAS" + n + ":FLUX?");
            const std::string detail = error();
            const Json::Value poll = JsonConnection::channelObject(ch(i));
            RC_ASSERT(poll["valid"].asBool() == (kind == Kind::kValue));
            if (kind == Kind::kValue) {
                RC_ASSERT(r.gauss == c.gauss);
                RC_ASSERT(flux == report(c.gauss, c.readingRange, m.units));
                RC_ASSERT(detail.empty());
            } else if (kind == Kind::kOverRange) {
                RC_ASSERT(flux == std::string(ScpiServer::kOverRangeReply));
                RC_ASSERT(detail.empty());
                RC_ASSERT(poll["fluxReading"].asString() == jsonText(c));
            } else {
                RC_ASSERT(flux == std::string(ScpiServer::kNoProbeReply));
                RC_ASSERT(detail == scpiDetail(kind));
                RC_ASSERT(poll["fluxReading"].asString() == jsonText(c));
            }
            answered = answered || kind == Kind::kValue || kind == Kind::kOverRange;
            all += kind == Kind::kValue       ? report(c.gauss, c.readingRange, m.units)
                   : kind == Kind::kOverRange ? std::string(ScpiServer::kOverRangeReply)
                                              : std::string(ScpiServer::kNoProbeReply);
            all += ",";
        }

        // A sum made now, as the pacing channel's next reading makes it.
        const MeterModel::VectorSumSnapshot sum = meter.computeVectorSum();
        RC_ASSERT(meter.readVectorSum().valid == m.counts());
        all += m.counts() ? report(m.sum(), m.sumRange(), m.units) : std::string(ScpiServer::kNoProbeReply);
        RC_ASSERT(ask(":MEAS:FLUX:ALL?") == (answered ? all : std::string(ScpiServer::kNoProbeReply)));
        error();
        const std::string vsum = ask(":CALC:VSUM?");
        RC_ASSERT(vsum.substr(0, vsum.find(',')) == (m.counts() ? report(m.sum(), m.sumRange(), m.units) : "NPC"));
        error();
        RC_ASSERT(std::fabs(meter.getVectorSumMinHoldValue() - m.minHold) <= 1e-3f);
        RC_ASSERT(std::fabs(meter.getVectorSumMaxHoldValue() - m.maxHold) <= 1e-3f);

        // That sum's row: each logged channel in its column's unit and kind.
        if (!m.logging) return;
        meter.writeDataLogRow(sum);
        std::string row;
        for (int i = 0; i < 3; ++i) {
            const Model::Column& column = m.columns[i];
            if (!column.logged) continue;
            const Model::Channel& c = m.ch[i];
            if (m.kind(i) == Kind::kValue && c.mode == column.mode) row += report(c.gauss, c.readingRange, column.units);
            row += ",";
            if (column.mode == 1) row += ",";   // its frequency: none reported
        }
        const std::string last = lastLogRow();
        RC_ASSERT(last.substr(last.find(',') + 1) == row);
    }

    // Samples of one value: the card streams only a ready probe's, and
    // samples dropped after a settling or a zero are made up for.
    void feed(int i, float gauss, bool read, float limit) {
        ChannelModel& c = ch(i);
        c.setSamplesPerAverage(1);
        c.resetAveraging();   // every reading of this value alone
        if (!read) {
            for (int k = 0; k < 3; ++k) c.onSample(gauss, 0);
            return;
        }
        const bool over = std::fabs(gauss) > limit;
        for (int k = 0; k < 100000; ++k) {
            c.onSample(gauss, 0);
            const ServedReading r = c.getServedReading();
            if (over ? r.kind == Kind::kOverRange && r.negative == (gauss < 0) : r.isLive() && r.gauss == gauss) return;
        }
    }
};

// ---- The events

using Command = rc::state::Command<Model, Instrument>;

// An event: what it changes in the model (change, after which the holds
// follow the sum), what it does to the instrument (act), which is then
// checked against the model after it.
template <class Event>
struct Checked : Command {
    void apply(Model& m) const override {
        static_cast<const Event*>(this)->change(m);
        m.followSums();
    }
    void run(const Model& before, Instrument& inst) const override {
        static_cast<const Event*>(this)->act(before, inst);
        Model after = before;
        apply(after);
        inst.check(after);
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
    void checkPreconditions(const Model&) const override {}   // in any state
    float gauss = *rc::gen::elementOf(std::vector<float>(std::begin(kReadings), std::end(kReadings)));
    bool reads(const Model& m) const { return m.ready(slot) && !m.ch[slot].zeroing; }
    void change(Model& m) const {
        if (reads(m)) {
            Model::Channel& c = m.ch[slot];
            c.reading = std::fabs(gauss) > overRangeLimit(c.range) ? Model::Channel::kOver : Model::Channel::kValue;
            if (c.reading == Model::Channel::kValue) c.gauss = gauss;
            c.negative = gauss < 0.0f;
            c.readingRange = c.range;
        }
    }
    void act(const Model& m, Instrument& inst) const {
        inst.feed(slot, gauss, reads(m), overRangeLimit(m.ch[slot].range));
    }
    void show(std::ostream& os) const override { os << "samples of " << gauss << " G on channel " << slot + 1; }
};

struct ZeroStart : OnChannel<ZeroStart> {
    void checkPreconditions(const Model&) const override {}   // in any state
    void change(Model& m) const {
        if (m.ready(slot) && !m.ch[slot].zeroing) {
            m.ch[slot].zeroing = true;
            m.restart(slot);
        }
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).startZero(); }
    void show(std::ostream& os) const override { os << "zero started on channel " << slot + 1; }
};

struct ZeroDone : OnChannel<ZeroDone> {
    void change(Model& m) const {
        if (m.ch[slot].zeroing) {
            m.ch[slot].zeroing = false;
            m.restart(slot);
        }
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onZeroDone(0); }
    void show(std::ostream& os) const override { os << "zero done on channel " << slot + 1; }
};

struct ProbeRemoved : OnChannel<ProbeRemoved> {
    void change(Model& m) const {
        m.ch[slot].probe = Model::Channel::kNone;
        m.ch[slot].zeroing = false;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onProbeChanged(0); }
    void show(std::ostream& os) const override { os << "probe removed from channel " << slot + 1; }
};

struct ProbeFound : OnChannel<ProbeFound> {
    void change(Model& m) const {
        m.ch[slot].probe = Model::Channel::kFound;
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onProbeChanged(1); }
    void show(std::ostream& os) const override { os << "probe found on channel " << slot + 1; }
};

struct ProbeReady : OnChannel<ProbeReady> {
    void checkPreconditions(const Model& m) const override {
        RC_PRE(m.ch[slot].card && m.ch[slot].probe == Model::Channel::kFound);
    }
    void change(Model& m) const {
        m.ch[slot].probe = Model::Channel::kReady;
        m.ch[slot].zeroing = false;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const {
        inst.ch(slot).onProbeChanged(2);
        inst.ch(slot).onProbeSettled();
    }
    void show(std::ostream& os) const override { os << "probe ready on channel " << slot + 1; }
};

struct CardLost : OnChannel<CardLost> {
    void change(Model& m) const {
        Model::Channel& c = m.ch[slot];
        c.card = false;
        c.probe = Model::Channel::kNone;
        c.zeroing = false;
        m.restart(slot);
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).markNoCard(); }
    void show(std::ostream& os) const override { os << "card of channel " << slot + 1 << " lost"; }
};

struct CardBack : OnChannel<CardBack> {
    void checkPreconditions(const Model& m) const override { RC_PRE(!m.ch[slot].card); }
    void change(Model& m) const {
        m.ch[slot].card = true;
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onHelloReply(); }
    void show(std::ostream& os) const override { os << "card of channel " << slot + 1 << " back"; }
};

struct ModeReport : OnChannel<ModeReport> {
    int mode = *rc::gen::inRange(0, 2);
    void change(Model& m) const {
        if (m.ch[slot].mode != mode) m.restart(slot);
        m.ch[slot].mode = mode;
    }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onModeReply(mode, 0, 610.0f); }
    void show(std::ostream& os) const override { os << (mode ? "AC" : "DC") << " on channel " << slot + 1; }
};

// The card confirms a range: the reading it served stays, of the range it
// was measured on, until one of the new range comes.
struct RangeReport : OnChannel<RangeReport> {
    int range = *rc::gen::elementOf(std::vector<int>(std::begin(kRanges), std::end(kRanges)));
    void change(Model& m) const { m.ch[slot].range = range; }
    void act(const Model&, Instrument& inst) const { inst.ch(slot).onRangeReply(range); }
    void show(std::ostream& os) const override { os << "range " << range << " on channel " << slot + 1; }
};

struct Units : Checked<Units> {
    int units = *rc::gen::inRange(0, 4);
    void change(Model& m) const {
        m.units = units;
    }
    void act(const Model&, Instrument& inst) const {
        for (int i = 0; i < 3; ++i) inst.ch(i).setFluxUnits(units);
    }
    void show(std::ostream& os) const override { os << "flux unit " << units; }
};

struct LogStart : Checked<LogStart> {
    void checkPreconditions(const Model& m) const override { RC_PRE(!m.logging); }
    void change(Model& m) const {
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            m.columns[i] = {m.ready(i), m.units, m.ch[i].mode};
            any = any || m.ready(i);
        }
        m.logging = any;
    }
    void act(const Model&, Instrument& inst) const {
        try {
            inst.meter.startDataLogging(FileIoManager::kInternal);
        } catch (const LocalExceptionNoProbe&) {
        }
    }
    void show(std::ostream& os) const override { os << "log started"; }
};

struct LogStop : Checked<LogStop> {
    void checkPreconditions(const Model& m) const override { RC_PRE(m.logging); }
    void change(Model& m) const {
        m.logging = false;
    }
    void act(const Model&, Instrument& inst) const { inst.meter.stopDataLogging(); }
    void show(std::ostream& os) const override { os << "log stopped"; }
};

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

RC_GTEST_PROP(ServedStates, EveryOutputTellsWhatEachChannelServesInAnyOrderOfEvents, ()) {
    Model model;
    Instrument inst;
    rc::state::check(model, inst,
                     rc::state::gen::execOneOfWithArgs<Samples, Samples, Samples, ZeroStart, ZeroDone, ProbeRemoved,
                                                       ProbeFound, ProbeReady, CardLost, CardBack, ModeReport,
                                                       RangeReport, Units, LogStart, LogStop, HoldsReset>());
}

}  // namespace
