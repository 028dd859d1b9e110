// The settings records under random interleavings.  RapidCheck makes seeded
// random sequences of what happens to an instrument's settings: users'
// changes from every source, cards lost, restarted, reporting and ready,
// greetings answered, save ticks, profiles saved and restored (succeeding,
// failing, on a full disk, slow with changes and card returns meanwhile,
// cut short by a stop), *RST, the diagnostic option 7, a load of the channel
// processors, the stop and a restart.  They run against the meter and
// channel models (test card links that record every frame, the real
// settings files, profile scripts in the sandbox), and after each event a
// reference model far simpler than the code says what must hold:
//
//   1. In force: every record holds, for every key, what the user last set
//      (an acknowledged change), unless a later change or a successful
//      restore replaced it; a restore that failed changed nothing.  The
//      models hold their records' values (the card-owned mode and range
//      aside: the model shows what the card reports).
//   2. The instrument's units are one value: every channel's record and
//      every channel's unit in force are the same.
//   3. A card brought to the record: after each card-ready, the last mode
//      frame the card got carries the record's mode and filter.
//   4. On disk: after a save tick and after the stop, every file holds its
//      record; at any moment every file the program wrote is whole (every
//      line of its layout, in order) and holds no value nobody set.
//   5. Every stop ends within its bound (4 s).
//
// A failure prints the seed and the shortest sequence RapidCheck found;
// RC_PARAMS="seed=N" replays it (docs/testing.md).  The test command runs a
// short run with a fixed seed (tests/meter/CMakeLists.txt).
#include "MeterOfTestChannels.h"

#include "channel/ChannelTestSupport.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Record = std::map<std::string, std::string>;   // key -> value, the keys the test sets
using testsupport::readFile;
using testsupport::writeFile;

constexpr auto kStopBound = std::chrono::seconds(4);

// ---- The keys the events set, and each file's whole layout -----------------

struct Knob {
    const char* key;
    int low;
    int high;
};
const Knob kChannelKnobs[] = {
    {"mode:", 0, 1},       {"freqrange:", 0, 5},  {"range:", 0, 3},         {"autorange:", 0, 1},
    {"cdacmode:", 0, 3},   {"holdactive:", 0, 1}, {"zeromode:", 0, 4},      {"waveformscale:", 0, 9},
    {"fluxunits:", 0, 3},  {"tempunits:", 0, 2},  {"timeunits:", 0, 1},
};
const Knob kMeterKnobs[] = {{"gpibaddress:", 1, 30}, {"lcdlevel:", 1, 8}, {"angleunits:", 0, 1}, {"timebase:", 0, 5}};
constexpr int kChannelKnobCount = sizeof kChannelKnobs / sizeof kChannelKnobs[0];
constexpr int kMeterKnobCount = sizeof kMeterKnobs / sizeof kMeterKnobs[0];

bool isUnit(const std::string& key) { return key == "fluxunits:" || key == "tempunits:" || key == "timeunits:"; }

const std::vector<std::string> kChannelLayout = {
    "mode:",     "range:",     "autorange:",  "freqrange:",  "autofreq:",  "cdacmode:",     "cdacrange:",
    "udacmode:", "udacrange:", "minhold:",    "maxhold:",    "peakhold:",  "valleyhold:",   "holdactive:",
    "fluxunits:", "tempunits:", "timeunits:", "zeromode:",   "clupperthresh:", "cllowerthresh:",
    "waveformscale:", "triggerlevel:"};
const std::vector<std::string> kMeterLayout = {
    "holdactive:", "minhold:",   "maxhold:",      "vdacmode:",     "vdacrange:",      "adacmode:",       "adacrange:",
    "buttonlevel:", "lcdlevel:", "angleunits:",   "timebase:",     "triggermode2:",   "triggerslope:",  "triggerchannel:",
    "gpibaddress:", "rs232speed:", "rs232databits:", "rs232stopbits:", "rs232parity:", "rs232flowcontrol:"};

const char* const kFiles[] = {"bp", "ch1", "ch2", "ch3"};
const Record kChannelDefaults = {{"mode:", "0"},       {"freqrange:", "0"},  {"range:", "3"},   {"autorange:", "1"},
                                 {"cdacmode:", "0"},   {"holdactive:", "0"}, {"zeromode:", "4"}, {"waveformscale:", "5"},
                                 {"fluxunits:", "0"},  {"tempunits:", "1"},  {"timeunits:", "0"}};
const Record kMeterDefaults = {{"gpibaddress:", "1"}, {"lcdlevel:", "5"}, {"angleunits:", "0"}, {"timebase:", "5"}};

// The user's files at the start of every sequence: every channel on a fixed
// range, channel 2 in AC, units that are not the defaults.
const std::map<std::string, std::string> kUserFiles = {
    {"bp", "gpibaddress: 6\nlcdlevel: 4\nangleunits: 1\ntimebase: 2\n"},
    {"ch1", "mode: 0\nrange: 2\nautorange: 0\nfreqrange: 0\ncdacmode: 1\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
    {"ch2", "mode: 1\nrange: 1\nautorange: 0\nfreqrange: 1\nholdactive: 1\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
    {"ch3", "mode: 0\nrange: 3\nautorange: 0\nfreqrange: 2\nzeromode: 2\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
};

// Profile scripts of the test's own, steered by a file beside the settings:
// "fail" (the script leaves garbage and fails), "slow" (it moves the
// profile's meter file in, says "started" and waits for "go"), both, or
// nothing.
const char* const kRestoreScript =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")/../../var/lib/tarvel\" || exit 9\n"
    "how=$(cat restore.how 2>/dev/null)\n"
    "case \"$how\" in *slow*)\n"
    "  [ -f profiles/$1/bp ] && cp profiles/$1/bp bp.restore && mv bp.restore bp\n"
    "  touch restore.started; while [ ! -e restore.go ]; do sleep 0.002; done;;\n"
    "esac\n"
    "case \"$how\" in *fail*) printf 'range: 0\\n' > ch1; printf 'garbage' > ch2; rm -f ch3; exit 1;; esac\n"
    "if [ ! -d profiles/$1 ]; then [ \"$1\" = 0 ] || exit 1; rm -f bp ch1 ch2 ch3; exit 0; fi\n"
    "for f in bp ch1 ch2 ch3; do\n"
    "  if [ -f profiles/$1/$f ]; then cp profiles/$1/$f $f.restore && mv $f.restore $f || exit 1; else rm -f $f; fi\n"
    "done\n";
const char* const kSaveScript =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")/../../var/lib/tarvel\" || exit 9\n"
    "case \"$(cat profile.how 2>/dev/null)\" in *fail*) exit 1;; esac\n"
    "rm -rf profiles/new; mkdir -p profiles/new || exit 1\n"
    "for f in bp ch1 ch2 ch3; do [ -f $f ] && { cp $f profiles/new/$f || exit 1; }; done\n"
    "rm -rf profiles/$1 && mv profiles/new profiles/$1\n";

using TestMeter = metertest::MeterOfTestChannels<chtest::TestChannel>;

// The meter with its save timer reachable: the test stops the timers, so
// that every save is one the sequence made.
class Meter : public TestMeter {
public:
    explicit Meter(const std::string& bus) : TestMeter(bus) {}
    void stopTimers() {
        saveTimer.stop();
        for (unsigned slot = 1; slot <= kSlotCount; ++slot) channel(slot).stopSaveTimer();
    }
};

// ---- The reference model ---------------------------------------------------

struct Reference {
    std::map<std::string, Record> records;        // by file: what must be in force
    std::map<unsigned, std::map<std::string, Record>> profiles;   // saved, by number
    std::map<std::string, std::set<std::string>> everSet;           // by key: every value anybody set
    bool diskKnown = true;   // false from a write back that failed until the next save

    void set(const std::string& file, const std::string& key, const std::string& value) {
        if (file == "bp") {
            records[file][key] = value;
        } else if (isUnit(key)) {
            for (const char* ch : {"ch1", "ch2", "ch3"}) records[ch][key] = value;   // one value
        } else {
            records[file][key] = value;
        }
        everSet[key].insert(value);
    }
    void replaceAll(const std::map<std::string, Record>& whole) {
        records = whole;
        // The first channel's units are the instrument's.
        for (const char* ch : {"ch2", "ch3"})
            for (const auto& [key, value] : whole.at("ch1"))
                if (isUnit(key)) records[ch][key] = value;
    }
    std::map<std::string, Record> defaults() const {
        return {{"bp", kMeterDefaults}, {"ch1", kChannelDefaults}, {"ch2", kChannelDefaults}, {"ch3", kChannelDefaults}};
    }
};

// The tracked values a complete file holds.
Record trackedIn(const std::string& text, const Record& like) {
    std::istringstream in(text);
    Record found;
    std::string key, value;
    while (in >> key >> value)
        if (like.count(key)) found[key] = value;
    return found;
}

// ---- The system under test and the reference, side by side -----------------

class World {
public:
    World() : bus(testsupport::uniqueBusName("rc")) {
        ChannelModel::setSettingPause(std::chrono::milliseconds(0));
        ChannelModel::setCardWatchFloor(std::chrono::milliseconds(0));
        script("tvl4700-restore-profile.sh", kRestoreScript);
        script("tvl4700-save-profile.sh", kSaveScript);
        for (const auto& [name, text] : kUserFiles) writeFile(path(name), text);
        ref.records = ref.defaults();
        for (const auto& [name, text] : kUserFiles)
            for (const auto& [key, value] : trackedIn(text, ref.records[name])) ref.records[name][key] = value;
        for (const auto& [name, record] : ref.records)
            for (const auto& [key, value] : record) ref.everSet[key].insert(value);
        for (const auto& [key, value] : kChannelDefaults) ref.everSet[key].insert(value);
        for (const auto& [key, value] : kMeterDefaults) ref.everSet[key].insert(value);
        {
            // The user's files as the program writes them: whole.
            Meter writer(bus);
            writer.loadSettings();
            writer.flushSettings();
            writer.stopTimers();
        }
        start();
    }
    ~World() {
        if (meter) meter->stopTimers();
    }

    Reference ref;
    std::unique_ptr<Meter> meter;

    static std::string path(const std::string& name) { return platform::dataFile(name); }

    // ---- What the events do

    // A user's change from a source; false when the setter refused it.
    bool userSet(unsigned slot, const std::string& key, int value, int source) {
        Meter& m = *meter;
        if (slot == 0) {
            if (key == "gpibaddress:") m.setGpibAddress(value);
            else if (key == "lcdlevel:") m.setLcdLevel(value);
            else if (key == "angleunits:") m.setAngleUnits(value);
            else m.setTimebase(value);
            ref.set("bp", key, std::to_string(value));
            return true;
        }
        chtest::TestChannel& ch = m.channel(slot);
        bool acknowledged = true;
        if (isUnit(key)) {
            // SCPI, JSON and the panel set every slot; the model's own call one.
            const auto setUnit = [&](ChannelModel& c) {
                if (key == "fluxunits:") c.setFluxUnits(value);
                else if (key == "tempunits:") c.setTemperatureUnits(value);
                else c.setTimeUnits(value);
            };
            if (source == 3) {
                setUnit(ch);
            } else {
                for (unsigned s = 1; s <= 3; ++s) setUnit(m.channel(s));
            }
        } else if (key == "mode:") {
            ch.setMode(value);
        } else if (key == "freqrange:") {
            ch.setFreqRange(value);
        } else if (key == "range:") {
            acknowledged = ch.setRange(value);
            if (acknowledged) ref.set(file(slot), "autorange:", "0");
        } else if (key == "autorange:") {
            // Off, the range in force stays: the record's from then on.
            if (value == 0 && ch.isAutorange()) ref.set(file(slot), "range:", std::to_string(ch.getRange()));
            ch.setAutorange(value != 0);
        } else if (key == "cdacmode:") {
            ch.setCdacMode(value);
        } else if (key == "holdactive:") {
            if (source == 2 && ch.isHoldActive() != (value != 0)) ch.toggleHoldActive();   // the panel's key
            else ch.setHoldActive(value != 0);
        } else if (key == "zeromode:") {
            ch.setZeroMode(value);
        } else {
            ch.setWaveformScale(value);
        }
        if (acknowledged) ref.set(file(slot), key, std::to_string(value));
        return acknowledged;
    }

    void cardReady(unsigned slot) {
        chtest::TestChannel& ch = meter->channel(slot);
        meter->frames(slot);
        ch.setLinkOpening();
        ch.onCardReady();
        meter->stopTimers();
        // 3. The card is brought to the record: its last mode frame.
        std::string lastMode;
        for (const std::string& f : meter->frames(slot))
            if (f.compare(0, 4, modeFrameId(slot)) == 0) lastMode = f;
        const Record& r = ref.records.at(file(slot));
        char expected[16];
        std::snprintf(expected, sizeof expected, "%s%02X%02X", modeFrameId(slot).c_str(), std::stoi(r.at("mode:")),
                      std::stoi(r.at("freqrange:")));
        RC_ASSERT(lastMode == std::string(expected));
    }

    bool restore(unsigned n) {
        const bool ok = meter->restoreProfile(n);
        meter->stopTimers();
        return ok;
    }

    // What a restore whose script ran and succeeded puts in force.
    void restored(unsigned n) {
        if (n == 0 && !ref.profiles.count(0)) ref.replaceAll(ref.defaults());
        else ref.replaceAll(ref.profiles.at(n));
    }
    bool restoreSucceeds(unsigned n) const { return n == 0 || ref.profiles.count(n); }

    void how(const char* file, const std::string& text) {
        if (text.empty()) std::remove(path(file).c_str());
        else writeFile(path(file), text);
    }

    // The stop: within its bound, every file then holds its record.
    void stop() {
        const auto start = std::chrono::steady_clock::now();
        // (Whether the process-wide files, the error queue's and the
        // counters', were written is not this test's: the disk is checked.)
        meter->saveDirtyFiles(SettingsSave::kLast);
        const auto took = std::chrono::steady_clock::now() - start;
        RC_ASSERT(took < kStopBound);
        ref.diskKnown = true;
        checkDiskHoldsTheRecords();
    }

    // A new program on the files as they are: it reads them, and its cards
    // report ready one after the other.
    void restart() {
        meter->stopTimers();
        meter.reset();
        start();
    }

    // ---- The invariants

    void check() {
        Meter& m = *meter;
        // 1. In force.
        for (const char* name : kFiles) {
            SettingsFile& file = name == std::string("bp") ? m.getSettingsFile()
                                                            : m.channel(name[2] - '0').getSettingsFile();
            for (const auto& [key, value] : ref.records.at(name)) {
                RC_ASSERT(file.value(key.c_str()) == value);
            }
        }
        const Record& bp = ref.records.at("bp");
        RC_ASSERT(m.getGpibAddress() == std::stoi(bp.at("gpibaddress:")));
        RC_ASSERT(m.getLcdLevel() == std::stoi(bp.at("lcdlevel:")));
        RC_ASSERT(m.getAngleUnits() == std::stoi(bp.at("angleunits:")));
        RC_ASSERT(m.getTimebase() == std::stoi(bp.at("timebase:")));
        for (unsigned slot = 1; slot <= 3; ++slot) {
            const Record& r = ref.records.at(file(slot));
            chtest::TestChannel& ch = m.channel(slot);
            RC_ASSERT(ch.getCdacMode() == std::stoi(r.at("cdacmode:")));
            RC_ASSERT(ch.isHoldActive() == (r.at("holdactive:") == "1"));
            RC_ASSERT(ch.getZeroMode() == std::stoi(r.at("zeromode:")));
            RC_ASSERT(ch.getWaveformScale() == std::stoi(r.at("waveformscale:")));
            RC_ASSERT(ch.isAutorange() == (r.at("autorange:") == "1"));
            // 2. One value of each unit, in force and in every record.
            RC_ASSERT(ch.getFluxUnits() == std::stoi(r.at("fluxunits:")));
            RC_ASSERT(ch.getTemperatureUnits() == std::stoi(r.at("tempunits:")));
            RC_ASSERT(ch.getTimeUnits() == std::stoi(r.at("timeunits:")));
            for (const char* unit : {"fluxunits:", "tempunits:", "timeunits:"})
                RC_ASSERT(r.at(unit) == ref.records.at("ch1").at(unit));
        }
        // 4. Every file whole, every value one somebody set.
        if (!ref.diskKnown) return;
        for (const char* name : kFiles) {
            std::string text;
            if (!platform::readWholeFile(path(name), text)) continue;
            const auto& layout = name == std::string("bp") ? kMeterLayout : kChannelLayout;
            std::istringstream in(text);
            std::vector<std::string> keys;
            std::string key, value;
            while (in >> key >> value) {
                keys.push_back(key);
                if (ref.everSet.count(key)) RC_ASSERT(ref.everSet.at(key).count(value) == 1u);
            }
            RC_ASSERT(keys == layout);
        }
    }

    void checkDiskHoldsTheRecords() {
        for (const char* name : kFiles) {
            std::string text;
            const Record& expected = ref.records.at(name);
            if (!platform::readWholeFile(path(name), text)) {
                // No file (a factory restore removed it): nothing set since.
                RC_ASSERT(expected == (name == std::string("bp") ? kMeterDefaults : kChannelDefaults));
                continue;
            }
            RC_ASSERT(trackedIn(text, expected) == expected);
        }
    }

    static std::string file(unsigned slot) { return "ch" + std::to_string(slot); }

private:
    testsupport::TempSandbox sandbox;
    std::string bus;

    void script(const char* name, const char* body) {
        const std::string at = sandbox.file(std::string("/usr/sbin/") + name);
        writeFile(at, body);
        chmod(at.c_str(), 0755);
    }
    static std::string modeFrameId(unsigned slot) {
        char id[8];
        std::snprintf(id, sizeof id, "%03X#", 0x140 + 0x20 * slot);
        return id;
    }
    void start() {
        meter = std::make_unique<Meter>(bus);
        meter->loadSettings();
        meter->stopTimers();
        for (unsigned slot = 1; slot <= 3; ++slot) cardReady(slot);
    }
};

// ---- The events ---------------------------------------------------------------

// A value in [low, high), every one as likely at any size of the sequence
// (RapidCheck's ranges lean to their low end while the size is small).
template <typename T>
T pick(T low, T high) {
    return *rc::gen::resize(rc::kNominalSize, rc::gen::inRange(low, high));
}

struct Model {};   // the reference lives beside the system (World): events never wait on it
using Event = rc::state::Command<Model, World>;

const char* const kSources[] = {"SCPI", "JSON", "panel", "model"};

struct UserSet : Event {
    unsigned slot = pick(0u, 4u);
    int knob = slot == 0 ? pick(0, kMeterKnobCount) : pick(0, kChannelKnobCount);
    int value = pick(knobOf().low, knobOf().high + 1);
    int source = pick(0, 4);

    const Knob& knobOf() const { return slot == 0 ? kMeterKnobs[knob] : kChannelKnobs[knob]; }
    void run(const Model&, World& w) const override {
        w.userSet(slot, knobOf().key, value, source);
        w.meter->stopTimers();
        w.check();
    }
    void show(std::ostream& os) const override {
        os << kSources[source] << " sets " << (slot == 0 ? std::string("bp") : World::file(slot)) << " "
           << knobOf().key << " " << value;
    }
};

struct CardLost : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        w.meter->channel(slot).markNoCard();
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " lost"; }
};

// The card started afresh: it runs its own defaults and says so.
struct CardRestarted : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        chtest::TestChannel& ch = w.meter->channel(slot);
        ch.markNoCard();
        ch.onModeReply(0, 0, 610.0f);
        ch.onRangeReply(3);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " restarted"; }
};

// What a card reports it does (autorange's choice, a mode of its own).
struct CardReports : Event {
    unsigned slot = pick(1u, 4u);
    int mode = pick(0, 2);
    int range = pick(0, 4);
    void run(const Model&, World& w) const override {
        chtest::TestChannel& ch = w.meter->channel(slot);
        ch.onModeReply(mode, 0, 610.0f);
        ch.onRangeReply(range);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " reports mode " << mode << " range " << range; }
};

struct CardReady : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        w.cardReady(slot);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " ready"; }
};

struct GreetingAnswered : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        w.meter->channel(slot).onHelloReply();
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " answers a greeting"; }
};

struct SaveTick : Event {
    void run(const Model&, World& w) const override {
        w.meter->saveDirtyFiles(SettingsSave::kChanged);
        w.ref.diskKnown = true;
        w.checkDiskHoldsTheRecords();
        w.check();
    }
    void show(std::ostream& os) const override { os << "save tick"; }
};

struct SaveProfile : Event {
    unsigned n = pick(1u, 4u);
    bool fails = pick(0, 4) == 0;
    void run(const Model&, World& w) const override {
        w.how("profile.how", fails ? "fail" : "");
        const bool saved = w.meter->saveProfile(n);
        w.meter->stopTimers();
        w.how("profile.how", "");
        RC_ASSERT(saved == !fails);
        w.ref.diskKnown = true;   // the flush wrote every record
        w.checkDiskHoldsTheRecords();
        if (saved) w.ref.profiles[n] = w.ref.records;
        w.check();
    }
    void show(std::ostream& os) const override { os << "*SAV " << n << (fails ? " (script fails)" : ""); }
};

struct Restore : Event {
    unsigned n = pick(0u, 4u);
    int kind = pick(0, 3);   // 0 the script's own outcome, 1 fails, 2 fails on a full disk
    void run(const Model&, World& w) const override {
        w.how("restore.how", kind == 0 ? "" : "fail");
        bool ok;
        if (kind == 2) {
            testsupport::FailingWrites full(testsupport::FailingWrites::FileSizeLimit);
            ok = w.restore(n);
        } else {
            ok = w.restore(n);
        }
        w.how("restore.how", "");
        const bool succeeds = kind == 0 && w.restoreSucceeds(n);
        RC_ASSERT(ok == succeeds);
        if (succeeds) w.restored(n);
        if (kind == 2) w.ref.diskKnown = false;   // the script's garbage until the next save
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "*RCL " << n << (kind == 1 ? " (script fails)" : kind == 2 ? " (script fails, disk full)" : "");
    }
};

struct Reset : Event {
    void run(const Model&, World& w) const override {
        RC_ASSERT(w.meter->restoreDefaults());
        w.meter->stopTimers();
        w.restored(0);
        w.check();
    }
    void show(std::ostream& os) const override { os << "*RST"; }
};

// A restore whose script takes its time: users' changes and a card's return
// come meanwhile; then the script succeeds, fails, or the program stops.
struct SlowRestore : Event {
    unsigned n = pick(0u, 4u);
    int outcome = pick(0, 3);   // 0 the script's own, 1 fails, 2 the stop comes first
    std::vector<UserSet> meanwhile = *rc::gen::container<std::vector<UserSet>>(
        pick(0, 4), rc::gen::exec([] { return UserSet(); }));
    unsigned cardBack = pick(0u, 4u);   // 0: none

    void run(const Model&, World& w) const override {
        w.how("restore.how", outcome == 1 ? "slow fail" : "slow");
        bool ok = true;
        std::thread restoring([&] { ok = w.meter->restoreProfile(n); });
        const bool started = testsupport::waitUntil(
            [] { return std::ifstream(World::path("restore.started")).good(); }, std::chrono::seconds(30));
        if (!started) {
            w.how("restore.go", "go");
            restoring.join();
            RC_FAIL("the restore script did not start");
        }
        for (const UserSet& change : meanwhile) w.userSet(change.slot, change.knobOf().key, change.value, change.source);
        if (cardBack != 0) w.cardReady(cardBack);
        if (outcome == 2) {
            w.stop();
            w.how("restore.go", "go");   // a script the stop did not end would go on now
            restoring.join();
            RC_ASSERT(!ok);
        } else {
            w.how("restore.go", "go");
            restoring.join();
            const bool succeeds = outcome == 0 && w.restoreSucceeds(n);
            RC_ASSERT(ok == succeeds);
            if (succeeds) w.restored(n);
        }
        for (const char* f : {"restore.how", "restore.started", "restore.go"}) w.how(f, "");
        if (outcome == 2) w.restart();
        w.meter->stopTimers();
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "slow *RCL " << n << " while {";
        for (const UserSet& change : meanwhile) {
            change.show(os);
            os << "; ";
        }
        if (cardBack) os << "card " << cardBack << " ready; ";
        os << "} then " << (outcome == 0 ? "its end" : outcome == 1 ? "it fails" : "the stop, and a restart");
    }
};

struct ReadAgain : Event {   // the diagnostic option 7
    unsigned slot = pick(1u, 4u);
    void checkPreconditions(const Model&) const override {}
    void run(const Model&, World& w) const override {
        if (!w.ref.diskKnown) {
            w.check();
            return;
        }
        std::string text;
        const bool present = platform::readWholeFile(World::path(World::file(slot)), text);
        w.meter->channel(slot).reloadSettings();
        w.meter->stopTimers();
        Record now = present ? trackedIn(text, kChannelDefaults) : kChannelDefaults;
        for (const auto& [key, value] : kChannelDefaults)
            if (!now.count(key)) now[key] = value;
        Record& record = w.ref.records[World::file(slot)];
        for (const auto& [key, value] : now) {
            if (!isUnit(key)) record[key] = value;
            else if (slot == 1) w.ref.set("ch1", key, value);   // the first channel's file gives the units
        }
        w.check();
    }
    void show(std::ostream& os) const override { os << "option 7 on channel " << slot; }
};

// "Initialize Chnl Procs": the links go, the loaded processors start in DC on
// range 1 (the program's own commands), and the cards are synced again: those
// of the slots picked at once, the others at a later card-ready (or a card
// lost first).
struct LoadChannelProcessors : Event {
    unsigned syncedNow = pick(0u, 8u);   // a bit per slot
    void run(const Model&, World& w) const override {
        for (unsigned slot = 1; slot <= 3; ++slot) w.meter->channel(slot).markNoCard();
        w.meter->startLoadedProcessors();
        w.check();
        for (unsigned slot = 1; slot <= 3; ++slot)
            if (syncedNow & (1u << (slot - 1))) w.cardReady(slot);
        w.check();
    }
    void show(std::ostream& os) const override { os << "Initialize Chnl Procs"; }
};

struct StopAndRestart : Event {
    void run(const Model&, World& w) const override {
        w.stop();
        w.restart();
        w.check();
    }
    void show(std::ostream& os) const override { os << "stop, restart"; }
};

RC_GTEST_PROP(SettingsInterleavings, RecordsFilesAndUnitsHoldWhateverTheOrder, ()) {
    World world;
    world.check();
    rc::state::check(Model{}, world,
                     rc::state::gen::execOneOfWithArgs<UserSet, UserSet, UserSet, CardLost, CardRestarted, CardReports,
                                                       CardReady, GreetingAnswered, SaveTick, SaveProfile, Restore,
                                                       Reset, SlowRestore, ReadAgain, LoadChannelProcessors,
                                                       StopAndRestart>());
}

}  // namespace
