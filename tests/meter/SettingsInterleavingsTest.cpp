// The settings records under random interleavings.  RapidCheck makes seeded
// random sequences of what happens to an instrument's settings: users'
// changes from every source (also one client's line of range, autorange,
// mode and filter requests on one channel, back to back before the card has
// reported them; the waveform view's trigger channel chosen), cards lost,
// restarted, reporting (their modes, their own ranges, or the ranges they
// were sent, in order) and ready, probes settling, the waveform view entered
// and left, greetings answered, save ticks, profiles saved and restored
// (succeeding, failing, on a full disk, on a disk that fills while the
// script runs, slow with changes and card returns meanwhile, cut short by a
// stop), *RST, the diagnostic option 7, a load of the channel processors,
// the stop, a kill and a restart (also on a full disk), a kill at a step of
// a save or a restore (the disk as it was then, started on), and rounds
// where two or three threads act at once: users' changes from two sources
// (also both on one channel's range, autorange, mode and filter), with a
// card's return, a save tick or a restore (and a change made while the
// restore applies the records); the classifier's limits set, and records
// the program makes itself applied over other limits and modes; records
// applied (a restore, *RST, option 7, a load of the channel processors, a
// card's return) while the cards answer as cards do (during the application
// where it runs on a client's thread), with classifiers on and a user's
// mode or filter request at once after it; a client's change (a limit, a
// pair of limits on one line, a mode, filter, range, unit or other setting),
// made on a thread of its own as the servers run a command, while a record
// is applied (a restore's script, a restore's or *RST's records, option 7,
// a card's sync, also after a load of the channel processors, or under way
// as the sync begins) with the cards reporting their modes meanwhile, or
// cut short by the stop while the change waits (and a restart), and a
// restore or option 7 a client asks for while another client's limit is
// being made.  They run against the meter and
// channel models (test card links that record every frame, the real
// settings files, profile scripts in the sandbox), and after each event a
// reference model far simpler than the code says what must hold:
//
//   1. In force: every record holds, for every key, what the user last set
//      (an acknowledged change), unless a later change or a successful
//      restore replaced it; a restore that failed changed nothing.  Of
//      changes made at once, the record holds one that no other surely
//      followed (a change begun after another ended follows it; one made
//      while a restore applies the records follows the restore).  The
//      models hold their records' values (the card-owned mode and range
//      aside: the model shows what the card reports).
//   2. The instrument's units are one value: every channel's record and
//      every channel's unit in force are the same.
//   3. A card brought to the record: after each card-ready, the last mode
//      frame the card got carries the record's mode and filter.
//   4. On disk: after a save tick and after the stop, every file holds its
//      record and no restore journal is left; at any moment every file the
//      program wrote is whole (every line of its layout, in order) and
//      holds no value nobody set.
//   5. Every stop ends within its bound (4 s).
//   6. After a kill: what the last save, stop or profile operation wrote
//      (a restore that could not write the files back: the files as they
//      were before it) is in force again; killed at any step of a save or
//      a restore, a start finds each file whole, the records either all as
//      before or all as after a restore (each file as before or after a
//      save), no journal or script copy left, and a profile of one version.
//   7. A card on the record's range: a card synced since it last went (lost,
//      restarted, loaded again), that reported no range of its own since,
//      with autorange off in the record, got the record's range last (when
//      the probe allows it); once it has reported every range it got, the
//      model's range is the record's too.  Autorange switched off keeps the
//      range last sent to the card and not reported yet, else the one it
//      reported.  (Autorange switched off while a restore applies the
//      records leaves the card on a range the record may not hold: that
//      card is held to it again from its next sync.)  With autorange on, a
//      card's sync sends it the model's range in force first, unless a
//      range asked of it since it last went is on its way.
//   8. The trigger channel: the one in force is the record's after each
//      event (and so the file's after a save tick or the stop, and in force
//      again after a restart or a kill after a save).  In the waveform view,
//      at each card's report of its mode, each change of a channel's status
//      (a card lost, a probe settling), the view's entry, and once a restore
//      (*RST too) or option 7 has applied its records, a trigger channel
//      that is neither a ready AC channel nor one the user measures AC on
//      gives way to the first ready AC channel that the user measures AC on
//      too, as the user's choice (noted also where the move comes as a probe
//      settles, under the program's own settings of that probe); otherwise,
//      and with no such channel, it stays.  (A card lost, or a restore,
//      among changes at once may move it on modes those changes made or
//      not: there the record and what is in force agree.)  The judgment
//      once a restore, *RST or option 7 has applied every record: the
//      record's channel stands unless its channel's record turns it DC,
//      then the first ready AC channel whose record keeps it AC takes it;
//      the cards' reports of their modes while the records are applied
//      move nothing.
//   9. A mode or filter request keeps the record's other half: asked of a
//      card that was last sent the record's mode and filter and reports
//      them, the request's frame carries the record's mode and filter,
//      however soon after a record's application (or another mode the
//      program sent for itself) it comes.
//  10. The classifier's limits in force are the record's.  A card's report
//      of AC makes negative limits 0 (a change of the record).  An
//      application of the record (a restore, option 7, a card's sync) puts
//      its pair in force whole, also limits beyond 1.1 x the full scale of
//      the range in force; negative ones become 0 when the channel is in AC
//      once the record is applied; a card's report of its mode during the
//      application changes nothing more.  A user's limit is refused beyond
//      1.1 x the full scale of the range in force or across the other; a
//      negative one asked of a channel in AC is taken as 0.
//  11. A running classifier stays on through what the program does for
//      itself (a record's application, a card's return, the channel
//      processors loaded again); a user's mode or filter request switches
//      it off.
//  12. The error queue the stop saves holds the report of a restore the
//      stop cut short.
//  13. Changes take turns.  A client's change that comes while a record is
//      applied waits until the record has been applied (it is seen waiting
//      for its turn) and is made on the record's values: a limit across the
//      record's other limit is dropped, a limit set to the value in force
//      is the user's.  One under way as a card's sync begins (the sync, on
//      the card's reader, waits for no change) is noted meanwhile and
//      applied again at the sync's end, on the record's pair.  A restore or
//      option 7 a client asks for while another client's change is under
//      way waits for it, then replaces it (or drops it, not written yet).
//      In force, the record and the file then agree.  A change still
//      waiting when the stop begins gives up, never made: the files the stop
//      writes hold the records (a restore's whole once its script has ended,
//      none changed by one cut in its script), in force after a restart.
//
// A failure prints the seed and the shortest sequence RapidCheck found;
// RC_PARAMS="seed=N" replays it (docs/testing.md).  The test command runs a
// short run with a fixed seed (tests/meter/CMakeLists.txt).
#include "MeterOfTestChannels.h"

#include "channel/ChannelTestSupport.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "status/ScpiErrorQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
const Knob kMeterKnobs[] = {{"gpibaddress:", 1, 30}, {"lcdlevel:", 1, 8},       {"angleunits:", 0, 1},
                             {"timebase:", 0, 5},     {"triggerchannel:", 1, 3}};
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
                                 {"fluxunits:", "0"},  {"tempunits:", "1"},  {"timeunits:", "0"},
                                 {"clupperthresh:", "0"}, {"cllowerthresh:", "0"}};
const Record kMeterDefaults = {{"gpibaddress:", "1"}, {"lcdlevel:", "5"},        {"angleunits:", "0"},
                               {"timebase:", "5"},    {"triggerchannel:", "2"}};

// The user's files at the start of every sequence: every channel on a fixed
// range, channel 2 in AC, units that are not the defaults, the waveform view
// triggering on channel 3 (in DC).
const std::map<std::string, std::string> kUserFiles = {
    {"bp", "gpibaddress: 6\nlcdlevel: 4\nangleunits: 1\ntimebase: 2\ntriggerchannel: 3\n"},
    {"ch1", "mode: 0\nrange: 2\nautorange: 0\nfreqrange: 0\ncdacmode: 1\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
    {"ch2", "mode: 1\nrange: 1\nautorange: 0\nfreqrange: 1\nholdactive: 1\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
    {"ch3", "mode: 0\nrange: 3\nautorange: 0\nfreqrange: 2\nzeromode: 2\nfluxunits: 2\ntempunits: 0\ntimeunits: 1\n"},
};

// Profile scripts of the test's own, steered by a file beside the settings:
// "fail" (the script leaves garbage and fails), "slow" (it moves the
// profile's meter file in, says "started" and waits for "go"), both, or
// nothing.
// While a folder "kills" is there, each script takes the disk after each of
// its steps (snap), as the program's own steps are taken (KillDuring).
#define SNAP_FUNCTION \
    "snap() { [ -d kills ] || return 0; snap_n=$(ls kills | wc -l)\n" \
    "  while ! mkdir kills/$snap_n 2>/dev/null; do snap_n=$((snap_n+1)); done\n" \
    "  for snap_f in bp ch1 ch2 ch3 bp.restore ch1.restore ch2.restore ch3.restore; do\n" \
    "    [ -f $snap_f ] && cp $snap_f kills/$snap_n/; done\n" \
    "  for snap_d in restore.journal restore.journal.new restore.journal.done profiles; do\n" \
    "    [ -d $snap_d ] && cp -r $snap_d kills/$snap_n/; done\n" \
    "  return 0; }\n"
const char* const kRestoreScript =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")/../../var/lib/tarvel\" || exit 9\n"
    SNAP_FUNCTION
    "how=$(cat restore.how 2>/dev/null)\n"
    "p=profiles/$1; [ -d $p ] || p=profiles/.$1.old\n"   // a save killed between its renames
    "case \"$how\" in *slow*)\n"
    "  [ -f $p/bp ] && cp $p/bp bp.restore && mv bp.restore bp\n"
    "  touch restore.started; while [ ! -e restore.go ]; do sleep 0.002; done;;\n"
    "esac\n"
    "case \"$how\" in *fail*) printf 'range: 0\\n' > ch1; snap; printf 'garbage' > ch2; snap; rm -f ch3; snap; exit 1;; esac\n"
    "if [ ! -d $p ]; then [ \"$1\" = 0 ] || exit 1; rm -f bp ch1 ch2 ch3; snap; exit 0; fi\n"
    "for f in bp ch1 ch2 ch3; do\n"
    "  if [ -f $p/$f ]; then cp $p/$f $f.restore && snap && mv $f.restore $f || exit 1; else rm -f $f; fi\n"
    "  snap\n"
    "done\n";
const char* const kSaveScript =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")/../../var/lib/tarvel\" || exit 9\n"
    SNAP_FUNCTION
    "case \"$(cat profile.how 2>/dev/null)\" in *fail*) exit 1;; esac\n"
    "rm -rf profiles/.$1.new; mkdir -p profiles/.$1.new || exit 1\n"
    "for f in bp ch1 ch2 ch3; do [ -f $f ] && { cp $f profiles/.$1.new/$f || exit 1; snap; }; done\n"
    "[ -d profiles/$1 ] && mv profiles/$1 profiles/.$1.old && snap\n"
    "mv profiles/.$1.new profiles/$1; snap; rm -rf profiles/.$1.old; snap\n";
#undef SNAP_FUNCTION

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

using Records = std::map<std::string, Record>;   // by file

// The channels' units set to those of one record (channel 1's as a start
// found it).
Records withUnitsOf(Records whole, const Record& units) {
    for (const char* ch : {"ch1", "ch2", "ch3"})
        for (const auto& [key, value] : units)
            if (isUnit(key)) whole[ch][key] = value;
    return whole;
}
// The first channel's units are the instrument's: what a start, a restore or
// option 7 makes of files whose units differ.
Records aligned(const Records& whole) { return withUnitsOf(whole, whole.at("ch1")); }

struct Reference {
    Records records;                              // what must be in force
    Records saved;                                // what a start after a kill must find
    std::map<unsigned, Records> profiles;         // saved, by number
    std::map<std::string, std::set<std::string>> everSet;           // by key: every value anybody set
    bool diskKnown = true;   // false from a write back that failed until the next save
    bool waveformView = false;   // the program's meter is in the waveform view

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
    void replaceAll(const Records& whole) { records = aligned(whole); }
    Records defaults() const {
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
        ref.saved = ref.records;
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

    // What a change must have put in the records: file ("bp", "ch1"-"ch3";
    // a unit under "ch1", for every channel), key and value.  Optional: a
    // note the change makes only in a state another thread may change at
    // the same moment.
    struct Noted {
        std::string file, key, value;
        bool optional = false;
    };

    // A user's change from a source: the setter called; what it noted
    // (nothing when the setter refused it).  together: other threads act at
    // the same moment (the panel's toggle, which depends on the state it
    // finds, is then the model's own call).
    std::vector<Noted> perform(unsigned slot, const std::string& key, int value, int source, bool together = false) {
        Meter& m = *meter;
        const std::string text = std::to_string(value);
        if (slot == 0) {
            if (key == "gpibaddress:") m.setGpibAddress(value);
            else if (key == "lcdlevel:") m.setLcdLevel(value);
            else if (key == "angleunits:") m.setAngleUnits(value);
            else if (key == "timebase:") m.setTimebase(value);
            else m.setTriggerChannel(value);   // as the menu sets it
            return {{"bp", key, text}};
        }
        chtest::TestChannel& ch = m.channel(slot);
        std::vector<Noted> noted{{isUnit(key) ? "ch1" : file(slot), key, text}};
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
            if (!ch.setRange(value)) return {};
            noted.push_back({file(slot), "autorange:", "0"});
        } else if (key == "autorange:") {
            // Off, the range the card is on or going to stays (the range
            // last asked of it and not reported yet, else the reported one):
            // the record's from then on.  At once with another thread that
            // switches autorange on, the setter may find it on where this
            // thread found it off: the range then kept may be noted too.
            // At once, the ranges other threads ask and a card's return
            // (which forgets what was asked) make it one of those, or the
            // reported one.
            if (!together) seeFrames(slot);
            const bool found = ch.isAutorange();
            const std::vector<int> kept = keptRanges(slot, together);
            if (value == 0 && (found || together))
                for (int r : kept) noted.push_back({file(slot), "range:", std::to_string(r), together});
            ch.setAutorange(value != 0);
        } else if (key == "cdacmode:") {
            ch.setCdacMode(value);
        } else if (key == "holdactive:") {
            if (source == 2 && !together && ch.isHoldActive() != (value != 0)) ch.toggleHoldActive();   // the panel's key
            else ch.setHoldActive(value != 0);
        } else if (key == "zeromode:") {
            ch.setZeroMode(value);
        } else {
            ch.setWaveformScale(value);
        }
        return noted;
    }

    // The same, made alone: the reference takes it.  False when refused.
    // 9. A mode or filter asked of a card that was last sent the record's
    // mode and filter and reports them goes with the record's other half.
    bool userSet(unsigned slot, const std::string& key, int value, int source) {
        const bool settled = settledBefore(slot, key);
        const std::vector<Noted> noted = perform(slot, key, value, source);
        taken(slot, key, value, noted, settled);
        return !noted.empty();
    }
    // The two halves of userSet about a setter called elsewhere (perform on
    // a client's thread): before it, whether the card is on its record's
    // mode (a mode or filter request), watching its frames from then on;
    // after it, the reference takes what it noted (9. checked where the card
    // was settled).
    bool settledBefore(unsigned slot, const std::string& key) {
        const bool settled = slot != 0 && (key == "mode:" || key == "freqrange:") && cardOnTheRecordsMode(slot);
        if (settled) watchModeFrames(slot);
        return settled;
    }
    void taken(unsigned slot, const std::string& key, int value, const std::vector<Noted>& noted, bool settled) {
        for (const Noted& n : noted) ref.set(n.file, n.key, n.value);
        if (settled && !cardHasTheRecordsMode(slot)) {
            const Record& r = ref.records.at(file(slot));
            RC_FAIL("channel " + std::to_string(slot) + " asked " + key + " " + std::to_string(value) +
                    " of a card on its record's mode: the card was sent mode " + std::to_string(cards[slot].sentMode) +
                    " filter " + std::to_string(cards[slot].sentFilter) + ", the record holds mode " + r.at("mode:") +
                    " filter " + r.at("freqrange:"));
        }
    }
    // The card was last sent the record's mode and filter, and reports them.
    bool cardOnTheRecordsMode(unsigned slot) {
        seeFrames(slot);
        const Record& r = ref.records.at(file(slot));
        const chtest::TestChannel& ch = meter->channel(slot);
        const int mode = std::stoi(r.at("mode:")), filter = std::stoi(r.at("freqrange:"));
        return cards[slot].sentMode == mode && cards[slot].sentFilter == filter && ch.getMode() == mode &&
               ch.getFreqRange() == filter;
    }
    int recordedFilter(unsigned slot) const { return std::stoi(ref.records.at(file(slot)).at("freqrange:")); }

    void cardReady(unsigned slot) {
        const Sync sync = syncBegins(slot);
        meter->channel(slot).onCardReady();
        synced(sync);
    }
    // A card's sync in two halves, around the card-ready that its link's
    // reader handles: what is known before it, then what must hold after it.
    struct Sync {
        unsigned slot;
        bool rangeOnItsWay;   // a range asked of the card, not reported yet
        int inForce;          // the range in force before it
    };
    Sync syncBegins(unsigned slot) {
        chtest::TestChannel& ch = meter->channel(slot);
        watchModeFrames(slot);
        const Sync sync{slot, !cards[slot].unreported.empty(), ch.getRange()};
        ch.setLinkOpening();
        return sync;
    }
    void synced(const Sync& sync) {
        const unsigned slot = sync.slot;
        chtest::TestChannel& ch = meter->channel(slot);
        meter->stopTimers();
        cards[slot].following = true;
        // 3. The card is brought to the record: its last mode frame.
        RC_ASSERT(cardHasTheRecordsMode(slot));
        // 7. Under autorange, with no range asked of it on its way, the
        // first range the card gets is the one in force.
        seeFrames(slot);
        if (ref.records.at(file(slot)).at("autorange:") == "1" && !sync.rangeOnItsWay && ch.rangeFits(sync.inForce)) {
            RC_ASSERT(!cards[slot].unreported.empty());
            RC_ASSERT(cards[slot].unreported.front() == sync.inForce);
        }
        limitsApplied(slot, "card " + std::to_string(slot) + "'s sync");
    }

    // ---- The waveform view's trigger channel.  At each card's report of its
    // mode, each change of a channel's status, the view's entry and the end
    // of a restore's or option 7's application, in the view, a trigger
    // channel that is neither a ready AC channel (its card reports AC) nor
    // one the user measures AC on (its record) gives way to the first ready
    // AC channel that the user measures AC on too, as the user's choice;
    // with none, it stays.
    bool readyAc(unsigned slot) {
        const chtest::TestChannel& ch = meter->channel(slot);
        return ch.getChannelStatus() == kChannelProbeReady && ch.getMode() == 1;
    }
    void triggerChannelChecked() {
        if (!ref.waveformView) return;
        const auto usersAc = [&](unsigned slot) { return ref.records.at(file(slot)).at("mode:") == "1"; };
        const unsigned trigger = static_cast<unsigned>(std::stoi(ref.records.at("bp").at("triggerchannel:")));
        if (readyAc(trigger) || usersAc(trigger)) return;
        for (unsigned slot = 1; slot <= 3; ++slot) {
            if (readyAc(slot) && usersAc(slot)) {
                ref.set("bp", "triggerchannel:", std::to_string(slot));
                return;
            }
        }
    }
    void cardLost(unsigned slot) {
        cardWent(slot);
        meter->channel(slot).markNoCard();
        triggerChannelChecked();
    }
    void cardReportsMode(unsigned slot, int mode, int filter = 0) {
        meter->channel(slot).onModeReply(mode, filter, 610.0f);
        if (mode == 1) limitsInAc(slot);
        triggerChannelChecked();
    }
    // The card reports the last mode frame it got, as a card carries it out.
    void cardAnswers(unsigned slot) {
        seeFrames(slot);
        if (cards[slot].sentMode >= 0) cardReportsMode(slot, cards[slot].sentMode, cards[slot].sentFilter);
    }
    void probeSettles(unsigned slot) {
        meter->channel(slot).settleProbe();
        triggerChannelChecked();
    }
    // Entering the view brings every channel to one filter, a user's change
    // (MeterModel::commonFreqRange of the ready channels' filters).
    void enterWaveformView() {
        bool ready[3];
        int freqRange[3];
        for (unsigned slot = 1; slot <= 3; ++slot) {
            ready[slot - 1] = meter->channel(slot).getChannelStatus() == kChannelProbeReady;
            freqRange[slot - 1] = meter->channel(slot).getFreqRange();
        }
        const std::string common = std::to_string(MeterModel::commonFreqRange(ready, freqRange));
        meter->enterWaveformMode();
        for (unsigned slot = 1; slot <= 3; ++slot) ref.set(file(slot), "freqrange:", common);
        ref.waveformView = true;
        triggerChannelChecked();
    }
    // 8. Once a restore, a reset or option 7 has applied every record, in
    // the view: the record's trigger channel stands unless its channel's
    // record turns it DC; then the first ready AC channel whose record keeps
    // it AC takes it, as the user's choice (none: it stays).  The cards'
    // reports of their modes while the records are applied move nothing.
    // (The trigger channel's card, still ready AC in force for not having
    // reported its record's DC yet, may keep it until that report.)
    void triggerJudged(const std::string& after) {
        if (!ref.waveformView) return;
        const auto recordAc = [&](unsigned slot) { return ref.records.at(file(slot)).at("mode:") == "1"; };
        const unsigned trigger = static_cast<unsigned>(std::stoi(ref.records.at("bp").at("triggerchannel:")));
        std::set<unsigned> allowed{trigger};
        if (!recordAc(trigger)) {
            if (!readyAc(trigger)) allowed.clear();
            unsigned first = 0;
            for (unsigned slot = 1; slot <= 3 && first == 0; ++slot)
                if (readyAc(slot) && recordAc(slot)) first = slot;
            allowed.insert(first != 0 ? first : trigger);
        }
        const unsigned actual = static_cast<unsigned>(meter->getTriggerChannel());
        if (!allowed.count(actual)) {
            std::string expected;
            for (unsigned a : allowed) expected += " " + std::to_string(a);
            RC_FAIL("after " + after + " in the waveform view the trigger channel is " + std::to_string(actual) +
                    ", not one of" + expected + " (the record's was " + std::to_string(trigger) + ")");
        }
        ref.set("bp", "triggerchannel:", std::to_string(actual));
    }

    // ---- The classifier's limits (10.): a pair in each channel's record,
    // in force as recorded.  A card's report of AC makes negative limits 0,
    // a change of the record.  An application of the record (a restore,
    // option 7, a card's sync) puts the record's pair in force whole (also
    // limits beyond 1.1 x the full scale of the range in force); when the
    // channel is in AC once the record is applied, negative ones become 0
    // there too, as the card's report of AC would make them.  The card's
    // report while the record is applied changes nothing more.  (Where the
    // mode in force is not the record's, its card not having reported the
    // record's yet, the pair is either.)
    void limitsInAc(unsigned slot) {
        for (const char* key : {"cllowerthresh:", "clupperthresh:"})
            if (std::stof(ref.records.at(file(slot)).at(key)) < 0.0f) ref.set(file(slot), key, "0");
    }
    // cutShort: the stop cut the application short, anywhere: the record
    // holds its pair whole, or (a record in AC) its negative limits at 0
    // where the application got that far; what is in force is no record's.
    void limitsApplied(unsigned slot, const std::string& after, bool cutShort = false) {
        Record& r = ref.records.at(file(slot));
        const auto zeroed = [](const std::string& v) { return std::stof(v) < 0.0f ? std::string("0") : v; };
        const std::pair<std::string, std::string> whole{r.at("cllowerthresh:"), r.at("clupperthresh:")};
        const bool inForceAc = meter->channel(slot).getMode() == 1, recordAc = r.at("mode:") == "1";
        std::set<std::pair<std::string, std::string>> allowed;
        if (cutShort || !inForceAc || !recordAc) allowed.insert(whole);
        if (recordAc || (!cutShort && inForceAc)) allowed.insert({zeroed(whole.first), zeroed(whole.second)});
        const SettingsFile& f = meter->channel(slot).getSettingsFile();
        const ClassifierController& cl = meter->channel(slot).getClassifierController();
        const std::pair<std::string, std::string> actual{f.value("cllowerthresh:"), f.value("clupperthresh:")};
        if (!allowed.count(actual) || (!cutShort && (std::stof(actual.first) != cl.getLowerThreshold() ||
                                                     std::stof(actual.second) != cl.getUpperThreshold()))) {
            std::ostringstream out;
            out << "after " << after << " channel " << slot << "'s limits are " << cl.getLowerThreshold() << ".."
                << cl.getUpperThreshold() << " in force, " << actual.first << ".." << actual.second
                << " in the record, not the record's " << whole.first << ".." << whole.second << " (mode "
                << meter->channel(slot).getMode() << " in force, " << r.at("mode:") << " in the record)";
            RC_FAIL(out.str());
        }
        r["cllowerthresh:"] = actual.first;
        r["clupperthresh:"] = actual.second;
    }
    // What follows every record's application of a restore, a reset or
    // option 7 (cutShort: by the stop, which judges no trigger channel).
    void recordsApplied(const std::vector<unsigned>& slots, const std::string& after, bool cutShort = false) {
        for (unsigned slot : slots) limitsApplied(slot, after, cutShort);
        if (!cutShort) triggerJudged(after);
    }
    // A user's limits, as SCPI sets them, one after the other: each is
    // refused beyond 1.1 x the full scale of the range in force or across
    // the other limit in force.
    void setLimits(unsigned slot, int lower, int upper, bool upperFirst) {
        const auto set = [&](bool upperKey, int v) {
            setLimit(slot, upperKey, v);
            limitTaken(slot, upperKey, v);
        };
        if (upperFirst) {
            set(true, upper);
            set(false, lower);
        } else {
            set(false, lower);
            set(true, upper);
        }
    }
    // One limit, as SCPI sets it (the setter alone: any thread).
    void setLimit(unsigned slot, bool upperKey, int v) {
        ClassifierController& cl = meter->channel(slot).getClassifierController();
        if (upperKey) cl.setUpperThreshold(static_cast<float>(v));
        else cl.setLowerThreshold(static_cast<float>(v));
    }
    // The reference takes a limit set on the record as it stands: refused
    // beyond 1.1 x the full scale of the range in force or across the other
    // limit; a negative one on a channel in AC (in force and in the record)
    // is taken as 0.  against: a
    // pair in force when the setter ran, across whose other limit it was
    // refused too.
    bool limitTaken(unsigned slot, bool upperKey, int v, const std::pair<float, float>* against = nullptr) {
        const float fullScale = meter->channel(slot).getRangeSpec()->getFullScale();
        const float other = std::stof(ref.records.at(file(slot)).at(upperKey ? "cllowerthresh:" : "clupperthresh:"));
        const bool ac = meter->channel(slot).getMode() == 1 && ref.records.at(file(slot)).at("mode:") == "1";
        const int asked = v < 0 && ac ? 0 : v;
        const float gauss = static_cast<float>(asked);
        const auto within = [&](float o) { return upperKey ? gauss >= o : gauss <= o; };
        const bool taken = std::fabs(static_cast<float>(v)) <= 1.1f * fullScale && within(other) &&
                           (against == nullptr || within(upperKey ? against->first : against->second));
        if (taken) ref.set(file(slot), upperKey ? "clupperthresh:" : "cllowerthresh:", std::to_string(asked));
        return taken;
    }
    // The same, in the order in which both can be taken.
    void setLimits(unsigned slot, int lower, int upper) {
        setLimits(slot, lower, upper, lower > std::stof(ref.records.at(file(slot)).at("clupperthresh:")));
    }

    // ---- The classifier switched on (a user's :CALC:CLAS ON) on the
    // channels of the mask's bits; 11. it stays on through what the program
    // does for itself: a record's application, a card's return, the channel
    // processors loaded again.
    void classifiersOn(unsigned mask) {
        for (unsigned slot = 1; slot <= 3; ++slot)
            if (mask & (1u << (slot - 1))) meter->channel(slot).getClassifierController().setMode(kClassifierOn);
    }
    void classifiersStillOn(unsigned mask, const std::string& after) {
        for (unsigned slot = 1; slot <= 3; ++slot)
            if ((mask & (1u << (slot - 1))) && meter->channel(slot).getClassifierController().getMode() != kClassifierOn)
                RC_FAIL(after + " switched channel " + std::to_string(slot) + "'s classifier off");
    }

    // ---- The cards as the frames tell them: what each was sent, and the
    // ranges it has not reported yet (a card reports its range commands in
    // the order they came).
    struct Card {
        std::deque<int> unreported;   // since it last went (lost, restarted, loaded again)
        int range = -1;               // of the last range frame it got
        std::string modeFrame;        // the last mode frame since watchModeFrames
        int sentMode = -1, sentFilter = -1;   // of the last mode frame it got
        unsigned modeFrames = 0;              // mode frames it got
        // Synced since it last went, and no range reported of its own since.
        bool following = false;
    };
    Card cards[4];

    // The frames the slot's card got since the last look.
    void seeFrames(unsigned slot) {
        Card& card = cards[slot];
        for (const std::string& f : meter->frames(slot)) {
            if (f.compare(0, 4, frameId(slot, kModeCommand)) == 0 && f.size() >= 8) {
                card.modeFrame = f;
                card.sentMode = std::stoi(f.substr(4, 2), nullptr, 16);
                card.sentFilter = std::stoi(f.substr(6, 2), nullptr, 16);
                ++card.modeFrames;
            }
            if (f.compare(0, 4, frameId(slot, kRangeCommand)) == 0 && f.size() >= 6) {
                card.range = std::stoi(f.substr(4, 2), nullptr, 16);
                card.unreported.push_back(card.range);
            }
        }
    }
    void watchModeFrames(unsigned slot) {
        seeFrames(slot);
        cards[slot].modeFrame.clear();
    }
    // The card reports range r: the ranges it got up to the first r are
    // carried out.  Another it was never sent is a range of its own.
    void cardReportsRange(unsigned slot, int r) {
        seeFrames(slot);
        meter->channel(slot).onRangeReply(r);
        Card& card = cards[slot];
        const auto answered = std::find(card.unreported.begin(), card.unreported.end(), r);
        if (answered != card.unreported.end()) card.unreported.erase(card.unreported.begin(), answered + 1);
        else if (r != card.range) card.following = false;
    }
    // The card reports the first n ranges it got and has not reported, in
    // order (n 0: every one).
    void cardReportsSome(unsigned slot, int n) {
        seeFrames(slot);
        for (int i = 0; (n == 0 || i < n) && !cards[slot].unreported.empty(); ++i)
            cardReportsRange(slot, cards[slot].unreported.front());
    }
    // The card went: what it was sent before is not on its way (a range
    // frame sent now is the program's own, not a request kept).
    void cardWent(unsigned slot) {
        seeFrames(slot);
        cards[slot].unreported.clear();
        cards[slot].following = false;
    }
    // The ranges autorange switched off may keep: the last the card has not
    // reported, else the one it reported.  At once with other threads, any
    // of those of now.
    std::vector<int> keptRanges(unsigned slot, bool together) {
        const Card& card = cards[slot];
        const int reported = meter->channel(slot).getRange();
        if (!together) return {card.unreported.empty() ? reported : card.unreported.back()};
        std::vector<int> kept = askedAtOnce[slot];
        kept.push_back(reported);
        if (!card.unreported.empty()) kept.push_back(card.unreported.back());
        return kept;
    }
    // The ranges the changes of a round at once ask of each channel: one
    // may be on its way to the card when autorange is switched off, also
    // when a restore followed it (a record with autorange on sends no
    // range).
    std::vector<int> askedAtOnce[4];

    bool restore(unsigned n) {
        const bool ok = meter->restoreProfile(n);
        meter->stopTimers();
        return ok;
    }

    // What a restore whose script ran and succeeded puts in force (the
    // trigger channel is judged on them once the disk is known,
    // recordsApplied).
    void restored(unsigned n) { ref.replaceAll(profile(n)); }
    Records profile(unsigned n) const {
        return n == 0 && !ref.profiles.count(0) ? ref.defaults() : ref.profiles.at(n);
    }
    bool restoreSucceeds(unsigned n) const { return n == 0 || ref.profiles.count(n); }

    void how(const char* file, const std::string& text) {
        if (text.empty()) std::remove(path(file).c_str());
        else writeFile(path(file), text);
    }

    // *SAV n (the script fails when told to).
    void saveProfile(unsigned n, bool fails) {
        how("profile.how", fails ? "fail" : "");
        const bool saved = meter->saveProfile(n);
        meter->stopTimers();
        how("profile.how", "");
        RC_ASSERT(saved == !fails);
        ref.diskKnown = true;   // the flush wrote every record
        ref.saved = ref.records;
        checkDiskHoldsTheRecords();
        if (saved) ref.profiles[n] = ref.records;
    }

    // ---- Cards that answer while the records are applied.  A restore and
    // option 7 apply the records on the client's thread, a pause after each
    // key, while each card's report of the mode and filter it got comes on
    // its link's reader.  Armed for some channels, each of their cards
    // reports the last mode frame it got, on a thread of its own, at the
    // first setting its channel's application announces after that frame
    // (the zero mode, the waveform scale, the trigger level: the keys after
    // the filter's, before the limits are taken), and the application waits
    // for the report.
    class CardsAnswer {
    public:
        CardsAnswer(World& world, const std::vector<unsigned>& slots)
            : w(world), applier(std::this_thread::get_id()) {
            for (unsigned slot : slots) {
                w.seeFrames(slot);
                armed[slot] = true;
                armedAt[slot] = w.cards[slot].modeFrames;
                chtest::TestChannel& ch = w.meter->channel(slot);
                connections.push_back(ch.signalZeroModeChanged().connect([this, slot](int, int) { answer(slot); }));
                connections.push_back(ch.signalWaveformScaleChanged().connect([this, slot](int, int) { answer(slot); }));
                connections.push_back(
                    ch.signalTriggerLevelChanged().connect([this, slot](int, bool, float) { answer(slot); }));
            }
        }
        CardsAnswer(const CardsAnswer&) = delete;
        CardsAnswer& operator=(const CardsAnswer&) = delete;
        ~CardsAnswer() { finish(); }
        // The reports ended: "" when each returned while its application
        // waited for it.
        std::string finish() {
            for (std::thread& t : reporters) t.join();
            reporters.clear();
            for (sigc::connection& c : connections) c.disconnect();
            connections.clear();
            return failure;
        }

    private:
        void answer(unsigned slot) {
            if (std::this_thread::get_id() != applier || !armed[slot] || answered[slot]) return;
            w.seeFrames(slot);
            const Card& card = w.cards[slot];
            if (card.modeFrames == armedAt[slot]) return;   // no mode frame yet
            answered[slot] = true;
            const int mode = card.sentMode, filter = card.sentFilter;
            reporters.emplace_back([this, slot, mode, filter] {
                w.meter->channel(slot).onModeReply(mode, filter, 610.0f);
                std::lock_guard<std::mutex> lock(m);
                returned[slot] = true;
                returnedChanged.notify_all();
            });
            std::unique_lock<std::mutex> lock(m);
            if (!returnedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return returned[slot]; }))
                failure += "card " + std::to_string(slot) +
                           "'s report of its mode did not return while its channel's record was applied; ";
        }

        World& w;
        const std::thread::id applier;
        bool armed[4] = {}, answered[4] = {};
        unsigned armedAt[4] = {};
        std::vector<sigc::connection> connections;
        std::vector<std::thread> reporters;
        std::mutex m;
        std::condition_variable returnedChanged;
        bool returned[4] = {};
        std::string failure;
    };

    // A restore (reset: *RST) with every card answering while its record is
    // applied.  True when it succeeded.
    bool restoreAnswered(unsigned n, bool reset) {
        bool ok;
        std::string failure;
        {
            CardsAnswer answering(*this, {1, 2, 3});
            ok = reset ? meter->restoreDefaults() : meter->restoreProfile(n);
            meter->stopTimers();
            failure = answering.finish();
        }
        if (!failure.empty()) RC_FAIL(failure);
        return restoreEnded(n, reset, ok);
    }
    // What must hold once a restore (reset: *RST) that answered ok has
    // applied its records (cutShort: the stop cut the application short).
    // True when it succeeded.
    bool restoreEnded(unsigned n, bool reset, bool ok, bool cutShort = false) {
        const bool succeeds = restoreSucceeds(n);
        RC_ASSERT(ok == succeeds);
        if (succeeds) restored(n);
        ref.saved = ref.records;   // the profile's files, or the records written back
        if (succeeds) recordsApplied({1, 2, 3}, reset ? std::string("*RST") : "*RCL " + std::to_string(n), cutShort);
        return succeeds;
    }

    // Option 7 on a channel (known files only: after a save): its record
    // becomes its file as it is, and is applied; answering: its card answers
    // meanwhile.
    void readAgain(unsigned slot, bool answering) {
        if (!ref.diskKnown) return;
        const FileNow before = fileNow(slot);
        std::string failure;
        {
            std::unique_ptr<CardsAnswer> cardAnswers;
            if (answering) cardAnswers = std::make_unique<CardsAnswer>(*this, std::vector<unsigned>{slot});
            meter->reloadChannelSettings(meter->channel(slot));   // as SCPI does
            meter->stopTimers();
            if (cardAnswers) failure = cardAnswers->finish();
        }
        if (!failure.empty()) RC_FAIL(failure);
        readAgainEnded(slot, before);
    }
    // The channel's file as option 7 will read it.
    struct FileNow {
        bool present;
        std::string text;
    };
    FileNow fileNow(unsigned slot) const {
        FileNow f;
        f.present = platform::readWholeFile(path(file(slot)), f.text);
        return f;
    }
    // What must hold once option 7 has read that file and applied it
    // (cutShort: the stop cut the application short).
    void readAgainEnded(unsigned slot, const FileNow& before, bool cutShort = false) {
        Record now = before.present ? trackedIn(before.text, kChannelDefaults) : kChannelDefaults;
        for (const auto& [key, value] : kChannelDefaults)
            if (!now.count(key)) now[key] = value;
        Record& record = ref.records[file(slot)];
        for (const auto& [key, value] : now) {
            if (!isUnit(key)) record[key] = value;
            else if (slot == 1) ref.set("ch1", key, value);   // the first channel's file gives the units
        }
        recordsApplied({slot}, "option 7 on channel " + std::to_string(slot), cutShort);
    }
    // The channel's file edited by hand to text (known on disk from then on).
    void editFile(unsigned slot, const std::string& text) {
        writeFile(path(file(slot)), text);
        Record now = trackedIn(text, kChannelDefaults);
        for (const auto& [key, value] : kChannelDefaults)
            if (!now.count(key)) now[key] = value;
        ref.saved[file(slot)] = now;
    }

    // The stop: within its bound, every file then holds its record.
    void stop() {
        const auto start = std::chrono::steady_clock::now();
        // (Whether the counters' file was written is not this test's; the
        // error queue's is read after a stop that cut a restore short, 12.)
        meter->saveDirtyFiles(SettingsSave::kLast);
        const auto took = std::chrono::steady_clock::now() - start;
        RC_ASSERT(took < kStopBound);
        ref.diskKnown = true;
        ref.saved = ref.records;
        checkDiskHoldsTheRecords();
    }

    // A new program on the files as they are: it reads them, and its cards
    // report ready one after the other.
    void restart() {
        meter->stopTimers();
        meter.reset();
        start();
    }

    // A kill: nothing more is written; a new program starts on the files as
    // they are (fullDisk: on a disk where nothing can be written, which is
    // then freed and saved to).  What the last save wrote is in force again.
    void kill(bool fullDisk) {
        meter->stopTimers();
        meter.reset();
        ref.records = aligned(ref.saved);
        if (fullDisk) {
            {
                testsupport::FailingWrites full(testsupport::FailingWrites::FileSizeLimit);
                start();
            }
            check();
            meter->saveDirtyFiles(SettingsSave::kChanged);
            ref.diskKnown = true;
            ref.saved = ref.records;
            checkDiskHoldsTheRecords();
        } else {
            start();
            ref.diskKnown = true;
            ref.saved = ref.records;
        }
    }

    // ---- A kill at a step of an operation: the disk taken after each change
    // the program makes (the file-change hook) and after each step of a
    // profile script (its snap), into kills/N; one of them then started on.

    static std::string dataDir() { return platform::dataFile(""); }
    static void takeDisk() {
        namespace fs = std::filesystem;
        static std::mutex one;
        std::lock_guard<std::mutex> lock(one);
        const std::string kills = path("kills");
        std::error_code e;
        if (!fs::is_directory(kills, e)) return;
        std::string at;
        for (int n = static_cast<int>(std::distance(fs::directory_iterator(kills, e), fs::directory_iterator()));; ++n) {
            at = kills + "/" + std::to_string(n);
            if (::mkdir(at.c_str(), 0755) == 0) break;
        }
        copyDisk(dataDir(), at);
    }
    // The settings files, the script's copies, the journal and the profiles.
    static void copyDisk(const std::string& from, const std::string& to) {
        namespace fs = std::filesystem;
        std::error_code e;
        for (const char* f : {"bp", "ch1", "ch2", "ch3", "bp.restore", "ch1.restore", "ch2.restore", "ch3.restore"})
            if (fs::is_regular_file(from + "/" + f, e)) fs::copy_file(from + "/" + f, to + "/" + f, e);
        for (const char* d : {"restore.journal", "restore.journal.new", "restore.journal.done", "profiles"})
            if (fs::is_directory(from + "/" + d, e)) fs::copy(from + "/" + d, to + "/" + d, fs::copy_options::recursive, e);
    }
    static void clearDisk(const std::string& at) {
        namespace fs = std::filesystem;
        std::error_code e;
        for (const char* f : {"bp", "ch1", "ch2", "ch3", "bp.restore", "ch1.restore", "ch2.restore", "ch3.restore",
                              "restore.journal", "restore.journal.new", "restore.journal.done", "profiles"})
            fs::remove_all(at + "/" + f, e);
    }
    void startTakingDisks() {
        platform::makeDirs(path("kills"));
        platform::setFileChangeHook(&World::takeDisk);
    }
    // The disks taken, in order.
    std::vector<std::string> stopTakingDisks() {
        platform::setFileChangeHook(nullptr);
        namespace fs = std::filesystem;
        std::error_code e;
        std::vector<std::string> taken;
        for (int n = 0; fs::is_directory(path("kills/" + std::to_string(n)), e); ++n)
            taken.push_back(path("kills/" + std::to_string(n)));
        return taken;
    }

    // A program killed with the disk as it was at the step taken: started
    // on it, it finds each file whole, every record as before or as after
    // (all of them alike when together), no journal nor script copy, no
    // copies of an unfinished profile save, and profile n (when given) of
    // one version, before's or after's.  The live disk is put back.
    void startOnKilledDisk(const std::string& disk, const Records& before, const Records& after, bool together,
                           unsigned profileNumber, const Records* profileBefore, const Records* profileAfter) {
        namespace fs = std::filesystem;
        const std::string keep = path("kills/live");
        platform::makeDirs(keep);
        copyDisk(dataDir(), keep);
        clearDisk(dataDir());
        copyDisk(disk, dataDir());
        {
            Meter killed(bus);
            killed.loadSettings();
            killed.stopTimers();
            std::error_code e;
            for (const char* left : {"restore.journal", "restore.journal.new", "restore.journal.done", "bp.restore",
                                     "ch1.restore", "ch2.restore", "ch3.restore"})
                RC_ASSERT(!fs::exists(path(left), e));
            Records found;
            for (const char* name : kFiles) {
                SettingsFile& f = name == std::string("bp") ? killed.getSettingsFile()
                                                             : killed.channel(name[2] - '0').getSettingsFile();
                for (const auto& [key, value] : before.at(name)) found[name][key] = f.value(key.c_str());
                std::string text;
                if (platform::readWholeFile(path(name), text)) {
                    std::istringstream in(text);
                    std::vector<std::string> keys;
                    std::string key, value;
                    while (in >> key >> value) keys.push_back(key);
                    RC_ASSERT(keys == (name == std::string("bp") ? kMeterLayout : kChannelLayout));
                }
            }
            const Records b = aligned(before), a = aligned(after);
            if (together) {
                RC_ASSERT(found == b || found == a);
            } else {
                // Each file as before or after the save; the units are the
                // instrument's, taken from channel 1's file whichever it is.
                const Records fb = withUnitsOf(before, found.at("ch1")), fa = withUnitsOf(after, found.at("ch1"));
                for (const char* name : kFiles) RC_ASSERT(found.at(name) == fb.at(name) || found.at(name) == fa.at(name));
                RC_ASSERT(found.at("ch1") == b.at("ch1") || found.at("ch1") == a.at("ch1"));
            }
            if (profileNumber != 0) {
                const std::string n = std::to_string(profileNumber);
                RC_ASSERT(!fs::exists(path("profiles/." + n + ".new"), e));
                std::string folder = path("profiles/" + n);
                if (!fs::is_directory(folder, e)) folder = path("profiles/." + n + ".old");
                if (fs::is_directory(folder, e)) {
                    Records inProfile;
                    for (const char* name : kFiles) {
                        const Record& like = before.at(name);
                        inProfile[name] = trackedIn(readFile(folder + "/" + name), like);
                        for (const auto& [key, value] : name == std::string("bp") ? kMeterDefaults : kChannelDefaults)
                            if (!inProfile[name].count(key)) inProfile[name][key] = value;
                    }
                    RC_ASSERT((profileBefore && inProfile == *profileBefore) || (profileAfter && inProfile == *profileAfter));
                } else {
                    RC_ASSERT(profileBefore == nullptr);
                }
            }
        }
        clearDisk(dataDir());
        copyDisk(keep, dataDir());
        fs::remove_all(path("kills"));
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
        // 8. The trigger channel in force is the record's.
        RC_ASSERT(m.getTriggerChannel() == std::stoi(bp.at("triggerchannel:")));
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
            // 10. The limits in force are the record's.
            const ClassifierController& cl = ch.getClassifierController();
            if (cl.getLowerThreshold() != std::stof(r.at("cllowerthresh:")) ||
                cl.getUpperThreshold() != std::stof(r.at("clupperthresh:"))) {
                std::ostringstream out;
                out << "channel " << slot << "'s limits in force are " << cl.getLowerThreshold() << ".."
                    << cl.getUpperThreshold() << ", the record's " << r.at("cllowerthresh:") << ".."
                    << r.at("clupperthresh:");
                RC_FAIL(out.str());
            }
            // 7. The card on the record's range.
            seeFrames(slot);
            const Card& card = cards[slot];
            const int recorded = std::stoi(r.at("range:"));
            if (card.following && r.at("autorange:") == "0" && ch.rangeFits(recorded)) {
                RC_ASSERT(card.range == recorded);
                if (card.unreported.empty()) RC_ASSERT(ch.getRange() == recorded);
            }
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
        RC_ASSERT(!testsupport::exists(path("restore.journal")));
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

    // The last mode frame the card got since watchModeFrames carries the
    // record's mode and filter.
    bool cardHasTheRecordsMode(unsigned slot) {
        seeFrames(slot);
        const Record& r = ref.records.at(file(slot));
        char expected[16];
        std::snprintf(expected, sizeof expected, "%s%02X%02X", frameId(slot, kModeCommand).c_str(),
                      std::stoi(r.at("mode:")), std::stoi(r.at("freqrange:")));
        return cards[slot].modeFrame == expected;
    }

private:
    testsupport::TempSandbox sandbox;
    std::string bus;

    void script(const char* name, const char* body) {
        const std::string at = sandbox.file(std::string("/usr/sbin/") + name);
        writeFile(at, body);
        chmod(at.c_str(), 0755);
    }
    static constexpr unsigned kModeCommand = 0x00;
    static constexpr unsigned kRangeCommand = 0x01;
    static std::string frameId(unsigned slot, unsigned command) {
        char id[8];
        std::snprintf(id, sizeof id, "%03X#", 0x140 + 0x20 * slot + command);
        return id;
    }
    void start() {
        for (Card& card : cards) card = Card{};
        ref.waveformView = false;
        meter = std::make_unique<Meter>(bus);
        meter->loadSettings();
        meter->stopTimers();
        for (unsigned slot = 1; slot <= 3; ++slot) cardReady(slot);
    }
};

// The process's error queue is one for the whole run, on the data folder of
// the sandbox it was first used in: a sandbox of its own, made before any
// sequence's (and left for the next test program's sweep), so that what a
// stop saves of it can be read in every sequence.
const std::string& errorQueueFile() {
    static const testsupport::TempSandbox* const home = new testsupport::TempSandbox(false);
    static const std::string file = ScpiErrorQueue::instance()->getPath();
    if (file.rfind(home->path() + "/", 0) != 0) RC_FAIL("the error queue's file " + file + " is not in its own sandbox");
    return file;
}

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

// The knobs of a channel's range and mode (kChannelKnobs), the range and
// autorange twice as likely.
const int kRangeFamily[] = {2, 2, 3, 3, 0, 1};
constexpr int kRangeFamilyCount = sizeof kRangeFamily / sizeof kRangeFamily[0];

struct UserSet : Event {
    UserSet() = default;
    // A request of the channel's range, autorange, mode or filter.
    explicit UserSet(unsigned channelSlot) : slot(channelSlot), knob(kRangeFamily[pick(0, kRangeFamilyCount)]) {}
    // A request of one knob (kChannelKnobs, kMeterKnobs for slot 0).
    UserSet(unsigned at, int knobIndex) : slot(at), knob(knobIndex) {}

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
        w.cardLost(slot);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " lost"; }
};

// The card started afresh: it runs its own defaults and says so.
struct CardRestarted : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        w.cardLost(slot);
        w.cardReportsMode(slot, 0);
        w.cardReportsRange(slot, 3);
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
        w.cardReportsMode(slot, mode);
        w.cardReportsRange(slot, range);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " reports mode " << mode << " range " << range; }
};

// The card reports the first ranges it was sent and has not reported yet,
// in order, as a card carries them out (0: every one).
struct CardAnswers : Event {
    unsigned slot = pick(1u, 4u);
    int count = pick(0, 4);
    void run(const Model&, World& w) const override {
        w.cardReportsSome(slot, count);
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "card " << slot << " reports " << (count == 0 ? std::string("every range") : std::to_string(count))
           << " of the ranges it got";
    }
};

struct CardReady : Event {
    unsigned slot = pick(1u, 4u);
    void run(const Model&, World& w) const override {
        w.cardReady(slot);
        w.check();
    }
    void show(std::ostream& os) const override { os << "card " << slot << " ready"; }
};

// The card's probe settles (its data read): the channel is ready, under the
// program's own settings of that probe.  The card may report its mode first,
// as a card coming back does.
struct ProbeSettles : Event {
    unsigned slot = pick(1u, 4u);
    int mode = pick(-1, 2);   // -1: no report
    void run(const Model&, World& w) const override {
        if (mode >= 0) w.cardReportsMode(slot, mode);
        w.probeSettles(slot);
        w.check();
    }
    void show(std::ostream& os) const override {
        if (mode >= 0) os << "card " << slot << " reports mode " << mode << ", ";
        os << "probe " << slot << " ready";
    }
};

// The waveform view shown (the program's meter enters its mode) or left.
struct WaveformView : Event {
    bool enters = pick(0, 4) != 0;
    void run(const Model&, World& w) const override {
        if (enters) {
            w.enterWaveformView();
        } else {
            w.meter->leaveWaveformMode();
            w.ref.waveformView = false;
        }
        w.check();
    }
    void show(std::ostream& os) const override { os << (enters ? "waveform view" : "measurement view"); }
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
        w.ref.saved = w.ref.records;
        w.checkDiskHoldsTheRecords();
        w.check();
    }
    void show(std::ostream& os) const override { os << "save tick"; }
};

struct SaveProfile : Event {
    unsigned n = pick(1u, 4u);
    bool fails = pick(0, 4) == 0;
    void run(const Model&, World& w) const override {
        w.saveProfile(n, fails);
        w.check();
    }
    void show(std::ostream& os) const override { os << "*SAV " << n << (fails ? " (script fails)" : ""); }
};

struct Restore : Event {
    unsigned n = pick(0u, 4u);
    // 0 the script's own outcome, 1 fails, 2 refused on a full disk, 3 fails
    // on a disk that fills while it runs (the write back fails)
    int kind = pick(0, 4);
    void run(const Model&, World& w) const override {
        w.how("restore.how", kind == 0 ? "" : kind == 3 ? "slow fail" : "fail");
        bool ok;
        if (kind == 2) {
            testsupport::FailingWrites full(testsupport::FailingWrites::FileSizeLimit);
            ok = w.restore(n);
        } else if (kind == 3) {
            std::unique_ptr<testsupport::FailingWrites> full;
            std::thread restoring([&] { ok = w.meter->restoreProfile(n); });
            const bool started = testsupport::waitUntil([] { return testsupport::exists(World::path("restore.started")); },
                                                        std::chrono::seconds(30));
            if (started) full = std::make_unique<testsupport::FailingWrites>(testsupport::FailingWrites::FileSizeLimit);
            w.how("restore.go", "go");
            restoring.join();
            full.reset();
            w.meter->stopTimers();
            for (const char* f : {"restore.started", "restore.go"}) w.how(f, "");
            RC_ASSERT(started);
        } else {
            ok = w.restore(n);
        }
        w.how("restore.how", "");
        const bool succeeds = kind == 0 && w.restoreSucceeds(n);
        RC_ASSERT(ok == succeeds);
        if (succeeds) w.restored(n);
        // Refused on a full disk, the files are as they were; written back
        // whole, they hold the records; not written back, the journal keeps
        // the files as they were, for a start.
        if (kind != 2) w.ref.saved = w.ref.records;
        if (kind == 3) {
            w.ref.diskKnown = false;   // the script's garbage until the next save
            RC_ASSERT(testsupport::exists(World::path("restore.journal")));
        }
        if (succeeds) w.recordsApplied({1, 2, 3}, "*RCL " + std::to_string(n));
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "*RCL " << n
           << (kind == 1 ? " (script fails)" : kind == 2 ? " (disk full)" : kind == 3 ? " (script fails, disk fills)" : "");
    }
};

struct Reset : Event {
    void run(const Model&, World& w) const override {
        RC_ASSERT(w.meter->restoreDefaults());
        w.meter->stopTimers();
        w.restored(0);
        w.ref.saved = w.ref.records;
        w.recordsApplied({1, 2, 3}, "*RST");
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
        if (outcome == 2) ScpiErrorQueue::instance()->clear();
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
            // 12. The error queue the stop saved holds the report of the
            // restore it cut short.
            const std::string saved = readFile(errorQueueFile());
            w.how("restore.go", "go");   // a script the stop did not end would go on now
            restoring.join();
            RC_ASSERT(!ok);
            const std::string report =
                (n == 0 ? std::string("factory settings") : "profile " + std::to_string(n)) +
                " not restored: the program is stopping";
            if (saved.find(report) == std::string::npos)
                RC_FAIL("the error queue the stop saved lacks \"" + report + "\": it holds \"" + saved + "\"");
        } else {
            w.how("restore.go", "go");
            restoring.join();
            const bool succeeds = outcome == 0 && w.restoreSucceeds(n);
            RC_ASSERT(ok == succeeds);
            if (succeeds) w.restored(n);
            w.ref.saved = w.ref.records;   // the profile's files, or the records written back
            if (succeeds) w.recordsApplied({1, 2, 3}, "a slow *RCL " + std::to_string(n));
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
        w.readAgain(slot, false);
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
    unsigned classifierOn = pick(0u, 8u);   // a bit per slot: switched on before
    void run(const Model&, World& w) const override {
        w.classifiersOn(classifierOn);
        for (unsigned slot = 1; slot <= 3; ++slot) w.cardLost(slot);
        w.meter->startLoadedProcessors();
        for (unsigned slot = 1; slot <= 3; ++slot) w.cardWent(slot);   // range 1: the program's own
        w.classifiersStillOn(classifierOn, "Initialize Chnl Procs");
        w.check();
        for (unsigned slot = 1; slot <= 3; ++slot)
            if (syncedNow & (1u << (slot - 1))) w.cardReady(slot);
        w.classifiersStillOn(classifierOn, "the cards' syncs after Initialize Chnl Procs");
        w.check();
    }
    void show(std::ostream& os) const override {
        if (classifierOn) os << "classifiers on (mask " << classifierOn << "); ";
        os << "Initialize Chnl Procs";
    }
};

struct StopAndRestart : Event {
    void run(const Model&, World& w) const override {
        w.stop();
        w.restart();
        w.check();
    }
    void show(std::ostream& os) const override { os << "stop, restart"; }
};

// Two or three threads at once, let go together: two sources' changes, and
// a card's return, a save tick or a restore (with, maybe, a change made
// while the restore applies the records: it waits for the restore to apply
// channel slot's record, which waits for it).  Each change is timed by a
// clock all threads share; of the values of a key, the record may hold one
// that no other surely followed.  At rest, the invariants, and a save tick.
struct Together : Event {
    Together() = default;

    unsigned slot = pick(1u, 4u);    // the card that returns; the channel whose application a change waits for
    std::vector<UserSet> first = changes(false);
    std::vector<UserSet> second = changes(false);
    int third = std::min(pick(0, 6), 3);   // 0 nothing, 1 a card's return, 2 a save tick, 3 a restore
    unsigned n = pick(0, 2) == 0 ? 0u : pick(1u, 4u);   // the profile restored (0: the factory settings, always there)
    bool during = pick(0, 4) != 0;   // a change while the restore applies the records
    // Not the waveform scale of a channel: the restore waits for the change
    // inside that announcement, whose lock the change would wait for (it
    // could only follow the restore, after the wait's time-out).
    UserSet duringChange = *rc::gen::suchThat(rc::gen::exec([] { return UserSet(); }), [](const UserSet& c) {
        return c.slot == 0 || std::string(c.knobOf().key) != "waveformscale:";
    });

    struct Timed {
        World::Noted noted;
        long begin, end;
    };

    void run(const Model&, World& w) const override {
        std::atomic<long> clock{0};
        std::atomic<bool> go{false};
        std::vector<Timed> logs[3];
        const auto changes = [&](const std::vector<UserSet>& list, std::vector<Timed>& log) {
            while (!go.load()) std::this_thread::yield();
            for (const UserSet& c : list) {
                const long begin = ++clock;
                const std::vector<World::Noted> noted = w.perform(c.slot, c.knobOf().key, c.value, c.source, true);
                const long end = ++clock;
                for (const World::Noted& note : noted) log.push_back({note, begin, end});
            }
        };
        // The restore, and the change made while it applies the records.
        std::mutex gate;
        std::condition_variable gateChanged;
        bool opened = false, changed = false, restoreOver = false;
        long opening = 0, restoreBegin = 0, restoreEnd = 0;
        bool restoredOk = false;
        std::thread::id restorer;
        sigc::connection hook;
        if (third == 3 && during) {
            hook = w.meter->channel(slot).signalWaveformScaleChanged().connect([&](int, int) {
                if (std::this_thread::get_id() != restorer) return;
                std::unique_lock<std::mutex> lock(gate);
                if (opened) return;
                opened = true;
                opening = ++clock;
                gateChanged.notify_all();
                gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return changed; });
            });
        }
        w.watchModeFrames(slot);
        for (const auto* list : {&first, &second})
            for (const UserSet& c : *list)
                if (c.slot != 0 && std::string(c.knobOf().key) == "range:") w.askedAtOnce[c.slot].push_back(c.value);
        std::vector<std::thread> threads;
        threads.emplace_back(changes, std::cref(first), std::ref(logs[0]));
        threads.emplace_back(changes, std::cref(second), std::ref(logs[1]));
        if (third == 1) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                chtest::TestChannel& ch = w.meter->channel(slot);
                ch.markNoCard();
                ch.setLinkOpening();
                ch.onCardReady();
            });
        } else if (third == 2) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                w.meter->saveDirtyFiles(SettingsSave::kChanged);
            });
        } else if (third == 3) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                restoreBegin = ++clock;
                restoredOk = w.meter->restoreProfile(n);
                restoreEnd = ++clock;
                std::lock_guard<std::mutex> lock(gate);
                restoreOver = true;
                gateChanged.notify_all();
            });
            restorer = threads.back().get_id();
            if (during) {
                threads.emplace_back([&] {
                    while (!go.load()) std::this_thread::yield();
                    {
                        std::unique_lock<std::mutex> lock(gate);
                        gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return opened || restoreOver; });
                    }
                    const long begin = ++clock;
                    // Of the channel being applied (a meter setting: the meter's).
                    const unsigned at = duringChange.slot == 0 ? 0u : slot;
                    const std::vector<World::Noted> noted = w.perform(
                        at, duringChange.knobOf().key, duringChange.value, duringChange.source, true);
                    const long end = ++clock;
                    for (const World::Noted& note : noted) logs[2].push_back({note, begin, end});
                    std::lock_guard<std::mutex> lock(gate);
                    changed = true;
                    gateChanged.notify_all();
                });
            }
        }
        go = true;
        for (std::thread& t : threads) t.join();
        hook.disconnect();
        for (std::vector<int>& asked : w.askedAtOnce) asked.clear();
        w.meter->stopTimers();
        if (third == 1) {
            // The card went and was synced again among ranges asked: it
            // reports what it got, so that what it was asked is known again.
            w.cards[slot].following = true;
            w.cardReportsSome(slot, 0);
        }
        const bool restored = third == 3 && w.restoreSucceeds(n);
        if (third == 3) RC_ASSERT(restoredOk == restored);

        // 1. Each key's record holds a value no other surely followed.
        const Records profile = restored ? aligned(w.profile(n)) : Records{};
        const long replaced = opened ? opening : restoreEnd;   // the records replaced by then
        std::vector<Timed> all;
        for (const auto& log : logs) all.insert(all.end(), log.begin(), log.end());
        Records now = w.ref.records;
        bool modeTouched = false;
        for (auto& [name, record] : now) {
            SettingsFile& f = name == "bp" ? w.meter->getSettingsFile() : w.meter->channel(name[2] - '0').getSettingsFile();
            for (auto& [key, value] : record) {
                std::vector<Timed> candidates{{{name, key, value}, 0, 0}};
                for (const Timed& t : all) {
                    const std::string& in = isUnit(key) && name != "bp" ? std::string("ch1") : name;
                    if (t.noted.file == in && t.noted.key == key) candidates.push_back(t);
                }
                if (restored) candidates.push_back({{name, key, profile.at(name).at(key)}, restoreBegin, replaced});
                std::set<std::string> allowed;
                for (const Timed& c : candidates) {
                    bool followed = false;
                    for (const Timed& other : candidates)
                        if (!other.noted.optional && other.begin > c.end) followed = true;
                    if (!followed) allowed.insert(c.noted.value);
                }
                const std::string actual = f.value(key.c_str());
                // The card lost in the view, or the restore's end, may move
                // the trigger channel, on what the other threads' changes
                // had made of the channels' modes by then: any channel, as
                // the user's (8.).
                if (name == "bp" && key == "triggerchannel:" && (third == 1 || restored) && w.ref.waveformView) {
                    w.ref.everSet[key].insert(actual);
                    allowed.insert(actual);
                }
                // An application (the restore's, the card's return) makes a
                // negative limit 0 where the channel is in AC (10.).
                if ((restored || (third == 1 && name == World::file(slot))) &&
                    (key == "cllowerthresh:" || key == "clupperthresh:")) {
                    for (const std::string& v : std::set<std::string>(allowed))
                        if (std::stof(v) < 0.0f) allowed.insert("0");
                }
                if (!allowed.count(actual)) {
                    std::string values;
                    for (const std::string& v : allowed) values += " " + v;
                    RC_FAIL(name + " " + key + " holds " + actual + ", not one of" + values);
                }
                value = actual;
            }
        }
        for (const Timed& t : all) {
            w.ref.everSet[t.noted.key].insert(t.noted.value);
            if (t.noted.file == World::file(slot) && (t.noted.key == "mode:" || t.noted.key == "freqrange:"))
                modeTouched = true;
            // Autorange switched off while a restore applies the records is
            // switched off again at the application's end, as the program's
            // own: the range kept then is not noted, and the record keeps the
            // restored one.  The card is held to the record's range again
            // from its next sync.
            if (third == 3 && t.noted.key == "autorange:" && t.noted.value == "0" && t.noted.file != "bp")
                w.cards[t.noted.file[2] - '0'].following = false;
        }
        w.ref.records = now;
        w.check();
        // 3. A card's return among changes of other settings: the card has
        // the record's mode.
        if (third == 1 && !modeTouched) RC_ASSERT(w.cardHasTheRecordsMode(slot));
        // 4. At rest, a save writes every record.
        w.meter->saveDirtyFiles(SettingsSave::kChanged);
        w.ref.diskKnown = true;
        w.ref.saved = w.ref.records;
        w.checkDiskHoldsTheRecords();
    }
protected:
    // The two sources' changes all of the range, autorange, mode and filter
    // of channel slot, alone or with a save tick.
    struct OnRanges {};
    explicit Together(OnRanges) : first(changes(true)), second(changes(true)), third(2 * pick(0, 2)) {}
    std::vector<UserSet> changes(bool onRanges) const {
        const unsigned at = slot;
        return *rc::gen::container<std::vector<UserSet>>(
            pick(1, 4), rc::gen::exec([onRanges, at] { return onRanges ? UserSet(at) : UserSet(); }));
    }

public:
    void show(std::ostream& os) const override {
        os << "at once {";
        for (const auto* list : {&first, &second}) {
            for (const UserSet& change : *list) {
                change.show(os);
                os << "; ";
            }
            os << "| ";
        }
        if (third == 1) os << "card " << slot << " ready";
        if (third == 2) os << "save tick";
        if (third == 3) {
            os << "*RCL " << n;
            if (during) {
                os << " while, as it applies channel " << slot << ", ";
                UserSet shown = duringChange;
                if (shown.slot != 0) shown.slot = slot;
                shown.show(os);
            }
        }
        os << "}";
    }
};

// Two clients at once on one channel's range, autorange, mode and filter,
// with the card's reports not yet in, alone or with a save tick.  (The
// record applied among such changes, at a card's return or a restore, is
// Together's.)
struct TogetherOnRanges : Together {
    TogetherOnRanges() : Together(OnRanges{}) {}
};

// One client's line of requests on one channel's range, autorange, mode and
// filter, back to back, with the card's reports not yet in: after some of
// them the card reports the oldest range it has not reported.
struct RangeLine : Event {
    struct Step {
        UserSet request;
        bool cardReports;
    };
    unsigned slot = pick(1u, 4u);
    std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(
        pick(2, 7), rc::gen::exec([at = slot] { return Step{UserSet(at), pick(0, 4) == 0}; }));

    void run(const Model&, World& w) const override {
        for (const Step& step : steps) {
            w.userSet(slot, step.request.knobOf().key, step.request.value, step.request.source);
            if (step.cardReports) w.cardReportsSome(slot, 1);
        }
        w.meter->stopTimers();
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "a line {";
        for (const Step& step : steps) {
            step.request.show(os);
            os << (step.cardReports ? ", card " + std::to_string(slot) + " reports a range; " : "; ");
        }
        os << "}";
    }
};

// A kill: the program ends at once, without its stop's saves.
struct KillAndRestart : Event {
    bool fullDisk = pick(0, 3) == 0;   // and starts again on a full disk
    void run(const Model&, World& w) const override {
        w.kill(fullDisk);
        w.check();
    }
    void show(std::ostream& os) const override { os << "kill, restart" << (fullDisk ? " on a full disk" : ""); }
};

// A kill at one step of a save tick, a profile save or a restore (the
// disk as it was after that step, started on).  A change is made first, so
// that there is something to write.
struct KillDuring : Event {
    int what = pick(0, 4);        // 0 a save tick, 1 *SAV, 2 *RCL (its script's own outcome), 3 *RCL that fails
    unsigned n = pick(0u, 4u);
    unsigned step = pick(0u, 1000u);
    UserSet change;

    void run(const Model&, World& w) const override {
        const unsigned profile = what == 1 ? 1 + n % 3 : n;
        w.userSet(change.slot, change.knobOf().key, change.value, change.source);
        if (what >= 2) {
            // A restore's files are either all as before or all as after it:
            // before, the change is on disk too (the hold writes it first).
            w.meter->saveDirtyFiles(SettingsSave::kChanged);
            w.ref.saved = w.ref.records;
        }
        const Records before = w.ref.saved;
        const bool hadProfile = w.ref.profiles.count(profile) != 0;
        const Records profileBefore = hadProfile ? w.ref.profiles.at(profile) : Records{};
        w.startTakingDisks();
        bool ok = true;
        if (what == 0) {
            // (The process-wide files, the error queue's and the counters',
            // are not this test's.)
            ok = w.meter->saveSettingsFile(SettingsSave::kChanged);
            for (unsigned slot = 1; slot <= 3; ++slot)
                ok = w.meter->channel(slot).saveSettingsFile(SettingsSave::kChanged) && ok;
        } else if (what == 1) {
            ok = w.meter->saveProfile(profile);
        } else {
            w.how("restore.how", what == 3 ? "fail" : "");
            ok = w.meter->restoreProfile(profile);
            w.how("restore.how", "");
        }
        w.meter->stopTimers();
        const std::vector<std::string> disks = w.stopTakingDisks();
        if (what == 2 && w.restoreSucceeds(profile)) {
            RC_ASSERT(ok);
            w.restored(profile);
        } else if (what >= 2) {
            RC_ASSERT(!ok);
        } else {
            RC_ASSERT(ok);
        }
        w.ref.diskKnown = true;
        w.ref.saved = w.ref.records;
        if (what == 1) w.ref.profiles[profile] = w.ref.records;
        if (what == 2 && w.restoreSucceeds(profile)) w.recordsApplied({1, 2, 3}, "*RCL " + std::to_string(profile));
        if (!disks.empty()) {
            const Records& after = w.ref.saved;
            const bool together = what >= 2;   // a restore: every file or none
            if (what == 1)
                w.startOnKilledDisk(disks[step % disks.size()], before, after, false, profile,
                                    hadProfile ? &profileBefore : nullptr, &w.ref.profiles.at(profile));
            else
                w.startOnKilledDisk(disks[step % disks.size()], before, after, together, 0, nullptr, nullptr);
        }
        std::error_code e;
        std::filesystem::remove_all(World::path("kills"), e);
        w.check();
    }
    void show(std::ostream& os) const override {
        change.show(os);
        os << ", then a kill at step " << step << " of "
           << (what == 0 ? std::string("a save tick")
                         : what == 1 ? "*SAV " + std::to_string(1 + n % 3)
                                     : "*RCL " + std::to_string(n) + (what == 3 ? " (script fails)" : ""));
    }
};

// ---- The classifier's limits and the records applied as the cards answer

const int kLimitValues[] = {-10, -5, 0, 2, 5, 20, 100, 200, 1000};   // gauss
constexpr int kLimitValueCount = sizeof kLimitValues / sizeof kLimitValues[0];
struct LimitPair {
    int lower, upper;
};
// A record's limits (limits beyond 1.1 x the full scale of range 0 twice as
// likely), and the ones in force when it is applied (negative ones as
// likely as others).
const LimitPair kSavedLimits[] = {{2, 20}, {100, 200}, {100, 200}, {-5, 20}, {0, 10}, {-10, -5}};
constexpr int kSavedLimitsCount = sizeof kSavedLimits / sizeof kSavedLimits[0];
const LimitPair kLimitsNow[] = {{-10, -5}, {-5, 20}, {2, 20}, {0, 10}};
constexpr int kLimitsNowCount = sizeof kLimitsNow / sizeof kLimitsNow[0];

// A client's limits (SCPI sets them one after the other).
struct SetLimits : Event {
    unsigned slot = pick(1u, 4u);
    int lower = kLimitValues[pick(0, kLimitValueCount)];
    int upper = kLimitValues[pick(0, kLimitValueCount)];
    bool upperFirst = pick(0, 2) == 0;
    void run(const Model&, World& w) const override {
        w.setLimits(slot, lower, upper, upperFirst);
        w.check();
    }
    void show(std::ostream& os) const override {
        os << "SCPI sets ch" << slot << " limits " << lower << ".." << upper << (upperFirst ? " (upper first)" : "");
    }
};

// A channel's record made the way the program makes one, then applied over
// another state of the channel, its card answering while the record is
// applied (10.): the card asked for its widest range and for mode savedMode
// (both reported), the limits `saved` set, maybe then a narrower fixed range
// asked and reported (a range change never checks the limits: the record
// may hold limits beyond its own range's 1.1 x full scale), *SAV n; then the
// card in nowMode (reported), the limits `now` set; then *RCL n, or option 7
// on the channel's file edited to the profile's.
struct LimitsRecord : Event {
    unsigned slot = pick(1u, 4u);
    unsigned n = pick(1u, 4u);
    int savedMode = std::min(pick(0, 3), 1);   // AC twice as likely
    LimitPair saved = kSavedLimits[pick(0, kSavedLimitsCount)];
    bool narrower = pick(0, 3) != 0;
    int nowMode = pick(0, 3) == 0 ? 1 : 0;   // DC twice as likely
    LimitPair now = kLimitsNow[pick(0, kLimitsNowCount)];
    bool optionSeven = pick(0, 3) == 0;

    void run(const Model&, World& w) const override {
        w.userSet(slot, "range:", 3, 0);
        w.cardReportsSome(slot, 0);
        w.userSet(slot, "mode:", savedMode, 0);
        w.cardReportsMode(slot, savedMode, w.recordedFilter(slot));
        w.setLimits(slot, saved.lower, saved.upper);
        if (narrower) {
            w.userSet(slot, "range:", 0, 0);
            w.cardReportsSome(slot, 0);
        }
        w.saveProfile(n, false);
        w.userSet(slot, "mode:", nowMode, 0);
        w.cardReportsMode(slot, nowMode, w.recordedFilter(slot));
        w.setLimits(slot, now.lower, now.upper);
        w.meter->stopTimers();
        w.check();
        if (optionSeven) {
            w.editFile(slot, readFile(World::path("profiles/" + std::to_string(n) + "/" + World::file(slot))));
            w.readAgain(slot, true);
        } else {
            w.restoreAnswered(n, false);
        }
        w.check();
    }
    void show(std::ostream& os) const override {
        const auto mode = [](int m) { return m == 1 ? "AC" : "DC"; };
        os << "ch" << slot << " in " << mode(savedMode) << ", limits " << saved.lower << ".." << saved.upper
           << (narrower ? ", range 0" : "") << ", *SAV " << n << ", then " << mode(nowMode) << ", limits " << now.lower
           << ".." << now.upper << ", then "
           << (optionSeven ? "option 7 on the file edited to the profile's" : "*RCL " + std::to_string(n))
           << ", the card answering";
    }
};

// A record applied while the cards answer as cards do (8.-11.): *RCL n or
// *RST (each card reports the mode and filter it got while the records are
// still being applied, as its report comes on its link's reader meanwhile),
// option 7 on the channel (the same), "Initialize Chnl Procs" with every
// card synced again, or the channel's card lost and back (each card reports
// what it got after its sync).  Before it, maybe: probes settled with their
// cards reporting AC or DC, the waveform view entered, a user's mode request
// on the channel, classifiers switched on; after it, at once (well within
// the 2 s a request is trusted over the card's report), maybe the user's
// filter or mode request on the channel.
struct Applied : Event {
    int kind = pick(0, 7);   // 0, 1 *RCL n; 2, 3 *RST; 4 option 7; 5 Initialize Chnl Procs; 6 the card lost and back
    unsigned n = pick(0u, 4u);
    unsigned slot = pick(1u, 4u);
    int settles[3] = {pick(-1, 3), pick(-1, 3), pick(-1, 3)};   // the mode the card reports as its probe settles (2: AC); -1 none
    bool view = pick(0, 4) != 0;
    int modeBefore = pick(-1, 2);   // a user's mode request on the channel first; -1 none
    unsigned classifierOn = pick(0u, 8u);   // a bit per slot
    int requestAfter = pick(-1, 2);   // -1 none, 0 a mode, 1 a filter
    int value = requestAfter == 0 ? pick(0, 2) : pick(0, 6);
    int source = pick(0, 3);

    void run(const Model&, World& w) const override {
        for (unsigned s = 1; s <= 3; ++s) {
            if (settles[s - 1] < 0) continue;
            w.cardReportsMode(s, std::min(settles[s - 1], 1), w.recordedFilter(s));
            w.probeSettles(s);
        }
        if (view) w.enterWaveformView();
        if (modeBefore >= 0) w.userSet(slot, "mode:", modeBefore, source);
        w.classifiersOn(classifierOn);
        w.meter->stopTimers();
        w.check();
        if (kind <= 1) {
            w.restoreAnswered(n, false);
        } else if (kind <= 3) {
            w.restoreAnswered(0, true);
        } else if (kind == 4) {
            w.readAgain(slot, true);
        } else if (kind == 5) {
            for (unsigned s = 1; s <= 3; ++s) w.cardLost(s);
            w.meter->startLoadedProcessors();
            for (unsigned s = 1; s <= 3; ++s) w.cardWent(s);
            w.classifiersStillOn(classifierOn, "Initialize Chnl Procs");
            for (unsigned s = 1; s <= 3; ++s) {
                w.cardReady(s);
                w.cardAnswers(s);
            }
        } else {
            w.cardLost(slot);
            w.cardReady(slot);
            w.cardAnswers(slot);
        }
        w.classifiersStillOn(classifierOn, what());
        w.check();
        if (requestAfter < 0) return;
        w.userSet(slot, requestAfter == 0 ? "mode:" : "freqrange:", value, source);
        w.meter->stopTimers();
        // A user's request switches the channel's classifier off (11.).
        RC_ASSERT(w.meter->channel(slot).getClassifierController().getMode() == kClassifierOff);
        w.check();
    }
    std::string what() const {
        if (kind <= 1) return "*RCL " + std::to_string(n);
        if (kind <= 3) return "*RST";
        if (kind == 4) return "option 7 on channel " + std::to_string(slot);
        if (kind == 5) return "Initialize Chnl Procs";
        return "card " + std::to_string(slot) + " lost and back";
    }
    void show(std::ostream& os) const override {
        for (unsigned s = 1; s <= 3; ++s)
            if (settles[s - 1] >= 0) os << "card " << s << " reports " << (settles[s - 1] ? "AC" : "DC") << ", probe ready; ";
        if (view) os << "waveform view; ";
        if (modeBefore >= 0) os << kSources[source] << " sets ch" << slot << " mode: " << modeBefore << "; ";
        if (classifierOn) os << "classifiers on (mask " << classifierOn << "); ";
        os << what() << ", the cards answering";
        if (requestAfter >= 0)
            os << "; then " << kSources[source] << " sets ch" << slot << (requestAfter == 0 ? " mode: " : " freqrange: ")
               << value;
    }
};

// ---- A client's change while a record is applied: changes take turns

// A client's change on a thread of its own: the commands of one SCPI line
// (or one JSON request, one key), each inside a commands::Command(kChange)
// as the servers run it, each one setter.  Let go while a record is
// applied, each command waits for its turn, the application's end; past
// it, its setter waits for go, so that the test looks at what the
// application left first.  Under way: its first command begins before the
// application (a card's sync, which on the card's reader waits for no
// change; a client's restore, which waits for it), and its setter runs
// when told (act, meet); the commands after it wait for their turn as
// above.  A command that is not run (the stop began as it waited) ends the
// line, as the servers end it: neither it nor the commands after it are
// made.
class ClientChange {
public:
    ClientChange(std::vector<std::function<void()>> commandSetters, bool firstUnderWay)
        : setters(std::move(commandSetters)), underWay(firstUnderWay), client([this] { run(); }) {}
    ClientChange(const ClientChange&) = delete;
    ClientChange& operator=(const ClientChange&) = delete;
    ~ClientChange() {
        {
            std::lock_guard<std::mutex> lock(m);
            abandoned = asked = acting = going = true;
        }
        changed.notify_all();
        if (client.joinable()) client.join();
    }

    // Under way: the first command begins now, before the application, and
    // waits to act.  "" or what went wrong.
    std::string begin() {
        {
            std::lock_guard<std::mutex> lock(m);
            asked = true;
        }
        changed.notify_all();
        return waitFor([this] { return entered == 1; }) ? "" : "the client's command under way did not begin";
    }
    // Under way: the first command's setter runs now; returns at once.
    void act() {
        {
            std::lock_guard<std::mutex> lock(m);
            acting = true;
        }
        changed.notify_all();
    }
    // At a point of the application: the change is let go (under way: its
    // first setter runs), and is seen waiting for its turn, or made whole
    // (a change that takes no turn).  "" or what went wrong.
    std::string meet() {
        {
            std::lock_guard<std::mutex> lock(m);
            asked = acting = met = true;
        }
        changed.notify_all();
        const std::size_t before = underWay ? 1 : 0, all = setters.size();
        const bool seen = waitFor([&] {
            return (made == before && (before == all || commands::testhooks::waitingForTurns() > 0)) || made == all;
        });
        return seen ? "" : "the client's change neither waited for its turn nor was made";
    }
    bool wasMet() {
        std::lock_guard<std::mutex> lock(m);
        return met;
    }
    // The first command (its first under way aside) that got past its wait
    // while a record was being applied; -1 none.
    int tookTurnWhileApplied() {
        std::lock_guard<std::mutex> lock(m);
        return early;
    }
    // The setters that have run.
    std::size_t madeSoFar() {
        std::lock_guard<std::mutex> lock(m);
        return made;
    }
    // After the look: the setters past their turn run; returns once all have.
    void go() {
        {
            std::lock_guard<std::mutex> lock(m);
            going = true;
        }
        changed.notify_all();
        client.join();
    }

private:
    void run() {
        {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [this] { return asked; });
        }
        for (std::size_t i = 0; i < setters.size(); ++i) {
            const commands::Command command(commands::Command::kChange);
            if (!command) return;
            const bool first = underWay && i == 0;
            const bool applying = !first && commands::testhooks::operationsUnderWay() > 0;
            {
                std::unique_lock<std::mutex> lock(m);
                ++entered;
                if (applying && early < 0) early = static_cast<int>(i);
                changed.notify_all();
                // A command let in while a record is applied runs at once, as
                // it would in the program.
                changed.wait(lock, [&] { return abandoned || (first ? acting : applying || going); });
                if (abandoned) return;
            }
            setters[i]();
            {
                std::lock_guard<std::mutex> lock(m);
                ++made;
            }
            changed.notify_all();
        }
    }
    bool waitFor(const std::function<bool()>& ready) {
        return testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                return ready();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(1));
    }

    const std::vector<std::function<void()>> setters;
    const bool underWay;
    std::mutex m;
    std::condition_variable changed;
    bool asked = false, acting = false, going = false, abandoned = false, met = false;
    std::size_t entered = 0, made = 0;
    int early = -1;
    std::thread client;   // last: it runs on the members above
};

// The record's limits and those in force before it is applied (for a
// card's sync, the record's too).
const LimitPair kRecordPairs[] = {{2, 20}, {10, 20}, {-5, 20}, {-10, -5}, {100, 200}, {0, 10}};
constexpr int kRecordPairsCount = sizeof kRecordPairs / sizeof kRecordPairs[0];
const LimitPair kPairsInForce[] = {{-10, 30}, {0, 30}, {-10, -5}, {-5, 20}, {2, 20}};
constexpr int kPairsInForceCount = sizeof kPairsInForce / sizeof kPairsInForce[0];
const char* const kLimitKinds[] = {"the value in force", "the record's", "across the record's other", "0", "any"};

// A client's change while a record is applied (changes take turns): the
// record, channel slot's in mode recordMode with limits `recorded` (maybe
// then on a narrower range), in a profile (*RCL), the channel's file
// (option 7), the factory's (*RST), or the channel's record itself (a
// card's sync: the card restarted in DC, or every channel processor loaded
// again), applied over mode nowMode and the limits `inForce`, every card
// being applied reporting the mode it got meanwhile (the AC report during
// the application).  A client sends its change, as a client's command on a
// thread of its own, while the restore's script runs, while the records
// are applied (at channel slot's trigger level, after its card's report),
// or during the sync; it is seen waiting for its turn (or, at a sync, made
// under way: begun before the sync, which waits for no change).  The
// change: a limit, a pair of limits (one line, two commands), each the
// value in force before, the record's, across the record's other limit, 0
// or any; or another setting (a mode, filter, range, unit ...).  The
// change follows the record: it is made on the record's values (a limit
// judged against the record's pair, the value in force taken as the
// user's); one under way at a sync is noted meanwhile and applied again at
// its end, so a limit stands where it was taken as it came and on the
// record's pair, and a channel in AC then has its negative limits at 0.
// The other way round, a client asks for *RCL n, *RST or option 7 while
// another client's limit is being made (in force, not noted yet): the
// application is seen waiting for that command, then replaces the limit
// (or drops it with the changes not written yet).  In force, the record
// and the file agree afterwards.  Or the stop begins while the change waits
// (where it is seen waiting, as the program's stop begins: no command
// begins, a profile script is ended), and then writes the files: the change
// gives up, never made; the files hold the records as the application left
// them (a restore's, replaced whole, once its script has ended; none
// changed, cut in its script), and a restart puts them in force.
struct ChangeWhileApplied : Event {
    // 0 *RCL n while its script runs, 1 *RCL n while it applies channel
    // slot's record, 2 *RST while its script runs, 3 *RST while it applies
    // channel slot's record, 4 option 7 on channel slot, 5 card slot's sync,
    // 6 Initialize Chnl Procs (during card slot's sync), 7 a client's
    // limits under way as another client asks for *RCL n, *RST or option 7
    int way = pick(0, 8);
    int asked = pick(0, 3);   // way 7: 0 *RCL n, 1 *RST, 2 option 7
    bool underWay = way == 7 || (way >= 5 && pick(0, 2) == 0);
    unsigned slot = pick(1u, 4u);
    unsigned n = pick(1u, 4u);
    int recordMode = std::min(pick(0, 3), 1);   // AC twice as likely
    LimitPair recorded = kRecordPairs[pick(0, kRecordPairsCount)];
    bool narrower = pick(0, 3) == 0;
    int nowMode = pick(0, 3) == 0 ? 1 : 0;   // DC twice as likely
    LimitPair inForce = kPairsInForce[pick(0, kPairsInForceCount)];
    // 0 the lower limit, 1 the upper, 2 the lower then the upper, 3 the
    // upper then the lower, 4 another setting
    int what = way == 7 ? pick(0, 4) : pick(0, 5);
    int lowerKind = pick(0, 5), upperKind = pick(0, 5);   // kLimitKinds
    int lower = limitValue(false, lowerKind), upper = limitValue(true, upperKind);
    UserSet other = otherSetting();
    // The stop begins while the change waits (not under way: that one is
    // made before the stop writes the files).
    bool stopComes = way != 7 && !underWay && pick(0, 4) == 0;

    bool isSync() const { return way == 5 || way == 6; }
    bool resets() const { return way == 2 || way == 3 || (way == 7 && asked == 1); }
    bool optionSeven() const { return way == 4 || (way == 7 && asked == 2); }
    bool duringScript() const { return way == 0 || way == 2; }
    // The record's pair and mode, and its pair once applied (an AC channel
    // without negative limits).
    LimitPair recordPair() const { return resets() ? LimitPair{0, 0} : isSync() ? inForce : recorded; }
    int recordsMode() const { return resets() ? 0 : recordMode; }
    LimitPair appliedPair() const {
        LimitPair p = recordPair();
        if (recordsMode() == 1) p = {std::max(p.lower, 0), std::max(p.upper, 0)};
        return p;
    }
    int limitValue(bool upperKey, int kind) const {
        switch (kind) {
        case 0: return upperKey ? inForce.upper : inForce.lower;
        case 1: return upperKey ? recordPair().upper : recordPair().lower;
        case 2: return upperKey ? appliedPair().lower - 5 : appliedPair().upper + 5;
        case 3: return 0;
        default: return kLimitValues[pick(0, kLimitValueCount)];
        }
    }
    // Mostly one of the channel's settings (not autorange under way: what
    // it keeps depends on the ranges the sync sends meanwhile), else the
    // meter's.
    UserSet otherSetting() const {
        if (pick(0, 4) == 0) return UserSet(0u, pick(0, kMeterKnobCount));
        for (;;) {
            const int knob = pick(0, kChannelKnobCount);
            if (!underWay || std::string(kChannelKnobs[knob].key) != "autorange:") return UserSet(slot, knob);
        }
    }
    // The limit commands, in order: (upper, value).
    std::vector<std::pair<bool, int>> limitCommands() const {
        switch (what) {
        case 0: return {{false, lower}};
        case 1: return {{true, upper}};
        case 2: return {{false, lower}, {true, upper}};
        case 3: return {{true, upper}, {false, lower}};
        default: return {};
        }
    }

    // The record made, and the state it is applied over.
    void prepare(World& w) const {
        w.userSet(slot, "range:", 3, 0);
        w.cardReportsSome(slot, 0);
        w.userSet(slot, "mode:", recordMode, 0);
        w.cardReportsMode(slot, recordMode, w.recordedFilter(slot));
        if (!isSync()) {
            w.setLimits(slot, recorded.lower, recorded.upper);
            if (narrower) {
                w.userSet(slot, "range:", 0, 0);
                w.cardReportsSome(slot, 0);
            }
            if (!resets()) w.saveProfile(n, false);
            w.userSet(slot, "mode:", nowMode, 0);
            w.cardReportsMode(slot, nowMode, w.recordedFilter(slot));
            w.setLimits(slot, inForce.lower, inForce.upper);
            if (optionSeven())
                w.editFile(slot, readFile(World::path("profiles/" + std::to_string(n) + "/" + World::file(slot))));
            return;
        }
        // The card restarted (in DC), or every channel processor loaded again
        // (DC, as they start); the limits then set are the record's.
        if (way == 5) {
            w.cardLost(slot);
            w.cardReportsMode(slot, 0);
        } else {
            for (unsigned s = 1; s <= 3; ++s) w.cardLost(s);
            w.meter->startLoadedProcessors();
            for (unsigned s = 1; s <= 3; ++s) {
                w.cardWent(s);
                w.cardReportsMode(s, 0);
            }
        }
        w.setLimits(slot, inForce.lower, inForce.upper);
    }

    void run(const Model&, World& w) const override {
        prepare(w);
        w.meter->stopTimers();
        w.check();
        // The client's commands, their setters on its thread.  Way 7: its
        // first command holds, under way, where its limit is in force and not
        // yet noted (at the classifier's announcement; after the setter when
        // the limit is refused), until the application asked meanwhile is
        // seen waiting for it.
        const std::vector<std::pair<bool, int>> limits = limitCommands();
        std::vector<World::Noted> noted;
        std::vector<std::function<void()>> setters;
        std::atomic<bool> holding{false}, held{false}, holdOver{false};
        std::string holdFailure;
        const auto hold = [&] {
            if (!holding.exchange(false)) return;
            held = true;
            if (!testsupport::waitUntil([] { return commands::testhooks::waitingForTurns() > 0; },
                                        std::chrono::seconds(10), std::chrono::milliseconds(1)))
                holdFailure = application() + " did not wait for the client's change under way; ";
            holdOver = true;
        };
        if (limits.empty()) {
            setters.push_back([&] { noted = w.perform(other.slot, other.knobOf().key, other.value, other.source); });
        } else {
            for (const auto& [upperKey, v] : limits)
                setters.push_back([&, upperKey = upperKey, v = v] {
                    w.setLimit(slot, upperKey, v);
                    hold();
                });
        }
        sigc::connection holdHook;
        if (way == 7) {
            holding = true;
            holdHook = w.meter->channel(slot).getClassifierController().signalChanged().connect(
                [&](int, int, int) { hold(); });
        }
        const int cutShort = commands::testhooks::turnsCutShort(), refused = commands::testhooks::commandsRefused();
        struct GoOn {   // the process goes on after the stop, also when a failure ends the event
            bool stopped;
            ~GoOn() {
                if (stopped) commands::testhooks::reopen();
            }
        } goOn{stopComes};
        ClientChange client(std::move(setters), underWay);
        // The stop begins as the program's does: no command begins, the
        // profile script is ended.
        const auto stopBegins = [&] {
            if (!stopComes) return;
            commands::beginStop();
            w.meter->endProfileScripts();
        };

        // Where the client's change is let go: channel slot's trigger level,
        // the application's last key, announced on the applying thread
        // after the card's report (CardsAnswer's, connected first); or once
        // the restore's script has begun.
        const std::thread::id applier = std::this_thread::get_id();
        std::string met;
        const auto meetAtTheTriggerLevel = [&] {
            return w.meter->channel(slot).signalTriggerLevelChanged().connect([&](int, bool, float) {
                if (std::this_thread::get_id() != applier || client.wasMet()) return;
                met = client.meet();
                stopBegins();
            });
        };
        if (isSync()) {
            syncWithTheChange(w, client, limits, noted, meetAtTheTriggerLevel, met);
        } else {
            // Asked for by a client (on a command's thread), every card being
            // applied answering meanwhile.
            const World::FileNow file = w.fileNow(slot);
            bool ok = false;
            std::string answers;
            if (way == 7) {
                const std::string begun = client.begin();
                if (!begun.empty()) RC_FAIL(begun);
                client.act();
                if (!testsupport::waitUntil([&] { return held.load(); }, std::chrono::seconds(30)))
                    RC_FAIL("the client's limit command never came to its hold");
            }
            w.how("restore.how", duringScript() ? "slow" : "");
            {
                World::CardsAnswer answering(w, optionSeven() ? std::vector<unsigned>{slot} : std::vector<unsigned>{1, 2, 3});
                sigc::connection hook;
                std::thread watcher;
                if (duringScript()) {
                    watcher = std::thread([&] {
                        if (testsupport::waitUntil([] { return testsupport::exists(World::path("restore.started")); },
                                                   std::chrono::seconds(30))) {
                            met = client.meet();
                            stopBegins();
                        } else {
                            met = "the restore script did not start";
                        }
                        w.how("restore.go", "go");
                    });
                } else if (way != 7) {
                    hook = meetAtTheTriggerLevel();
                }
                {
                    const commands::Command asking(commands::Command::kChange);
                    if (optionSeven()) w.meter->reloadChannelSettings(w.meter->channel(slot));
                    else ok = resets() ? w.meter->restoreDefaults() : w.meter->restoreProfile(n);
                }
                if (watcher.joinable()) watcher.join();
                hook.disconnect();
                w.meter->stopTimers();
                answers = answering.finish();
            }
            holdHook.disconnect();
            if (way == 7 && !testsupport::waitUntil([&] { return holdOver.load(); }, std::chrono::seconds(30)))
                RC_FAIL("the client's limit command held on");
            for (const char* f : {"restore.how", "restore.started", "restore.go"}) w.how(f, "");
            turnTaken(client, answers + met + holdFailure, way == 7 || client.wasMet());
            // Way 7: the limit under way came first; the application replaced
            // it (a restore), or dropped it with the changes not written yet
            // (option 7).
            if (way == 7) w.limitTaken(slot, limits[0].first, limits[0].second);
            if (stopComes && duringScript()) RC_ASSERT(!ok);   // cut in its script: no record changed
            else if (optionSeven()) w.readAgainEnded(slot, file, stopComes);
            else w.restoreEnded(resets() ? 0 : n, resets(), ok, stopComes);
        }
        if (stopComes) {
            stopWhileWaiting(w, client, refused);
            return;
        }
        // The commands that waited for their turn, made on the record's values.
        const bool settled = limits.empty() && !underWay && w.settledBefore(other.slot, other.knobOf().key);
        client.go();
        w.meter->stopTimers();
        RC_ASSERT(commands::testhooks::turnsCutShort() == cutShort);
        if (limits.empty() && !underWay) w.taken(other.slot, other.knobOf().key, other.value, noted, settled);
        for (std::size_t i = underWay ? 1 : 0; i < limits.size(); ++i) w.limitTaken(slot, limits[i].first, limits[i].second);
        for (unsigned s = slot + 1; way == 6 && s <= 3; ++s) {
            w.cardReady(s);
            w.cardAnswers(s);
        }
        w.check();
        // The file holds it too.
        w.meter->saveDirtyFiles(SettingsSave::kChanged);
        w.ref.diskKnown = true;
        w.ref.saved = w.ref.records;
        w.checkDiskHoldsTheRecords();
    }
    // Card slot's sync (way 6: the cards before it synced first), its card
    // answering meanwhile, the client's change let go during it or under way
    // as it began.
    template <typename Meet>
    void syncWithTheChange(World& w, ClientChange& client, const std::vector<std::pair<bool, int>>& limits,
                const std::vector<World::Noted>& noted, const Meet& meetAtTheTriggerLevel, std::string& met) const {
        for (unsigned s = 1; way == 6 && s < slot; ++s) {
            w.cardReady(s);
            w.cardAnswers(s);
        }
        const Record& r = w.ref.records.at(World::file(slot));
        const std::pair<float, float> before{std::stof(r.at("cllowerthresh:")), std::stof(r.at("clupperthresh:"))};
        if (underWay) {
            const std::string begun = client.begin();
            if (!begun.empty()) RC_FAIL(begun);
        }
        const World::Sync sync = w.syncBegins(slot);
        std::string answers;
        {
            World::CardsAnswer answering(w, {slot});
            sigc::connection hook = meetAtTheTriggerLevel();
            w.meter->channel(slot).onCardReady();   // on the card's reader: no command
            hook.disconnect();
            answers = answering.finish();
        }
        turnTaken(client, answers + met, client.wasMet());
        w.triggerChannelChecked();   // at the card's report of its mode
        if (underWay) {
            // Noted as it came, applied again at the sync's end.
            if (limits.empty()) {
                w.taken(other.slot, other.knobOf().key, other.value, noted, false);
            } else {
                // Judged as it came, on the pair in force then (the card's
                // report of AC made its negative limits 0), and again on the
                // record's pair at the sync's end, as the program's own; then
                // 0 for negative ones in AC (World::synced).
                const bool ac = w.meter->channel(slot).getMode() == 1;
                const std::pair<float, float> then =
                    ac ? std::pair<float, float>{std::max(before.first, 0.0f), std::max(before.second, 0.0f)} : before;
                w.limitTaken(slot, limits[0].first, limits[0].second, &then);
            }
        }
        if (stopComes) w.recordsApplied({slot}, application(), true);
        else w.synced(sync);
    }
    // The stop began while the client's change waited for its turn: the
    // change gave up, neither made nor answered (a change the program made
    // all the same would be under way now, and the stop would wait for it
    // before it writes the files).  The files hold the records; a restart
    // puts them in force.
    void stopWhileWaiting(World& w, ClientChange& client, int refusedBefore) const {
        client.go();
        const std::string waiting = "the client's change waiting for its turn as the stop began during " + application();
        if (client.madeSoFar() != 0)
            RC_FAIL(waiting + " was made: " + std::to_string(client.madeSoFar()) + " of its commands ran");
        if (commands::testhooks::commandsRefused() != refusedBefore + 1)
            RC_FAIL(waiting + " was not refused as a command that came after the stop");
        w.stop();
        commands::testhooks::reopen();
        w.restart();
        w.check();
    }
    // The client's change met the application (met), and took its turn.
    void turnTaken(ClientChange& client, const std::string& failure, bool met) const {
        if (!failure.empty()) RC_FAIL(failure);
        if (!met) RC_FAIL("the client's change was never let go while " + application() + " ran");
        const int early = client.tookTurnWhileApplied();
        if (early >= 0)
            RC_FAIL("the client's command " + std::to_string(early + 1) + " was made while " + application() +
                    " applied a record: it took no turn");
    }
    std::string application() const {
        if (isSync())
            return "card " + std::to_string(slot) + "'s sync" + (way == 6 ? " after Initialize Chnl Procs" : "");
        if (optionSeven()) return "option 7 on channel " + std::to_string(slot);
        return resets() ? std::string("*RST") : "*RCL " + std::to_string(n);
    }
    void show(std::ostream& os) const override {
        const auto mode = [](int m) { return m == 1 ? "AC" : "DC"; };
        os << "ch" << slot << " in " << mode(recordMode);
        if (isSync()) {
            os << (way == 5 ? ", its card restarted in DC" : ", Initialize Chnl Procs, the cards in DC") << ", limits "
               << inForce.lower << ".." << inForce.upper;
        } else {
            if (!resets()) {
                os << ", limits " << recorded.lower << ".." << recorded.upper << (narrower ? ", range 0" : "") << ", *SAV "
                   << n << (optionSeven() ? " (its file edited to the profile's)" : "");
            }
            os << ", then " << mode(nowMode) << ", limits " << inForce.lower << ".." << inForce.upper;
        }
        os << "; a client" << (way == 7 ? " asks for " + application() + " as another" : "") << " sends ";
        if (what == 4) {
            other.show(os);
        } else {
            bool next = false;
            for (const auto& [upperKey, v] : limitCommands()) {
                os << (next ? ";" : "") << (upperKey ? "UPP " : "LOW ") << v << " ("
                   << kLimitKinds[upperKey ? upperKind : lowerKind] << ")";
                next = true;
            }
        }
        if (way == 7) os << ", its first command under way";
        else if (duringScript()) os << " as " << application() << "'s script runs";
        else if (isSync()) os << (underWay ? " under way as " : " during ") << application();
        else os << " as " << application() << " applies ch" << slot << "'s record";
        os << ", the cards answering";
        if (stopComes) os << "; the stop as it waits, a restart";
    }
};

RC_GTEST_PROP(SettingsInterleavings, RecordsFilesAndUnitsHoldWhateverTheOrder, ()) {
    errorQueueFile();   // before any sequence's sandbox
    World world;
    world.check();
    rc::state::check(Model{}, world,
                     rc::state::gen::execOneOfWithArgs<UserSet, UserSet, UserSet, CardLost, CardRestarted, CardReports,
                                                       CardReady, GreetingAnswered, SaveTick, SaveProfile, Restore,
                                                       Reset, SlowRestore, ReadAgain, LoadChannelProcessors,
                                                       StopAndRestart, KillAndRestart, KillDuring, Together,
                                                       Together, CardAnswers, RangeLine, TogetherOnRanges,
                                                       ProbeSettles, ProbeSettles, ProbeSettles, WaveformView,
                                                       WaveformView, SetLimits, LimitsRecord, Applied, Applied,
                                                       ChangeWhileApplied, ChangeWhileApplied, ChangeWhileApplied,
                                                       ChangeWhileApplied>());
}

}  // namespace
