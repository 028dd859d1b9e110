#include "runtime/SettingsFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
void keep(SettingsFile::Pairs& pairs, const std::string& key, const std::string& value) {
    auto kept = std::find_if(pairs.begin(), pairs.end(), [&key](const auto& p) { return p.first == key; });
    if (kept != pairs.end())
        kept->second = value;
    else
        pairs.emplace_back(key, value);
}

// Several files' state locks, taken in the order given (the meter's file,
// then the channels': every caller passes them in that order).
std::vector<std::unique_lock<std::mutex>> lockAll(const std::vector<std::mutex*>& mutexes) {
    std::vector<std::unique_lock<std::mutex>> locks;
    for (std::mutex* m : mutexes) locks.emplace_back(*m);
    return locks;
}

}  // namespace

SettingsFile::ProgramsOwn::ProgramsOwn() { ++programsOwnDepth; }
SettingsFile::ProgramsOwn::~ProgramsOwn() { --programsOwnDepth; }
bool SettingsFile::programsOwnOnThisThread() { return programsOwnDepth > 0; }

SettingsFile::SettingsFile(std::string name, std::string path, Layout fileLayout)
    : filePath(std::move(path)), layout(std::move(fileLayout)), status(std::move(name)) {}

// ---- A user's changes

void SettingsFile::note(const char* key, std::string value) {
    if (programsOwnOnThisThread()) return;
    std::lock_guard<std::mutex> lock(mutex);
    set(key, value);
}

// The value the record holds already changes nothing (before the file is
// read, the record holds only the changes: each is kept).
void SettingsFile::set(const std::string& key, const std::string& value) {
    if (stopped) return;
    if (read) {
        const auto same = std::find_if(values.begin(), values.end(),
                                       [&](const auto& p) { return p.first == key && p.second == value; });
        if (same != values.end()) return;
    }
    keep(values, key, value);
    unsaved = true;
    if (applying) keep(changedMeanwhile, key, value);
}

void SettingsFile::setEverywhere(const std::vector<SettingsFile*>& files, const char* key, const std::string& value) {
    std::vector<std::mutex*> states;
    for (SettingsFile* f : files) states.push_back(&f->mutex);
    auto locks = lockAll(states);
    for (SettingsFile* f : files) f->set(key, value);
}

void SettingsFile::noteFloat(const char* key, float value) { note(key, floatText(value)); }

void SettingsFile::markChanged() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!stopped) unsaved = true;
}

bool SettingsFile::isDirty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return unsaved;
}

// ---- The record

bool SettingsFile::readFile(std::string& text) {
    std::lock_guard<std::mutex> data(dataMutex);
    return platform::readWholeFile(filePath, text);
}

// The defaults with the file's values of the keys the layout knows.
SettingsFile::Pairs SettingsFile::fromText(bool opened, const std::string& text) const {
    Pairs pairs = layout.defaults;
    if (!opened) return pairs;
    for (const auto& [key, value] : layout.parse(text)) {
        auto known = std::find_if(pairs.begin(), pairs.end(), [&key = key](const auto& p) { return p.first == key; });
        if (known != pairs.end()) known->second = value;
    }
    return pairs;
}

void SettingsFile::readOnce() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (read || stopped) return;
    }
    std::string text;
    const bool opened = readFile(text);
    Pairs fromFile = fromText(opened, text);
    std::lock_guard<std::mutex> lock(mutex);
    if (read || stopped) return;
    // The changes noted before (none in the program: it reads its files
    // before anyone can change a setting) are the user's, over the file's.
    values = merge(std::move(fromFile), values);
    read = true;
    if (!opened) unsaved = true;   // no file: the defaults are written
    ++generation;
}

void SettingsFile::readAgain() {
    std::string text;
    const bool opened = readFile(text);
    Pairs fromFile = fromText(opened, text);
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped || held) return;
    values = std::move(fromFile);
    read = true;
    unsaved = !opened;
    ++generation;
    changedMeanwhile.clear();
}

bool SettingsFile::wasRead() const {
    std::lock_guard<std::mutex> lock(mutex);
    return read;
}

SettingsFile::Pairs SettingsFile::record() const {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
}

std::string SettingsFile::value(const char* key) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& p : values)
        if (p.first == key) return p.second;
    return "";
}

std::string SettingsFile::text() const {
    std::lock_guard<std::mutex> lock(mutex);
    return textLocked();
}

// ---- Saves

// Every key of the layout, in its order: the record's value, else the
// default.
std::string SettingsFile::textLocked() const {
    std::string text;
    for (const auto& [key, fallback] : layout.defaults) {
        const std::string* value = &fallback;
        for (const auto& p : values)
            if (p.first == key) value = &p.second;
        text += key + " " + *value + "\n";
    }
    return text;
}

bool SettingsFile::write(const std::string& text) {
    return status.saveUnder(dataMutex, filePath, [&text] { return text; });
}

bool SettingsFile::save(SettingsSave how) {
    readOnce();   // a record never read is not written over the file
    std::lock_guard<std::mutex> serial(saveMutex);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return true;
        if (how == SettingsSave::kLast) stopped = true;
        // A held file is written only by the stop: a script may have left
        // anything there.
        const bool wanted = how == SettingsSave::kNow || unsaved || (how == SettingsSave::kLast && held);
        if (!wanted || (held && how != SettingsSave::kLast)) return true;
        text = textLocked();
        unsaved = false;
    }
    const bool ok = write(text);
    if (!ok) {
        std::lock_guard<std::mutex> lock(mutex);
        unsaved = true;   // the next save tries again
    }
    return ok;
}

// ---- Profile scripts

bool SettingsFile::holdTogether(const std::vector<SettingsFile*>& files, const std::string& journal) {
    for (SettingsFile* f : files) f->readOnce();
    std::vector<std::unique_lock<std::mutex>> serial;
    std::vector<std::mutex*> states;
    for (SettingsFile* f : files) {
        serial.emplace_back(f->saveMutex);
        states.push_back(&f->mutex);
    }
    std::vector<std::string> texts;
    std::vector<bool> wanted;
    {
        auto locks = lockAll(states);
        for (SettingsFile* f : files) {
            wanted.push_back(!f->stopped);
            texts.push_back(f->textLocked());
            if (!f->stopped) {
                f->held = true;
                f->unsaved = false;
            }
        }
    }
    bool ok = true;
    if (!journal.empty()) {
        // Each text after its length: "<bytes>\n<text>".
        std::string kept;
        for (const std::string& t : texts) kept += std::to_string(t.size()) + "\n" + t;
        ok = platform::writeFileAtomic(journal, kept);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!wanted[i]) continue;
        if (files[i]->write(texts[i])) continue;
        ok = false;
        std::lock_guard<std::mutex> lock(files[i]->mutex);
        files[i]->unsaved = true;
    }
    return ok;
}

void SettingsFile::recover(const std::string& journal, const std::vector<SettingsFile*>& files) {
    // A profile script's copies beside the files ("ch3.restore"), left by a
    // script that a stop ended or that failed after the program was gone,
    // are none of the user's settings: they go.
    for (SettingsFile* f : files) std::remove((f->filePath + ".restore").c_str());
    std::string kept;
    if (!platform::readWholeFile(journal, kept)) return;
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < kept.size() && texts.size() < files.size()) {
        const std::size_t line = kept.find('\n', at);
        if (line == std::string::npos) break;
        const std::size_t size = std::strtoul(kept.c_str() + at, nullptr, 10);
        if (line + 1 + size > kept.size()) break;
        texts.push_back(kept.substr(line + 1, size));
        at = line + 1 + size;
    }
    // A journal cut short (it is written atomically: never) is not used.
    if (texts.size() == files.size()) {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!files[i]->write(texts[i])) return;   // kept for the next start
    }
    std::remove(journal.c_str());
}

void SettingsFile::release(bool writeBack) {
    std::lock_guard<std::mutex> serial(saveMutex);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped || !held) return;
        held = false;
        if (!writeBack) return;
        text = textLocked();
        unsaved = false;
    }
    if (write(text)) return;
    std::lock_guard<std::mutex> lock(mutex);
    unsaved = true;   // the next save writes the record again
}

bool SettingsFile::replaceTogether(const std::vector<SettingsFile*>& files) {
    std::vector<Pairs> replacements;
    for (SettingsFile* f : files) {
        std::string text;
        const bool opened = f->readFile(text);
        replacements.push_back(f->fromText(opened, text));
    }
    // A common key takes the value of the first file that holds it: a file
    // that held another is written again.
    std::vector<bool> aligned(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const std::string& key : files[i]->layout.common) {
            std::string first;
            bool found = false;
            for (std::size_t j = 0; j < files.size() && !found; ++j) {
                const auto& common = files[j]->layout.common;
                if (std::find(common.begin(), common.end(), key) == common.end()) continue;
                for (const auto& p : replacements[j])
                    if (p.first == key) first = p.second;
                found = true;
            }
            for (const auto& p : replacements[i])
                if (p.first == key && p.second != first) aligned[i] = true;
            keep(replacements[i], key, first);
        }
    }
    std::vector<std::mutex*> states;
    for (SettingsFile* f : files) states.push_back(&f->mutex);
    auto locks = lockAll(states);
    for (SettingsFile* f : files)
        if (f->stopped || !f->held) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SettingsFile& f = *files[i];
        f.values = std::move(replacements[i]);
        f.read = true;
        f.unsaved = aligned[i];
        ++f.generation;
        f.changedMeanwhile.clear();
    }
    return true;
}

// ---- Applying the record

SettingsFile::Applying SettingsFile::apply() {
    Applying a;
    std::unique_lock<std::mutex> applyLock(applyMutex);
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return a;
    a.file = this;
    a.generation = generation;
    a.recordPairs = values;
    a.lock = std::move(applyLock);
    applying = true;
    changedMeanwhile.clear();
    return a;
}

SettingsFile::Applying::Applying(Applying&& other) noexcept
    : file(other.file), generation(other.generation), recordPairs(std::move(other.recordPairs)),
      lock(std::move(other.lock)) {
    other.file = nullptr;
}

SettingsFile::Applying::~Applying() {
    if (!file) return;
    std::lock_guard<std::mutex> state(file->mutex);
    file->applying = false;
    file->changedMeanwhile.clear();
}

bool SettingsFile::Applying::goesOn() const {
    if (!file) return false;
    std::lock_guard<std::mutex> state(file->mutex);
    return !file->stopped && file->generation == generation;
}

void SettingsFile::Applying::finish(const std::function<void(const Pairs&)>& applyAgain) {
    if (!file) return;
    for (;;) {
        Pairs again;
        {
            std::lock_guard<std::mutex> state(file->mutex);
            if (file->stopped || file->generation != generation || file->changedMeanwhile.empty()) break;
            again.swap(file->changedMeanwhile);
        }
        applyAgain(again);
    }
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
