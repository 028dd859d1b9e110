#include "runtime/SettingsFile.h"

#include "platform/Platform.h"
#include "runtime/Commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {

thread_local int programsOwnDepth = 0;
thread_local int derivedDepth = 0;
std::atomic<void (*)()> saveHook{nullptr};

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

std::string folderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A removal or a rename in the folder made lasting.
void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A journal's folder and the copies in it (it holds files only).
void removeFolder(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    if (::rmdir(dir.c_str()) == 0) syncFolder(folderOf(dir));
    platform::fileChanged();
}

}  // namespace

SettingsFile::ProgramsOwn::ProgramsOwn() { ++programsOwnDepth; }
SettingsFile::ProgramsOwn::~ProgramsOwn() { --programsOwnDepth; }
bool SettingsFile::programsOwnOnThisThread() { return programsOwnDepth > 0; }
SettingsFile::UsersOwn::UsersOwn() : programsOwn(programsOwnDepth) { programsOwnDepth = 0; }
SettingsFile::UsersOwn::~UsersOwn() { programsOwnDepth = programsOwn; }
SettingsFile::Derived::Derived() { ++derivedDepth; }
SettingsFile::Derived::~Derived() { --derivedDepth; }

SettingsFile::SettingsFile(std::string name, std::string path, Layout fileLayout)
    : filePath(std::move(path)), layout(std::move(fileLayout)), status(std::move(name)) {}

// ---- A user's changes

void SettingsFile::note(const char* key, std::string value) {
    if (programsOwnOnThisThread()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (derivedDepth > 0 && applying) return;   // derived again at the application's end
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

std::string SettingsFile::fileName() const { return filePath.substr(filePath.rfind('/') + 1); }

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
    std::string copy;   // a journal's copy that could not be put back: the user's file
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (read || stopped) return;
        copy = heldCopy;
    }
    std::string text;
    const bool opened = copy.empty() ? readFile(text) : platform::readWholeFile(copy, text);
    Pairs fromFile = fromText(opened, text);
    std::lock_guard<std::mutex> lock(mutex);
    if (read || stopped) return;
    // The changes noted before (none in the program: it reads its files
    // before anyone can change a setting) are the user's, over the file's.
    values = merge(std::move(fromFile), values);
    read = true;
    if (!opened || !copy.empty()) unsaved = true;   // no file, or not the user's: written
    ++generation;
}

// Under the save serialisation: a save that took the record's text and has
// not written it yet would write it over the file read here, leaving a
// record the file does not hold and nothing to write it.
void SettingsFile::readAgain() {
    std::lock_guard<std::mutex> serial(saveMutex);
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
    if (!status.saveUnder(dataMutex, filePath, [&text] { return text; })) return false;
    // The file is the user's again: a restore's journal no longer needs its
    // copy (nor itself, once it holds none).
    std::string copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copy.swap(heldCopy);
    }
    if (!copy.empty()) {
        ::unlink(copy.c_str());
        const std::string journal = folderOf(copy);
        syncFolder(journal);
        if (::rmdir(journal.c_str()) == 0) syncFolder(folderOf(journal));
        platform::fileChanged();
    }
    return true;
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
    if (auto hook = saveHook.load()) hook();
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
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!wanted[i]) continue;
        if (files[i]->write(texts[i])) continue;
        ok = false;
        std::lock_guard<std::mutex> lock(files[i]->mutex);
        files[i]->unsaved = true;
    }
    // Once the stop has come to one of the files, no script runs (the stop
    // ends the scripts before its first write) and the stop writes them
    // all: a journal made now would outlive the program, and the next start
    // would take it for a restore cut short.
    const bool stopping = std::find(wanted.begin(), wanted.end(), false) != wanted.end();
    if (!ok || journal.empty() || stopping) return ok;
    // The journal is made beside its place and put there whole.  A journal
    // an earlier restore left holds no copy any more: every file was written
    // just now.
    const std::string building = journal + ".new";
    removeFolder(building);
    ok = ::mkdir(building.c_str(), 0755) == 0;
    for (std::size_t i = 0; ok && i < files.size(); ++i)
        ok = platform::writeFileAtomic(building + "/" + files[i]->fileName(), texts[i]);
    if (ok) {
        removeFolder(journal);
        ok = ::rename(building.c_str(), journal.c_str()) == 0;
    }
    if (!ok) {
        removeFolder(building);
        return false;
    }
    syncFolder(folderOf(journal));
    platform::fileChanged();
    for (SettingsFile* f : files) {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->heldCopy = journal + "/" + f->fileName();
    }
    return true;
}

namespace {

// A journal of the program's earlier layout: one file of every text after
// its length ("<bytes>\n<text>"), put back whole or not at all.
void recoverOneFileJournal(const std::string& journal, const std::vector<std::string>& paths) {
    std::string kept;
    if (!platform::readWholeFile(journal, kept)) return;
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < kept.size() && texts.size() < paths.size()) {
        const std::size_t line = kept.find('\n', at);
        if (line == std::string::npos) break;
        const std::size_t size = std::strtoul(kept.c_str() + at, nullptr, 10);
        if (line + 1 + size > kept.size()) break;
        texts.push_back(kept.substr(line + 1, size));
        at = line + 1 + size;
    }
    if (texts.size() == paths.size()) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (!platform::writeFileAtomic(paths[i], texts[i])) return;   // kept for the next start
    }
    std::remove(journal.c_str());
}

}  // namespace

void SettingsFile::recover(const std::string& journal, const std::vector<SettingsFile*>& files) {
    // A profile script's copies beside the files ("ch3.restore"), left by a
    // script that a stop ended or that failed after the program was gone,
    // are none of the user's settings: they go.
    for (SettingsFile* f : files) std::remove((f->filePath + ".restore").c_str());
    // A journal not finished (the script never ran) or dropped (the restore
    // succeeded) is none either.
    removeFolder(journal + ".new");
    removeFolder(journal + ".done");
    struct stat st;
    if (::stat(journal.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        std::vector<std::string> paths;
        for (SettingsFile* f : files) paths.push_back(f->filePath);
        recoverOneFileJournal(journal, paths);
        return;
    }
    for (SettingsFile* f : files) {
        const std::string copy = journal + "/" + f->fileName();
        std::string text;
        if (!platform::readWholeFile(copy, text)) continue;
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            f->heldCopy = copy;
        }
        std::lock_guard<std::mutex> serial(f->saveMutex);
        f->write(text);   // a success drops the copy; else the record is read from it
    }
}

void SettingsFile::dropJournal(const std::string& journal, const std::vector<SettingsFile*>& files) {
    for (SettingsFile* f : files) {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->heldCopy.clear();
    }
    const std::string dropped = journal + ".done";
    removeFolder(dropped);
    if (::rename(journal.c_str(), dropped.c_str()) == 0) {
        syncFolder(folderOf(journal));
        platform::fileChanged();
        removeFolder(dropped);
    } else {
        removeFolder(journal);
    }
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
    if (stopped || commands::stopBegun()) return a;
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
    if (commands::stopBegun()) return false;   // the stop writes the record as it stands
    std::lock_guard<std::mutex> state(file->mutex);
    return !file->stopped && file->generation == generation;
}

void SettingsFile::Applying::finish(const std::function<void(const Pairs&)>& applyAgain) {
    if (!file) return;
    for (;;) {
        Pairs again;
        {
            std::lock_guard<std::mutex> state(file->mutex);
            if (file->stopped || commands::stopBegun() || file->generation != generation ||
                file->changedMeanwhile.empty())
                break;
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

void testhooks::setSettingsSaveHook(void (*hook)()) { saveHook = hook; }
