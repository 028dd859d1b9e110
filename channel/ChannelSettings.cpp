// The channel settings file (ch1, ch2, ch3 in the data folder): 22 lines of
// "key: value", read into the channel's record of what the user set, written
// whole from the record by the 10 s save timer after a change (or at once by
// saveSettingsNow), and applied from the record through the ordinary
// setters, which also drive the card.  The file is replaced atomically, so a
// crash or power cut leaves the old or the new file (runtime/SettingsFile.h).
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Pause after each setting read or defaulted, so the card keeps up with the
// commands the setters send (see ChannelModel::setSettingPause).
std::atomic<long long> settingPauseMs{20};

constexpr int kDefaultScaling = 30;
constexpr int kMaxScaling = 100;
constexpr int kNoZeroMode = 4;

void pause(std::chrono::milliseconds ms) {
    if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

std::chrono::milliseconds settingPause() { return std::chrono::milliseconds(settingPauseMs.load()); }

// One value as the reader sees it: its integer and float readings.
struct SettingValue {
    long i;
    float f;
};

}  // namespace

// What an application of the record carries from key to key.
struct ChannelModel::LoadState {
    int mode = 0;
    bool zeroModeSeen = false;
    bool whole = false;   // the whole record, not the changes made meanwhile
    bool autorangeOn = false;   // the whole record's autorange key is on
    // The model's own settings only, the card's left alone: shown from the
    // start, before any card has answered (it gets them all at its sync).
    bool modelOnly = false;
    // The classifier's limits, taken together once the pairs are read.
    bool upperSeen = false, lowerSeen = false;
    float upper = 0.0f, lower = 0.0f;
    const SettingsFile::Applying* applying = nullptr;
    // An application that a newer record superseded stops at its next key.
    bool goesOn() const { return !applying || applying->goesOn(); }
};

namespace {

// Every key of the file, in its order, with its value when nobody has set
// it (a fresh channel's).
SettingsFile::Pairs channelDefaults() {
    return {{"mode:", "0"},          {"range:", "3"},        {"autorange:", "1"},     {"freqrange:", "0"},
            {"autofreq:", "0"},      {"cdacmode:", "0"},     {"cdacrange:", "30"},    {"udacmode:", "0"},
            {"udacrange:", "30"},    {"minhold:", "0"},      {"maxhold:", "0"},       {"peakhold:", "0"},
            {"valleyhold:", "0"},    {"holdactive:", "0"},   {"fluxunits:", "0"},     {"tempunits:", "1"},
            {"timeunits:", "0"},     {"zeromode:", "4"},     {"clupperthresh:", "0"}, {"cllowerthresh:", "0"},
            {"waveformscale:", "5"}, {"triggerlevel:", "0"}};
}

bool isUnitKey(const std::string& key) {
    return key == "fluxunits:" || key == "tempunits:" || key == "timeunits:";
}

// The mode and the frequency range go to the card in one frame: when a
// change noted during an application touched one of them, both are sent
// again, with the record's values.
SettingsFile::Pairs withModeFrame(SettingsFile::Pairs pairs, const SettingsFile& file) {
    const auto isModeKey = [](const auto& p) { return p.first == "mode:" || p.first == "freqrange:"; };
    if (std::none_of(pairs.begin(), pairs.end(), isModeKey)) return pairs;
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), isModeKey), pairs.end());
    pairs.emplace_back("mode:", file.value("mode:"));
    pairs.emplace_back("freqrange:", file.value("freqrange:"));
    return pairs;
}

}  // namespace

SettingsFile::Layout ChannelModel::settingsLayout() {
    SettingsFile::Layout layout;
    layout.defaults = channelDefaults();
    layout.parse = [](const std::string& text) {
        std::istringstream in(text);
        SettingsFile::Pairs pairs = SettingsFile::readPairs(in);
        // A fixed range switches autorange off: a range key after the last
        // autorange key (or with none) stands for "autorange: 0".
        const auto last = std::find_if(pairs.rbegin(), pairs.rend(),
                                       [](const auto& p) { return p.first == "range:" || p.first == "autorange:"; });
        if (last != pairs.rend() && last->first == "range:") pairs.emplace_back("autorange:", "0");
        return pairs;
    };
    // The units are the instrument's: every channel's file holds them.
    for (int k = 0; k < InstrumentUnits::kKindCount; ++k)
        layout.common.emplace_back(InstrumentUnits::key(static_cast<InstrumentUnits::Kind>(k)));
    return layout;
}

void ChannelModel::setSettingPause(std::chrono::milliseconds length) { settingPauseMs = length.count(); }

bool ChannelModel::saveSettingsIfDirty() { return saveSettingsFile(SettingsSave::kChanged); }

bool ChannelModel::saveSettingsFile(SettingsSave how) { return settingsFile.save(how); }

bool ChannelModel::saveSettingsNow() {
    settingsSaveTimer.stop();
    return saveSettingsFile(SettingsSave::kNow);
}

// A running timer is not started again: a second start would add a second
// save chain to the running one.
void ChannelModel::startSettingsSaveTimer() {
    if (!settingsSaveTimer.isActive()) settingsSaveTimer.start();
}

void ChannelModel::readSettingsRecord() {
    settingsFile.readOnce();
    if (!unitsTaken.exchange(true)) takeUnitsFromRecord();
}

void ChannelModel::loadSettings() {
    readSettingsRecord();
    applyRecord();
}

// The first channel's file gives the instrument's units; another channel's
// record takes the units in force over what its file says.
void ChannelModel::reloadSettings() {
    settingsFile.readAgain();
    unitsTaken = true;
    if (units->leads(this)) {
        takeUnitsFromRecord();
    } else {
        std::lock_guard<std::mutex> turn(units->turn());   // no unit changes between the reading and the note
        for (int k = 0; k < InstrumentUnits::kKindCount; ++k) {
            const auto kind = static_cast<InstrumentUnits::Kind>(k);
            SettingsFile::setEverywhere({&settingsFile}, InstrumentUnits::key(kind), std::to_string(units->get(kind)));
        }
    }
    applyRecord();
}

void ChannelModel::applyRestoredSettings() {
    unitsTaken = true;
    takeUnitsFromRecord();
    applyRecord();
}

void ChannelModel::takeUnitsFromRecord() {
    if (!units->leads(this)) return;
    SettingsFile::ProgramsOwn own;
    for (int k = 0; k < InstrumentUnits::kKindCount; ++k) putUnit(static_cast<InstrumentUnits::Kind>(k), nullptr);
}

// The record through the setters, as the program's own values.  The mode,
// filter and range are the card's: the model shows what the card reports,
// and the record keeps what was asked for whatever the card answers.  A
// user's change waits until it has ended (runtime/Commands.h); one noted
// meanwhile all the same is applied again at the end, so that the record's
// value read before it does not undo it.
void ChannelModel::applyRecord() { applyRecordTo(false); }

// The model's own settings from the record, from the start: a channel whose
// card has not answered yet shows what the user set (holds, zero mode,
// autorange, limits), and its changes are written by the save timer.  The
// card's settings wait for its sync, which applies the whole record.
void ChannelModel::showRecord() { applyRecordTo(true); }

void ChannelModel::applyRecordTo(bool modelOnly) {
    bool toItsEnd = false;   // not cut short by the stop or a newer record
    {
        // The users' changes wait for it (runtime/Commands.h); on the card's
        // reader thread (a sync) it waits for none.
        const commands::Operation operation;
        SettingsFile::Applying applying = settingsFile.apply();
        if (!applying) return;
        // A card synced first has the whole record already, and the model
        // what the card reports since: the model's part is not put back.
        if (modelOnly && recordApplied) {
            startSettingsSaveTimer();
            return;
        }
        if (!modelOnly) recordApplied = true;
        SettingsFile::ProgramsOwn own;
        LoadState state;
        state.applying = &applying;
        state.whole = true;
        state.modelOnly = modelOnly;
        applyFile(applying.pairs(), state);
        applying.finish([this, modelOnly](const SettingsFile::Pairs& again) {
            LoadState meanwhile;
            meanwhile.modelOnly = modelOnly;
            applyPairs(withModeFrame(again, settingsFile), meanwhile);
        });
        toItsEnd = applying.goesOn();
    }
    // Only on the record's own pair: an application cut short left the
    // limits of before in force, which are no value of the record's.
    if (toItsEnd) limitsForAc();
    startSettingsSaveTimer();
}

bool ChannelModel::recordMeasuresAc() const {
    return std::strtol(settingsFile.value("mode:").c_str(), nullptr, 10) == 1;
}

// Once the record is applied (and no longer: see SettingsFile::Derived), a
// channel in AC, in force and in the record, has no negative limit, as the
// card's AC report makes it: a report that came during the application
// turned the limits it replaced into 0, and one that comes later finds the
// record's in force.  A channel whose card has yet to report the record's
// AC gets it from that report.
void ChannelModel::limitsForAc() {
    if (mode != 1 || !recordMeasuresAc()) return;
    classifier.clearNegativeLimits();
    const std::pair<const char*, float> inForce[] = {{"clupperthresh:", classifier.getUpperThreshold()},
                                                     {"cllowerthresh:", classifier.getLowerThreshold()}};
    for (const auto& [key, limit] : inForce)
        if (std::strtof(settingsFile.value(key).c_str(), nullptr) < 0.0f) settingsFile.noteFloat(key, limit);
}

// The range asked for, kept while the probe did not allow it, is taken once
// it does.
void ChannelModel::applyRecordedRange() {
    if (settingsFile.value("autorange:") != "0") return;
    const std::string text = settingsFile.value("range:");
    if (text.empty()) return;
    const int r = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    if (r < 0 || r > 3 || r == range || !rangeFits(r)) return;
    SettingsFile::ProgramsOwn own;
    takeRange(r);
}

// A whole record's pairs.
void ChannelModel::applyFile(const SettingsFile::Pairs& pairs, LoadState& state) {
    const auto lastAutorange = std::find_if(pairs.rbegin(), pairs.rend(), [](const auto& p) { return p.first == "autorange:"; });
    state.autorangeOn = lastAutorange != pairs.rend() && std::strtol(lastAutorange->second.c_str(), nullptr, 10) != 0;
    setWaveformScale(0);
    applyPairs(pairs, state);
    if (!state.goesOn()) return;
    if (!state.zeroModeSeen) setZeroMode(kNoZeroMode);
    setWaveformScale(waveformScale);
}

void ChannelModel::applyPairs(const SettingsFile::Pairs& pairs, LoadState& state) {
    using KeyAction = std::function<void(ChannelModel&, const SettingValue&, LoadState&)>;
    struct KeyHandler {
        const char* key;
        KeyAction apply;
    };
    static const KeyHandler handlers[] = {
        {"mode:", [](ChannelModel&, const SettingValue& v, LoadState& s) { s.mode = static_cast<int>(v.i); }},
        {"range:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (s.modelOnly) return;
             // Under autorange the key is only the range last asked for: the
             // card stays on the range in force (a sync sends it that range,
             // sendRangeInForce) and autorange moves it from there (sending
             // the key's range would take the card there and make it step
             // back, its readings skipped at each step).
             if (s.whole && s.autorangeOn) return;
             m.requestRange(static_cast<int>(v.i));
         }},
        {"autorange:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (s.modelOnly) {   // shown; the card gets its range at its sync
                 m.autorange = v.i != 0;
                 m.rangeChanged.emit(m.channel, m.range);
                 return;
             }
             // In a whole record, 0 does nothing: its range key has switched
             // autorange off (and sent the range).
             if (v.i != 0) m.setAutorange(true);
             else if (!s.whole) m.setAutorange(false);
         }},
        {"freqrange:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (s.modelOnly) return;
             // As a request of the program's own: a filter or mode asked
             // next keeps the record's mode and filter (not one asked before
             // the record), and a running classifier stays on.
             m.requestModeAndFreqRange(s.mode, static_cast<int>(v.i));
         }},
        {"cdacmode:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (!s.modelOnly) m.setCdacMode(static_cast<int>(v.i));
         }},
        {"cdacrange:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (!s.modelOnly) m.setCdacScaling(v.i >= 0 && v.i <= kMaxScaling ? static_cast<int>(v.i) : kDefaultScaling);
         }},
        {"udacmode:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (!s.modelOnly) m.setUdacMode(static_cast<int>(v.i));
         }},
        {"udacrange:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             if (!s.modelOnly) m.setUdacScaling(v.i == kMaxScaling ? kMaxScaling : kDefaultScaling);
         }},
        {"minhold:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.setMinHoldEnabled(v.i != 0); }},
        {"maxhold:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.setMaxHoldEnabled(v.i != 0); }},
        {"peakhold:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.setPeakHoldEnabled(v.i != 0); }},
        {"valleyhold:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.setValleyHoldEnabled(v.i != 0); }},
        {"holdactive:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.setHoldActive(v.i != 0); }},
        {"zeromode:", [](ChannelModel& m, const SettingValue& v, LoadState& s) {
             m.setZeroMode(static_cast<int>(v.i));
             s.zeroModeSeen = true;
         }},
        {"clupperthresh:", [](ChannelModel&, const SettingValue& v, LoadState& s) {
             s.upperSeen = true;
             s.upper = v.f;
         }},
        {"cllowerthresh:", [](ChannelModel&, const SettingValue& v, LoadState& s) {
             s.lowerSeen = true;
             s.lower = v.f;
         }},
        {"waveformscale:", [](ChannelModel& m, const SettingValue& v, LoadState&) {
             m.setWaveformScale(static_cast<int>(v.i));
         }},
        {"triggerlevel:", [](ChannelModel& m, const SettingValue& v, LoadState&) { m.loadTriggerLevel(v.f); }},
    };

    // The pause lets a card keep up; without one there is nothing to wait for.
    const bool paced = !state.modelOnly && link() != nullptr;
    for (const auto& [key, text] : pairs) {
        if (!state.goesOn()) return;
        if (isUnitKey(key)) continue;   // the instrument's (takeUnitsFromRecord)
        // A value that is not a number reads as 0.
        const SettingValue v{std::strtol(text.c_str(), nullptr, 10), std::strtof(text.c_str(), nullptr)};
        for (const KeyHandler& h : handlers) {
            if (key == h.key) {
                h.apply(*this, v, state);
                break;
            }
        }
        if (paced) pause(settingPause());
    }
    // Both limits at once: one after the other, a pair below the lower
    // limit in force (or above the upper) would lose its first.  A whole
    // record's pair is the record's, whatever the range in force.
    if (state.upperSeen && state.lowerSeen && state.whole)
        classifier.takeThresholds(state.upper, state.lower);
    else if (state.upperSeen && state.lowerSeen)
        classifier.setThresholds(state.upper, state.lower);
    else if (state.upperSeen)
        classifier.setUpperThreshold(state.upper);
    else if (state.lowerSeen)
        classifier.setLowerThreshold(state.lower);
}

// The classifier has stored thresholds (which: ClassifierLimits): each is
// noted as it is in force, as the setter's thread stands (a user's change;
// the program's own, not noted; one derived from the mode, not while the
// record is applied).  A limit set to the value it had is the user's too:
// nothing is guessed from the value before.
void ChannelModel::onClassifierSettingsChanged(int, unsigned stored) {
    if (stored & kUpperLimit) settingsFile.noteFloat("clupperthresh:", classifier.getUpperThreshold());
    if (stored & kLowerLimit) settingsFile.noteFloat("cllowerthresh:", classifier.getLowerThreshold());
}

// The trigger level from the file: stored and announced, not sent to the card
// and not marked dirty.  A level that is not a finite number is ignored.
void ChannelModel::loadTriggerLevel(float gauss) {
    if (!std::isfinite(gauss)) return;
    triggerLevel = gauss;
    triggerLevelChanged.emit(channel, editingTriggerLevel, gauss);
}
