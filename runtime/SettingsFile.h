// SettingsFile: one settings file the program keeps (the meter's "bp", each
// channel's "ch1"-"ch3") and the record of what the user set that the file
// holds.
//
// The record is the only source of the settings a user owns.  It holds a
// value for every key of the file: the file's at start (the defaults where
// the file has none), then each change a user makes, or the whole of a
// profile a restore brought, or the file as it is when the diagnostic option
// 7 reads it again.
//   - A setter notes its value in the record (note) before it acknowledges
//     it; a setter call made while a model applies the record, or applies a
//     value of the program's own (ProgramsOwn), is not noted.  A value the
//     program puts in place of a user's choice that no longer holds
//     (UsersOwn) is noted wherever it comes about; one it derives from the
//     settings in force (Derived) is noted but while the record is applied.
//   - The file is written from the record and from nothing else (save).
//   - The model, and through its setters the card, is brought to the record
//     (Applying), never the other way round: what a card reports (its mode,
//     its range under autorange) is what the card does and stays out of it.
//     A user's change waits until the application has ended
//     (runtime/Commands.h); a change noted meanwhile all the same (one
//     under way when a card's sync began, the program's move of the
//     trigger channel) is applied again at its end (Applying::finish).
//   - A profile restore replaces the records of every file at once
//     (replaceTogether), or none of them when its script failed or the
//     program stops first.
//
// The files a profile script copies or replaces are held (holdTogether):
// their texts are taken at one moment and written, and no save writes them
// until they are released, so that the script copies one version of them.
// The stop (SettingsSave::kLast) writes a held file's record over whatever a
// script left there; nothing is written, read or replaced after it.
//
// A restore's journal (a folder beside the files) keeps a copy of each file
// as it was held, for as long as the file may hold what the script left: a
// copy goes when its file is the user's again (a write of the record, by
// the write back, a save or the stop), all of them at once when the restore
// succeeded.  A program killed meanwhile, or one whose write back failed
// (a full disk), puts back at its start the files whose copy is left.
//
// Threads: note() runs on the setter's thread and takes only the state's
// lock.  Saves run on the timers' threads, the stop's and the clients'; the
// saves of one file are serialised.  An application of the record runs on a
// card's reader or on the thread that read or restored the file, one at a
// time per file (the apply lock); one that a newer record superseded stops
// at its next key.  Lock order: save serialisation -> state -> data lock;
// apply lock -> state; where several files' locks are taken (holdTogether,
// replaceTogether, setEverywhere), each kind in the order the files are
// given (the meter's, then the channels').  A setter's turn comes before
// the state (turn -> state), and under the apply lock when the record's
// application runs the setters (apply lock -> turn).  The apply lock is an ordering
// lock: the setters run, and raise their signals, under it.  The data lock
// is held only while the file's bytes are read or written, and never while
// a setter runs: no signal is emitted under it.
#pragma once

#include "runtime/SaveStatus.h"

#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// How one save goes (SettingsFile::save).
enum class SettingsSave {
    kChanged,   // the save timer's tick, the command-line mode's save: a change not written yet
    kNow,       // the record written whatever it holds
    kLast,      // the program's stop: as kChanged (a held file: always), and nothing is written or read after it
};

class SettingsFile {
public:
    // Key (colon included, as in the file) and value text, in file order.
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // What a file holds: every key, in the file's order, with its default
    // (a missing file, a key the file lacks), how a file's text reads, and
    // the keys whose one value every file of the layout holds (settings of
    // the whole instrument that each channel's file carries).
    struct Layout {
        Pairs defaults;
        std::function<Pairs(const std::string& text)> parse;
        std::vector<std::string> common;
    };

    // name: the save status's ("settings file bp").
    SettingsFile(std::string name, std::string path, Layout layout);
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const std::string& path() const { return filePath; }

    // ---- A user's changes.  A setter notes after it has checked its value
    // (a refused value is not kept).  Calls on a thread that applies the
    // record or the program's own values (ProgramsOwn) are not noted.
    void note(const char* key, std::string value);
    void note(const char* key, int value) { note(key, std::to_string(value)); }
    void note(const char* key, bool value) { note(key, std::string(value ? "1" : "0")); }
    // A float in a text that reads back to the same float.
    void noteFloat(const char* key, float value);
    // A setter's turn: its notes and what it puts in force (the model's
    // value, the card's frame) in one turn, so that of two setters of this
    // file at once the value the record keeps last is the one in force.
    // Nothing is announced in it (no signal is emitted under it): the
    // setter announces after it, the value in force (Signal::emitLatest).
    [[nodiscard]] std::unique_lock<std::mutex> turn() { return std::unique_lock<std::mutex>(turnMutex); }
    // A setting of the whole instrument: one value in every record, set in
    // all of them at once (no save or hold sees some set and others not),
    // whoever sets it.
    static void setEverywhere(const std::vector<SettingsFile*>& files, const char* key, const std::string& value);
    // A setting the text takes from elsewhere changed: the file is written
    // again.
    void markChanged();
    // The record holds a change no save has written yet.
    bool isDirty() const;

    // ---- The record
    // The file read into the record, once (the start-up's reading; later
    // calls do nothing): its values over the defaults, and the changes a
    // user made before over both.  Where there is no file, the next save
    // writes one (so too after readAgain; a restore that left no file leaves
    // none: its record is the defaults).
    void readOnce();
    // The record becomes the file as it is now, whole (the diagnostic
    // option 7): the changes not written yet are dropped.  A save under way
    // ends first, so that the file read is the one it wrote.
    void readAgain();
    bool wasRead() const;
    Pairs record() const;
    // The record's value of key ("" when it has none).
    std::string value(const char* key) const;
    // The text a save writes now.
    std::string text() const;

    // ---- Saves.  One save as the state allows (see above); false when
    // the file could not be written (the change stays, for the next).
    bool save(SettingsSave how);

    // ---- Profile scripts
    // Every file's text taken at one moment, each written and held; false
    // when one could not be written (all are held all the same).  With a
    // journal (a folder), the texts are then kept in it too, all of them or
    // none, and false when they cannot be: no script may run then.  None is
    // made once the stop has come to one of the files: no script runs then.
    static bool holdTogether(const std::vector<SettingsFile*>& files, const std::string& journal = "");
    // At start, before any file is read: each file whose copy a restore's
    // journal kept is put back as it was held, and its copy goes; a copy
    // that cannot be put back (a full disk) stays, and the file's record is
    // read from it and written by the next save.  A script's copies left
    // beside the files (name.restore) go too.
    static void recover(const std::string& journal, const std::vector<SettingsFile*>& files);
    // A restore whose records were replaced: its files are the profile's,
    // and the journal goes (all at once: a kill leaves all of it or none).
    static void dropJournal(const std::string& journal, const std::vector<SettingsFile*>& files);
    // The file is no longer held.  writeBack: a script may have changed it
    // (a restore that failed): the record is written over it now, and again
    // by the next saves until a write succeeds (its journal copy stays
    // until then).
    void release(bool writeBack);
    // A restore whose script succeeded: every record becomes its file as
    // the script left it, all at once, each common key with the value of the
    // first file that holds it; false, and nothing replaced, when the
    // program stopped first.  The files stay held.
    static bool replaceTogether(const std::vector<SettingsFile*>& files);

    // Setter calls made on this thread while one lives are the program's
    // own (the record or the defaults being applied, a range a probe settles
    // on), not a user's changes.
    class ProgramsOwn {
    public:
        ProgramsOwn();
        ~ProgramsOwn();
        ProgramsOwn(const ProgramsOwn&) = delete;
        ProgramsOwn& operator=(const ProgramsOwn&) = delete;
    };
    static bool programsOwnOnThisThread();
    // Setter calls made on this thread while one lives are noted, inside a
    // ProgramsOwn too: the program puts a value in place of a user's choice
    // that no longer holds (the trigger channel moved off a channel the user
    // measures DC on), and that value is the user's from then on, also when
    // it comes about as a probe settles or a card's settings are applied.
    class UsersOwn {
    public:
        UsersOwn();
        ~UsersOwn();
        UsersOwn(const UsersOwn&) = delete;
        UsersOwn& operator=(const UsersOwn&) = delete;

    private:
        int programsOwn;   // the depth it lifts, given back at its end
    };
    // Setter calls made on this thread while one lives put in force a value
    // the program derives from the settings in force (a card's AC report
    // turns negative classifier limits into 0).  Noted, except while the
    // record is being applied: what they were derived from is then being
    // replaced, and the application's end derives them again from the
    // record (a note would be taken for a user's change made meanwhile and
    // put back over the record).
    class Derived {
    public:
        Derived();
        ~Derived();
        Derived(const Derived&) = delete;
        Derived& operator=(const Derived&) = delete;
    };

    // ---- Applying the record to a model (and its card)
    class Applying;
    // The record as it stands, to apply; none once the program stopped.
    Applying apply();

    // The file's pairs with each kept key's value in place of the file's
    // (every occurrence); kept keys the file lacks are appended in the order
    // kept.
    static Pairs merge(Pairs file, const Pairs& kept);
    // Whitespace-separated words, two by two, as the channel reader takes
    // them (a key without a value is dropped, as the reader drops it).
    static Pairs readPairs(std::istream& in);

private:
    std::string textLocked() const;            // mutex held
    Pairs fromText(bool opened, const std::string& text) const;
    bool write(const std::string& text);       // saveMutex held; a success drops the journal's copy
    bool readFile(std::string& text);
    std::string fileName() const;              // the file's name in its folder ("ch2")
    void set(const std::string& key, const std::string& value);   // mutex held

    const std::string filePath;
    const Layout layout;
    SaveStatus status;

    std::mutex turnMutex;      // one setter's turn at a time (turn)
    std::mutex saveMutex;      // one save or write at a time
    std::mutex applyMutex;     // one application of the record at a time
    std::mutex dataMutex;      // the file's bytes: held while they are read or written
    mutable std::mutex mutex;  // the fields below
    Pairs values;              // the record (before the first reading: the changes noted)
    bool read = false;
    bool unsaved = false;
    bool held = false;
    bool stopped = false;
    unsigned generation = 0;   // of the record: a replacement supersedes an application
    bool applying = false;
    Pairs changedMeanwhile;    // noted while the record is being applied
    std::string heldCopy;      // this file's copy in a restore's journal, while it has one
};

// One application of the record: its pairs as the record stood when it
// began; applies them while goesOn(), and ends with finish().
class SettingsFile::Applying {
public:
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;
    Applying(Applying&& other) noexcept;
    ~Applying();

    explicit operator bool() const { return file != nullptr; }
    const Pairs& pairs() const { return recordPairs; }
    // False once a newer record replaced this one, or the program's stop
    // began.
    bool goesOn() const;
    // The changes noted meanwhile go to applyAgain, until none is left.
    void finish(const std::function<void(const Pairs&)>& applyAgain);

private:
    friend class SettingsFile;
    Applying() = default;
    SettingsFile* file = nullptr;
    unsigned generation = 0;
    Pairs recordPairs;
    std::unique_lock<std::mutex> lock;
};

namespace testhooks {
// For tests: a function each save calls between taking the record's text
// and writing it, on the saving thread; none by default.
void setSettingsSaveHook(void (*hook)());
}  // namespace testhooks
