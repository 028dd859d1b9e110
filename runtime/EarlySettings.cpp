#include "runtime/EarlySettings.h"

#include "runtime/SaveStatus.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {
thread_local int applyingDepth = 0;
// A whole channel file is read in about half a second.
constexpr std::chrono::seconds kReadingWaitLimit{10};
}  // namespace

EarlySettings::Applying::Applying() { ++applyingDepth; }
EarlySettings::Applying::~Applying() { --applyingDepth; }
bool EarlySettings::applyingOnThisThread() { return applyingDepth > 0; }

// A reading that did not finish records again: a change that waited for it
// is then recorded too.
void EarlySettings::note(const char* key, std::string value) {
    if (applyingOnThisThread()) return;
    std::unique_lock<std::mutex> lock(mutex);
    readingEnded.wait(lock, [this] { return state != State::kReading; });
    if (state == State::kRecording) record(key, std::move(value));
}

std::string EarlySettings::floatText(float value) {
    std::ostringstream text;
    text << std::setprecision(std::numeric_limits<float>::max_digits10) << value;
    return text.str();
}

void EarlySettings::noteFloat(const char* key, float value) { note(key, floatText(value)); }

void EarlySettings::noteStored(const char* key, float value) {
    if (applyingOnThisThread()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (state == State::kRecording) record(key, floatText(value));
}

void EarlySettings::record(const char* key, std::string value) {
    auto kept = std::find_if(recorded.begin(), recorded.end(), [key](const auto& p) { return p.first == key; });
    if (kept != recorded.end())
        kept->second = std::move(value);
    else
        recorded.emplace_back(key, std::move(value));
    unsaved = true;
}

EarlySettings::Reading::Reading(EarlySettings& o) : owner(o) {
    std::lock_guard<std::mutex> lock(owner.mutex);
    first = owner.state == State::kRecording;
    if (!first) return;
    owner.state = State::kReading;
    keptPairs.swap(owner.recorded);
    owner.unsaved = false;
}

EarlySettings::Reading::~Reading() {
    if (!first) return;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        if (finished && !untilConfirmed) {
            owner.state = State::kRead;
        } else {
            owner.state = State::kRecording;
            owner.recorded = std::move(keptPairs);
            owner.unsaved = !owner.recorded.empty();
        }
    }
    owner.readingEnded.notify_all();
}

void EarlySettings::discard() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::kRecording) return;
    recorded.clear();
    unsaved = false;
    state = State::kRead;
}

void EarlySettings::restart() {
    std::lock_guard<std::mutex> lock(mutex);
    if (state == State::kReading) return;   // that reading ends the recording
    recorded.clear();
    unsaved = false;
    state = State::kRecording;
}

EarlySettings::Pairs EarlySettings::merge(Pairs file, const Pairs& kept) {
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

bool EarlySettings::saveFile(SettingsSave how, const std::atomic<bool>& fileRead, std::atomic<bool>& dirty,
                             SaveStatus& status, std::mutex& dataLock, const std::string& path,
                             const std::function<std::string()>& contents) {
    std::unique_lock<std::mutex> lock(mutex);
    // The reading under way holds the changes recorded: once it has ended,
    // they are the model's own values.  One that takes longer than any whole
    // file does (a file swollen with lines) is not waited for: nothing can
    // be written yet, and the reading has the changes marked for the next
    // save.
    if (!readingEnded.wait_for(lock, kReadingWaitLimit, [this] { return state != State::kReading; })) return false;
    if (state == State::kRecording) return saveRecorded(how, status, dataLock, path, contents, lock);
    lock.unlock();
    // Not read and not recording: the changes went to a stop's save, or a
    // profile's file is being read in place of the file.
    if (!fileRead) return true;
    return status.saveChangeUnder([&dirty, how] { return dirty.exchange(false) || how == SettingsSave::kNow; },
                                  [&dirty] { dirty = true; }, dataLock, path, contents);
}

bool EarlySettings::saveRecorded(SettingsSave how, SaveStatus& status, std::mutex& dataLock, const std::string& path,
                                 const std::function<std::string()>& contents, std::unique_lock<std::mutex>& lock) {
    const bool write = how == SettingsSave::kNow ? !recorded.empty() : unsaved;
    if (how == SettingsSave::kLast) state = State::kRead;
    if (!write) return true;
    const Pairs kept = recorded;
    unsaved = false;
    lock.unlock();
    const bool ok = status.saveUnder(dataLock, path, [&] {
        Pairs base;
        if (std::ifstream file{path}) {
            base = readPairs(file);
        } else {
            std::istringstream model(contents());
            base = readPairs(model);
        }
        std::string text;
        for (const auto& [key, value] : merge(std::move(base), kept)) text += key + " " + value + "\n";
        return text;
    });
    if (!ok) {
        lock.lock();
        if (state == State::kRecording) unsaved = true;   // the next save tries again
    }
    return ok;
}

EarlySettings::Pairs EarlySettings::readPairs(std::istream& in) {
    Pairs pairs;
    std::string key, value;
    while (in >> key >> value) pairs.emplace_back(key, value);
    return pairs;
}
