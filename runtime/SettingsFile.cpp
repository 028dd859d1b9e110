#include "runtime/SettingsFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {

thread_local int programsOwnDepth = 0;

std::string floatText(float value) {
    std::ostringstream text;
    text << std::setprecision(std::numeric_limits<float>::max_digits10) << value;
    return text.str();
}

// The last value of each key, in the order the keys first came.
void keep(SettingsFile::Pairs& pairs, const char* key, const std::string& value) {
    auto kept = std::find_if(pairs.begin(), pairs.end(), [key](const auto& p) { return p.first == key; });
    if (kept != pairs.end())
        kept->second = value;
    else
        pairs.emplace_back(key, value);
}

}  // namespace

SettingsFile::ProgramsOwn::ProgramsOwn() { ++programsOwnDepth; }
SettingsFile::ProgramsOwn::~ProgramsOwn() { --programsOwnDepth; }
bool SettingsFile::programsOwnOnThisThread() { return programsOwnDepth > 0; }

SettingsFile::Resending::Resending(SettingsFile& file) : apply(file.applyMutex), data(file.dataMutex) {}

SettingsFile::SettingsFile(std::string name, std::string path, Confirmation confirmation,
                           std::function<std::string()> modelContents)
    : filePath(std::move(path)),
      byCard(confirmation == Confirmation::kByCard),
      contents(std::move(modelContents)),
      status(std::move(name)),
      cardSynced(!byCard) {}

// ---- A user's changes

// Every state but kRead and kStopped records: the model's values do not
// stand for the file (kReplaced: for a restore that fails).
bool SettingsFile::recording() const { return state != State::kRead && state != State::kStopped; }

void SettingsFile::note(const char* key, std::string value) {
    if (programsOwnOnThisThread()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording()) return;
    if (state == State::kReading) keep(notedMeanwhile, key, value);
    record(key, std::move(value));
}

void SettingsFile::noteFloat(const char* key, float value) { note(key, floatText(value)); }

void SettingsFile::record(const char* key, std::string value) {
    keep(recorded, key, value);
    unsaved = true;
}

// ---- Saves

bool SettingsFile::save(SettingsSave how) {
    std::lock_guard<std::mutex> serial(saveMutex);
    std::unique_lock<std::mutex> lock(mutex);
    const State now = state;
    if (how == SettingsSave::kLast) state = State::kStopped;   // a reading under way stops
    switch (now) {
    case State::kRead:
        lock.unlock();
        // Cleared before the values are taken: a change made while the file
        // is written marks it dirty again and is written by the next save.
        if (!dirty.exchange(false) && how != SettingsSave::kNow) return true;
        return writeModel();
    case State::kNotRead:
    case State::kReading:
    case State::kUnconfirmed:
        if (how == SettingsSave::kNow ? recorded.empty() : !unsaved) return true;
        return writeRecorded(lock);
    case State::kReplaced:   // the restore's file, not applied yet
    case State::kStopped:
        break;
    }
    return true;
}

bool SettingsFile::writeModel() {
    const bool ok = status.saveUnder(dataMutex, filePath, contents);
    if (!ok) dirty = true;   // the next save tries again
    return ok;
}

bool SettingsFile::writeRecorded(std::unique_lock<std::mutex>& lock) {
    const Pairs kept = recorded;
    unsaved = false;
    lock.unlock();
    const bool ok = status.saveUnder(dataMutex, filePath, [&] {
        std::string text;
        if (!platform::readWholeFile(filePath, text)) text = contents();
        std::istringstream in(text);
        std::string merged;
        for (const auto& [key, value] : merge(readPairs(in), kept)) merged += key + " " + value + "\n";
        return merged;
    });
    if (!ok) {
        lock.lock();
        if (recording()) unsaved = true;   // the next save tries again
    }
    return ok;
}

// ---- Readings

SettingsFile::Start SettingsFile::beginReading() {
    Start start;
    if (state == State::kReplaced || state == State::kStopped) return start;
    state = State::kReading;   // a reading under way is superseded
    notedMeanwhile.clear();
    start.begun = true;
    start.generation = ++generation;
    start.kept = recorded;
    return start;
}

SettingsFile::Reading SettingsFile::read(bool synced) {
    Start start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (synced) cardSynced = true;
        start = beginReading();
    }
    return Reading(*this, std::move(start));
}

SettingsFile::Reading SettingsFile::reload() {
    Start start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        start = beginReading();
        if (start.begun) {
            recorded.clear();
            start.kept.clear();
            unsaved = false;
        }
    }
    return Reading(*this, std::move(start));
}

SettingsFile::CardReady SettingsFile::cardReady() {
    std::lock_guard<std::mutex> lock(mutex);
    const bool wasSynced = cardSynced;
    cardSynced = true;
    switch (state) {
    case State::kRead:
        return CardReady::kResend;
    case State::kReplaced:
        return beforeRestore == State::kRead ? CardReady::kResend : CardReady::kLater;
    case State::kStopped:
        return CardReady::kLater;
    case State::kReading:
        // One applied without the card is read again for it.
        return wasSynced ? CardReady::kLater : CardReady::kRead;
    case State::kNotRead:
    case State::kUnconfirmed:
        break;
    }
    return CardReady::kRead;
}

void SettingsFile::cardLost() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!byCard || state == State::kReading) return;
    cardSynced = false;
    if (state == State::kUnconfirmed) state = State::kNotRead;
}

void SettingsFile::confirm() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::kUnconfirmed) return;
    state = State::kRead;
    recorded.clear();
    unsaved = false;
}

bool SettingsFile::isRead() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::kRead;
}

bool SettingsFile::wasRead() const {
    std::lock_guard<std::mutex> lock(mutex);
    return everRead;
}

// ---- Profile restores

// Under the save serialisation: no save is under way while the script runs,
// and none writes the file until the restore has ended.
void SettingsFile::beginRestore() {
    std::lock_guard<std::mutex> serial(saveMutex);
    FileSnapshot taken;
    {
        std::lock_guard<std::mutex> data(dataMutex);
        taken = FileSnapshot::take(filePath);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (state == State::kReplaced || state == State::kStopped) return;
    beforeRestore = state;
    snapshot = std::move(taken);
    state = State::kReplaced;   // a reading under way stops
}

// The changes a user made meanwhile stay: in the model's values, when it
// had read the file (and written by the next save), else recorded.
void SettingsFile::putBack() {
    std::lock_guard<std::mutex> serial(saveMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::kReplaced) return;
    }
    snapshot.putBack(status, dataMutex, filePath);
    std::lock_guard<std::mutex> lock(mutex);
    if (beforeRestore == State::kRead) {
        state = State::kRead;
        recorded.clear();
        unsaved = false;
    } else {
        state = State::kNotRead;
    }
}

SettingsFile::Reading SettingsFile::readAfterRestore() {
    Start start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == State::kReplaced) {
            // The profile's settings as saved, whatever was changed before.
            state = State::kNotRead;
            recorded.clear();
            unsaved = false;
            start = beginReading();
        } else if (state == State::kNotRead && cardSynced) {
            start = beginReading();
        }
    }
    return Reading(*this, std::move(start));
}

// ---- One reading

SettingsFile::Reading::Reading(SettingsFile& owner, Start start)
    : file(&owner), begun(start.begun), generation(start.generation), keptPairs(std::move(start.kept)) {
    if (begun) apply = std::unique_lock<std::mutex>(owner.applyMutex);
}

// A reading that did not finish and is still the file's (it threw): the
// file is not read, and the changes it was handed stay recorded.
SettingsFile::Reading::~Reading() {
    if (!begun || ended) return;
    std::lock_guard<std::mutex> lock(file->mutex);
    if (file->state != State::kReading || file->generation != generation) return;
    file->state = State::kNotRead;
    file->notedMeanwhile.clear();
}

bool SettingsFile::Reading::fileText(std::string& text) const {
    std::lock_guard<std::mutex> data(file->dataMutex);
    return platform::readWholeFile(file->filePath, text);
}

bool SettingsFile::Reading::goesOn() const {
    if (!begun) return false;
    std::lock_guard<std::mutex> lock(file->mutex);
    return file->state == State::kReading && file->generation == generation;
}

SettingsFile::Reading::End SettingsFile::Reading::finish(bool cardConfirms,
                                                         const std::function<void(const Pairs&)>& applyAgain) {
    for (;;) {
        Pairs again;
        {
            std::lock_guard<std::mutex> lock(file->mutex);
            if (file->state != State::kReading || file->generation != generation) break;
            if (file->notedMeanwhile.empty()) {
                const End end = file->endReading(cardConfirms);
                ended = true;
                apply.unlock();
                return end;
            }
            again.swap(file->notedMeanwhile);
        }
        applyAgain(again);
    }
    ended = true;
    apply.unlock();
    return End::kSuperseded;
}

SettingsFile::ReadingEnd SettingsFile::endReading(bool cardConfirms) {
    everRead = true;
    if (!recorded.empty()) dirty = true;   // the changes kept are the model's: written
    if (!cardSynced) {
        state = State::kNotRead;
        return ReadingEnd::kNotRead;
    }
    if (byCard && cardConfirms) {
        state = State::kUnconfirmed;
        return ReadingEnd::kConfirm;
    }
    state = State::kRead;
    recorded.clear();
    unsaved = false;
    return ReadingEnd::kRead;
}

// ---- The file's text

SettingsFile::Pairs SettingsFile::merge(Pairs file, const Pairs& kept) {
    for (const auto& k : kept) {
        bool found = false;
        for (auto& p : file) {
            if (p.first == k.first) {
                p.second = k.second;
                found = true;
            }
        }
        if (!found) file.push_back(k);
    }
    return file;
}

SettingsFile::Pairs SettingsFile::readPairs(std::istream& in) {
    Pairs pairs;
    std::string key, value;
    while (in >> key >> value) pairs.emplace_back(key, value);
    return pairs;
}
