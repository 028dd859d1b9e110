// The meter settings file ("bp" in the data folder), its 10 s save timer and
// the profiles, which the platform's two profile scripts keep.
//
// File: one "key: value" line per setting, 20 lines in the order of the
// table below, values in decimal, booleans 0 or 1.  It is read into the
// meter's record of what the user set and written from it
// (runtime/SettingsFile.h).  The record is applied as the defaults first,
// then every key through its setter, so each value passes the setter's own
// range check (an out-of-range value keeps the default).  A value that is
// not an integer ends the file's reading.
#include "meter/MeterModel.h"

#include "channel/ChannelModel.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "runtime/FileIoManager.h"
#include "runtime/Logger.h"
#include "status/ScpiErrorQueue.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long the stop waits for a profile script it ended to be gone.
constexpr std::chrono::milliseconds kScriptEndBound{1000};
// How long the stop waits, once the script is gone and the settings files
// written, for the profile operation under way to report: its last steps
// (the files let go, the records' application cut short at its next key,
// the report) take no longer than that.
constexpr std::chrono::milliseconds kProfileReportBound{1000};

// The profile lock this thread holds (a profile operation's), or null: a
// stop that runs there does not wait for it.
thread_local const std::mutex* profileLockHere = nullptr;

// A profile operation's turn: the profile lock, known to its thread.
class ProfileTurn {
public:
    explicit ProfileTurn(std::mutex& profileMutex) : lock(profileMutex), outer(profileLockHere) {
        profileLockHere = &profileMutex;
    }
    ~ProfileTurn() { profileLockHere = outer; }
    ProfileTurn(const ProfileTurn&) = delete;
    ProfileTurn& operator=(const ProfileTurn&) = delete;

private:
    std::lock_guard<std::mutex> lock;
    const std::mutex* outer;
};

// Records applied by a reset, a restore or option 7: the trigger channel is
// not judged meanwhile.
class ApplyingRecords {
public:
    explicit ApplyingRecords(std::atomic<int>& count) : count(count) { ++count; }
    ~ApplyingRecords() { --count; }
    ApplyingRecords(const ApplyingRecords&) = delete;
    ApplyingRecords& operator=(const ApplyingRecords&) = delete;

private:
    std::atomic<int>& count;
};

enum Rs232Field { kSpeed, kDataBits, kStopBits, kParity, kFlowControl };

struct Setting {
    const char* key;
    int (*get)(const MeterModel&);
    void (*set)(MeterModel&, int);
};

int rs232Get(const MeterModel& m, int field) {
    RS232Configuration c = m.getRS232Configuration();
    switch (field) {
    case kSpeed: return c.getSpeed();
    case kDataBits: return c.getDataBits();
    case kStopBits: return c.getStopBits();
    case kParity: return c.getParity();
    default: return c.getFlowControl();
    }
}

// The file's lines in their written order.  The five serial lines have no
// setter here: the loader writes them into the configuration directly.
const Setting kSettings[] = {
    {"holdactive:", [](const MeterModel& m) { return int(m.isVectorSumHoldActive()); },
     [](MeterModel& m, int v) { m.setVectorSumHoldActive(v != 0); }},
    {"minhold:", [](const MeterModel& m) { return int(m.isVectorSumMinHoldEnabled()); },
     [](MeterModel& m, int v) { m.setVectorSumMinHoldEnabled(v != 0); }},
    {"maxhold:", [](const MeterModel& m) { return int(m.isVectorSumMaxHoldEnabled()); },
     [](MeterModel& m, int v) { m.setVectorSumMaxHoldEnabled(v != 0); }},
    {"vdacmode:", [](const MeterModel& m) { return m.getVectorSumOutputMode(); },
     [](MeterModel& m, int v) { m.setVectorSumOutputMode(v); }},
    {"vdacrange:", [](const MeterModel& m) { return m.getVectorSumOutputScaling(); },
     [](MeterModel& m, int v) { m.setVectorSumOutputScaling(v); }},
    {"adacmode:", [](const MeterModel& m) { return m.getAuxOutputMode(); },
     [](MeterModel& m, int v) { m.setAuxOutputMode(v); }},
    {"adacrange:", [](const MeterModel& m) { return m.getAuxOutputScaling(); },
     [](MeterModel& m, int v) { m.setAuxOutputScaling(v); }},
    {"buttonlevel:", [](const MeterModel& m) { return m.getButtonLevel(); },
     [](MeterModel& m, int v) { m.setButtonLevel(v); }},
    {"lcdlevel:", [](const MeterModel& m) { return m.getLcdLevel(); }, [](MeterModel& m, int v) { m.setLcdLevel(v); }},
    {"angleunits:", [](const MeterModel& m) { return m.getAngleUnits(); },
     [](MeterModel& m, int v) { m.setAngleUnits(v); }},
    {"timebase:", [](const MeterModel& m) { return m.getTimebase(); }, [](MeterModel& m, int v) { m.setTimebase(v); }},
    {"triggermode2:", [](const MeterModel& m) { return m.getTriggerMode(); },
     [](MeterModel& m, int v) { m.setTriggerMode(v); }},
    {"triggerslope:", [](const MeterModel& m) { return m.getTriggerSlope(); },
     [](MeterModel& m, int v) { m.setTriggerSlope(v); }},
    {"triggerchannel:", [](const MeterModel& m) { return m.getTriggerChannel(); },
     [](MeterModel& m, int v) { m.setTriggerChannel(v); }},
    {"gpibaddress:", [](const MeterModel& m) { return m.getGpibAddress(); },
     [](MeterModel& m, int v) { m.setGpibAddress(v); }},
    {"rs232speed:", [](const MeterModel& m) { return rs232Get(m, kSpeed); }, nullptr},
    {"rs232databits:", [](const MeterModel& m) { return rs232Get(m, kDataBits); }, nullptr},
    {"rs232stopbits:", [](const MeterModel& m) { return rs232Get(m, kStopBits); }, nullptr},
    {"rs232parity:", [](const MeterModel& m) { return rs232Get(m, kParity); }, nullptr},
    {"rs232flowcontrol:", [](const MeterModel& m) { return rs232Get(m, kFlowControl); }, nullptr},
};
constexpr int kFirstRs232Line = 15;

}  // namespace

SettingsFile::Layout MeterModel::settingsLayout() {
    SettingsFile::Layout layout;
    const RS232Configuration serial;
    const int rs232Defaults[] = {serial.getSpeed(), serial.getDataBits(), serial.getStopBits(), serial.getParity(),
                                 serial.getFlowControl()};
    const int defaults[kFirstRs232Line] = {0, 0, 0, 0, 30, 0, 30, 5, 5, 0, 5, 0, 0, 2, 1};
    for (int i = 0; i < static_cast<int>(sizeof kSettings / sizeof kSettings[0]); ++i) {
        const int value = i < kFirstRs232Line ? defaults[i] : rs232Defaults[i - kFirstRs232Line];
        layout.defaults.emplace_back(kSettings[i].key, std::to_string(value));
    }
    layout.parse = [](const std::string& text) {
        std::istringstream in(text);
        SettingsFile::Pairs read;
        std::string key;
        int value = 0;
        while (in >> key >> value) read.emplace_back(key, std::to_string(value));
        return read;
    };
    return layout;
}

std::vector<SettingsFile*> MeterModel::settingsFiles() {
    std::vector<SettingsFile*> files{&settingsFile};
    for (auto& ch : channels) files.push_back(&ch->getSettingsFile());
    return files;
}

void MeterModel::shareChannelUnits() {
    auto shared = std::make_shared<InstrumentUnits>();
    for (auto& ch : channels) ch->shareUnits(shared);
}

std::string MeterModel::settingsFileContents() const {
    std::ostringstream out;
    for (const Setting& s : kSettings) out << s.key << ' ' << s.get(*this) << '\n';
    return out.str();
}

void MeterModel::applyDefaultSettings() {
    setVectorSumMinHoldEnabled(false);
    setVectorSumMaxHoldEnabled(false);
    setVectorSumHoldActive(false);
    setVectorSumOutputMode(0);
    setVectorSumOutputScaling(30);
    setAuxOutputMode(0);
    setAuxOutputScaling(30);
    setButtonLevel(5);
    setLcdLevel(5);
    setAngleUnits(0);
    setTimebase(5);
    setTriggerMode(0);
    setTriggerSlope(0);
    setTriggerChannel(2);
    setGpibAddress(1);
}

void MeterModel::setRS232Field(int field, int code) {
    std::lock_guard<std::mutex> lock(textMutex);
    switch (field) {
    case kSpeed: rs232Configuration.setSpeed(code); break;
    case kDataBits: rs232Configuration.setDataBits(code); break;
    case kStopBits: rs232Configuration.setStopBits(code); break;
    case kParity: rs232Configuration.setParity(code); break;
    default: rs232Configuration.setFlowControl(code); break;
    }
}

bool MeterModel::applySetting(const std::string& key, int value) {
    for (int i = 0; i < static_cast<int>(sizeof kSettings / sizeof kSettings[0]); ++i) {
        const Setting& s = kSettings[i];
        if (key != s.key) continue;
        if (!s.set) {
            setRS232Field(i - kFirstRs232Line, value);
        } else if (key == "triggerchannel:" && !threeChannelModel) {
            // The single-channel model triggers on its only card, slot 2.
        } else {
            s.set(*this, value);
        }
        return true;
    }
    return false;
}

// A restore's journal: the files as they stood while its script ran.
std::string MeterModel::restoreJournal() { return platform::dataFile("restore.journal"); }

// What a profile save killed before its end left in the profile scripts'
// folder: the copies not yet made a profile (profiles/.N.new), and the
// profile it replaced once the new one is in place (profiles/.N.old beside
// profiles/N; without N, .N.old is still the profile and stays).  Left, a
// save's copies stayed until the next save of the same profile.
void MeterModel::clearInterruptedProfileSaves() {
    namespace fs = std::filesystem;
    const fs::path profiles = platform::dataFile("profiles");
    std::error_code error;
    for (int n = 1; n <= kProfileCount; ++n) {
        const std::string number = std::to_string(n);
        fs::remove_all(profiles / ("." + number + ".new"), error);
        if (fs::is_directory(profiles / number, error)) fs::remove_all(profiles / ("." + number + ".old"), error);
    }
}

void MeterModel::loadSettings() {
    clearInterruptedProfileSaves();
    SettingsFile::recover(restoreJournal(), settingsFiles());
    settingsFile.readOnce();
    for (auto& ch : channels) ch->readSettingsRecord();
    applyRecord();
    for (auto& ch : channels) ch->showRecord();
}

// The defaults, then the record's values through the setters; the users'
// changes wait for it (runtime/Commands.h), and those noted meanwhile all
// the same are applied again at its end.  The setters' signals are raised under
// no lock of the file's but its apply lock, which keeps applications one at
// a time (an ordering lock: the file's data lock is free, a slot may save).
void MeterModel::applyRecord() {
    {
        const commands::Operation operation;
        SettingsFile::Applying applying = settingsFile.apply();
        if (!applying) return;
        SettingsFile::ProgramsOwn own;
        const auto apply = [this](const SettingsFile::Pairs& pairs, const SettingsFile::Applying* whole) {
            for (const auto& [key, value] : pairs) {
                if (whole && !whole->goesOn()) return;
                applySetting(key, static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
            }
        };
        applyDefaultSettings();
        apply(applying.pairs(), &applying);
        applying.finish([&apply](const SettingsFile::Pairs& again) { apply(again, nullptr); });
    }
    saveTimer.start();
    rs232ConfigurationChanged.emit(getRS232Configuration());
}

void MeterModel::onSaveTimer() { saveSettingsIfDirty(); }

bool MeterModel::saveSettingsIfDirty() { return saveSettingsFile(SettingsSave::kChanged); }

bool MeterModel::saveSettingsFile(SettingsSave how) { return settingsFile.save(how); }

bool MeterModel::flushSettings() {
    const auto files = settingsFiles();
    const bool ok = SettingsFile::holdTogether(files);
    for (SettingsFile* f : files) f->release(false);
    return ok;
}

// The stop ends a profile script first: whatever it left, each file is then
// written from its record (and a restore's journal no longer keeps a copy
// of a file written).  The profile operation under way is then in its last
// steps, and the stop lets it report before it writes the error queue.
void MeterModel::endProfileScripts() { platform::endCommandGroup(profileScriptGroup, kScriptEndBound); }

bool MeterModel::saveDirtyFiles(SettingsSave how) {
    if (how == SettingsSave::kLast) endProfileScripts();
    bool ok = saveSettingsFile(how);
    for (auto& ch : channels) ok = ch->saveSettingsFile(how) && ok;
    if (how == SettingsSave::kLast) closeProfileOperations();
    ok = ScpiErrorQueue::instance()->saveIfDirty() && ok;
    return FileIoManager::instance()->saveCountersIfDirty() && ok;
}

// A profile operation holds the profile lock until it has reported.  Once
// the script is gone and the files are written (no write or record
// application goes on), the operation under way ends within the bound; a
// stop on the thread that holds the lock (inside the operation) does not
// wait for itself.  An operation that takes the lock after this runs
// nothing and reports nothing: the queue is written next, for the last time,
// and the console is not to tell of a report the next start would not have.
// Polled: the lock is taken with a deadline, as the script's end is awaited.
void MeterModel::closeProfileOperations() {
    std::unique_lock<std::mutex> turn(profileMutex, std::defer_lock);
    if (profileLockHere != &profileMutex) {
        const auto deadline = std::chrono::steady_clock::now() + kProfileReportBound;
        while (!turn.try_lock() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    profilesClosed = true;
}

void MeterModel::startSettingsSaveTimers() {
    saveTimer.start();
    for (auto& ch : channels) ch->startSettingsSaveTimer();
}

namespace {

// The statuses of the profile scripts that say why, beside 0 (done): any
// other is the script's failure.
struct ScriptStatus {
    const char* script;
    int status;
    const char* reason;
};
constexpr ScriptStatus kScriptStatuses[] = {
    {"tvl4700-restore-profile.sh", 3, "it was never saved"},
};
constexpr const char* kStopping = "the program is stopping";

// A profile as a restore would take it (its folder, or the name a save
// cut between its two renames left it under): the bytes of each settings
// file, or none.  A save copies the files into a folder of its own that
// then becomes the profile whole, so a profile that differs from what it
// was before a save is that save's.
using ProfileFiles = std::vector<std::optional<std::string>>;
ProfileFiles profileFiles(unsigned n, const std::vector<SettingsFile*>& files) {
    namespace fs = std::filesystem;
    const fs::path profiles = platform::dataFile("profiles");
    std::error_code error;
    fs::path folder = profiles / std::to_string(n);
    if (!fs::is_directory(folder, error)) folder = profiles / ("." + std::to_string(n) + ".old");
    ProfileFiles held;
    for (const SettingsFile* f : files) {
        std::string bytes;
        const bool saved = platform::readWholeFile((folder / fs::path(f->path()).filename()).string(), bytes);
        held.push_back(saved ? std::optional<std::string>(std::move(bytes)) : std::nullopt);
    }
    return held;
}

}  // namespace

std::string MeterModel::runProfileScript(const char* script, unsigned n) {
    const int status = platform::runCommandInGroup({platform::script(script), std::to_string(n)}, profileScriptGroup);
    if (status == 0) return "";
    if (status < 0 && errno == ECANCELED) return kStopping;   // the stop began: no script runs, or it ended it
    for (const ScriptStatus& known : kScriptStatuses)
        if (status == known.status && std::strcmp(script, known.script) == 0) return known.reason;
    return std::string(script) + " failed (status " + std::to_string(status) + ")";
}

void MeterModel::reportProfileFailure(unsigned n, const char* what, const std::string& reason) {
    const std::string detail = (n == 0 ? std::string("factory settings") : "profile " + std::to_string(n)) +
                               " not " + what + ": " + reason;
    Logger::instance()->log(1, "MeterModel", detail);
    ScpiErrorQueue::instance()->pushError(ScpiErrorQueue::kMassStorageErrorCode, detail);
}

// A profile made of files older than the settings in force would not be
// the user's settings: when they cannot be written, the script is not run.
// The script copies the files as they were written together: no save
// writes them until it has ended.
bool MeterModel::saveProfile(unsigned n) {
    if (n < 1 || n > static_cast<unsigned>(kProfileCount)) return false;
    const ProfileTurn one(profileMutex);
    if (profilesClosed) return false;
    const auto files = settingsFiles();
    std::string failure = "the settings files cannot be written";
    if (SettingsFile::holdTogether(files)) {
        const ProfileFiles before = profileFiles(n, files);
        failure = runProfileScript("tvl4700-save-profile.sh", n);
        // The stop ended the script: once it had put the new profile in
        // place, the save is done all the same.
        if (failure == kStopping && profileFiles(n, files) != before) failure.clear();
    }
    for (SettingsFile* f : files) f->release(false);
    startSettingsSaveTimers();
    if (failure.empty()) return true;
    reportProfileFailure(n, "saved", failure);
    return false;
}

// The records change all at once, to the files the script left, or not at
// all: a script that failed (or a stop meanwhile) leaves every record as it
// was, and each is written back over what the script left.  The profile's
// records are then applied, each channel's card with it.  Files that cannot
// be written, or a journal that cannot be kept, refuse the restore before
// its script runs.  A write back that fails keeps the file's copy in the
// journal until a save writes it, or the next start puts it back.
bool MeterModel::restoreProfile(unsigned n) {
    if (n > static_cast<unsigned>(kProfileCount)) return false;
    // A change a user makes meanwhile, script included, waits for it
    // (runtime/Commands.h): it is judged on the profile's values.
    const commands::Operation operation;
    const ProfileTurn one(profileMutex);
    if (profilesClosed) return false;
    const auto files = settingsFiles();
    if (!SettingsFile::holdTogether(files, restoreJournal())) {
        for (SettingsFile* f : files) f->release(false);
        startSettingsSaveTimers();
        reportProfileFailure(n, "restored", "the settings files cannot be written");
        return false;
    }
    std::string failure = runProfileScript("tvl4700-restore-profile.sh", n);
    const bool replaced = failure.empty() && SettingsFile::replaceTogether(files);
    if (failure.empty() && !replaced) failure = kStopping;
    if (replaced) SettingsFile::dropJournal(restoreJournal(), files);
    for (SettingsFile* f : files) f->release(!replaced);
    if (replaced) {
        {
            const ApplyingRecords applying(recordsBeingApplied);
            applyRecord();
            for (auto& ch : channels) ch->applyRestoredSettings();
        }
        judgeTriggerChannelAfterRecords();
    }
    startSettingsSaveTimers();
    if (failure.empty()) return true;
    reportProfileFailure(n, "restored", failure);
    return false;
}

void MeterModel::reloadChannelSettings(ChannelModel& channel) {
    const commands::Operation operation;
    {
        const ApplyingRecords applying(recordsBeingApplied);
        channel.reloadSettings();
    }
    judgeTriggerChannelAfterRecords();
}

// Once every record is applied; not when the stop cut the application
// short: the channels in force are then none of the records', and a move
// judged on them would be written as the user's choice.
void MeterModel::judgeTriggerChannelAfterRecords() {
    if (!commands::stopBegun()) checkTriggerChannel();
}

bool MeterModel::restoreDefaults() {
    bool ok = restoreProfile(0);
    if (ok) defaultsRestored.emit();
    return ok;
}

void MeterModel::setGpibAddress(int address) {
    {
        const auto turn = settingsFile.turn();
        settingsFile.note("gpibaddress:", address);
        if (gpibAddress.exchange(address) == address) return;
    }
    gpibAddressChanged.emitLatest([this] { return std::make_tuple(gpibAddress.load()); });
}

void MeterModel::setRS232Configuration(const RS232Configuration& config) {
    {
        const auto turn = settingsFile.turn();
        settingsFile.note("rs232speed:", config.getSpeed());
        settingsFile.note("rs232databits:", config.getDataBits());
        settingsFile.note("rs232stopbits:", config.getStopBits());
        settingsFile.note("rs232parity:", config.getParity());
        settingsFile.note("rs232flowcontrol:", config.getFlowControl());
        settingsFile.markChanged();   // applied, even unchanged: written again
        std::lock_guard<std::mutex> lock(textMutex);
        rs232Configuration = config;
    }
    rs232ConfigurationChanged.emitLatest([this] { return std::make_tuple(getRS232Configuration()); });
}

RS232Configuration MeterModel::getRS232Configuration() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return rs232Configuration;
}
