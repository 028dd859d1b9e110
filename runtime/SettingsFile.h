// SettingsFile: one settings file the program keeps (the meter's "bp", each
// channel's "ch1"-"ch3") and the whole of its life.  It owns the file's path,
// its data lock, its save status, its change flag and the changes a user
// made that the model's values do not stand for yet, and one state.  Every
// save (the timer's tick, the flush before a profile script, the
// command-line mode's save, the stop), every reading, every restore and
// every card report asks it what it may do: the rule "may the file be
// written now, and with what" is here and nowhere else.
//
// The states, what holds in each, and what moves it on (SettingsFile.cpp
// makes every move):
//
//   kNotRead      The model has not applied the file: at start, a channel
//                 whose card has not reported ready or was lost before it
//                 confirmed a reading, a file restored while its card was
//                 missing.  The model's values are not the user's.  A change
//                 a user makes is recorded, and a save writes only the
//                 changes recorded, over the file's own values (over
//                 contents() where there is no file); no change recorded, no
//                 write.
//                 -> kReading (read), kReplaced (beginRestore), kStopped.
//   kReading      A reading applies the file to the model.  Recorded and
//                 saved as in kNotRead; a change noted meanwhile is applied
//                 again at the reading's end, so that the file's value, read
//                 after it, does not undo it.  No save and no setter waits
//                 for the reading.
//                 -> kRead (ended, nothing to confirm), kUnconfirmed (ended,
//                    its card to confirm it), kNotRead (ended with no card
//                    synced, or threw).  A restore, the stop or a newer
//                    reading supersedes it (kReplaced, kStopped, kReading):
//                    it stops at its next key and leaves the state alone.
//   kUnconfirmed  Applied, and its commands sent to the card, which confirms
//                 them by answering the greeting sent after them: until then
//                 the model's mode, filter and range are not the card's.
//                 Recorded and saved as in kNotRead.
//                 -> kRead (confirm), kNotRead (cardLost: the card lost or
//                    greeted again), kReading, kReplaced, kStopped.
//   kRead         The model's values are the file's: a save writes them
//                 when they changed (kNow: always).  Nothing is recorded.
//                 -> kReading (read again), kReplaced, kStopped.
//   kReplaced     A profile restore replaces the file: its script runs, or
//                 the file is the profile's and the model has not applied it
//                 yet.  No save writes it; a card-ready is read at the
//                 restore's end.  The file as it stood before is kept.
//                 -> kReading (readAfterRestore), kRead or kNotRead
//                    (putBack: the restore failed), kStopped.
//   kStopped      The program's last save is done: nothing is written or
//                 read any more.
//
// A channel's file is confirmed by its card (Confirmation::kByCard): the
// file knows whether the card is synced (cardReady, cardLost).  The meter's
// has no card: its readings end read.
//
// Threads: note() runs on the setter's thread and takes only the state's
// lock.  Saves run on the timers' threads, the stop's and the clients';
// the saves of one file, and a restore's steps, are serialised and never
// wait for a reading.  A reading runs on the card's reader (its card-ready)
// or on the thread that restored or reloaded the file; readings of one file
// apply one at a time (the apply lock), and one that is superseded stops at
// its next key, so a reading waits for another for one key at most.  Lock
// order: save serialisation -> state -> data lock; apply lock -> state,
// apply lock -> data lock.  The data lock is held only while the file is
// read or written (and while a model applies its own values again,
// Resending).
#pragma once

#include "runtime/FileSnapshot.h"
#include "runtime/SaveStatus.h"

#include <atomic>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// How one save goes (SettingsFile::save).
enum class SettingsSave {
    kChanged,   // the save timer's tick, the command-line mode's save: a change not written yet
    kNow,       // the flush before a profile script: the file as the settings stand
    kLast,      // the program's stop: as kChanged, and nothing is written or read after it
};

class SettingsFile {
public:
    // Key (colon included, as in the file) and value text, in file order.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    enum class Confirmation { kNone, kByCard };

    // name: the save status's ("settings file bp"); contents: the model's
    // values as the file's text.
    SettingsFile(std::string name, std::string path, Confirmation confirmation,
                 std::function<std::string()> contents);
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const std::string& path() const { return filePath; }

    // ---- A user's changes.  A setter notes after it has checked its value
    // and before it stores it (a refused value is not kept), and marks the
    // file dirty after it stored it.  Setter calls on a thread that applies
    // the program's own values (ProgramsOwn) are not noted.
    void note(const char* key, std::string value);
    void note(const char* key, int value) { note(key, std::to_string(value)); }
    void note(const char* key, bool value) { note(key, std::string(value ? "1" : "0")); }
    // A float in a text that reads back to the same float.
    void noteFloat(const char* key, float value);
    void markDirty() { dirty = true; }
    bool isDirty() const { return dirty; }

    // ---- Saves.  One save of the file as its state allows (see above);
    // false when it could not be written (the change stays, for the next).
    bool save(SettingsSave how);

    // ---- Readings
    class Reading;
    // A reading of the file now (the start-up's, a card-ready's, or one a
    // test or the fuzzing harness makes): the changes recorded before it
    // are kept over the file's values.  cardSynced: the card has reported
    // ready.  None while a restore replaces the file or after the stop.
    Reading read(bool cardSynced = false);
    // The file read again as it is (the diagnostic option 7): the changes
    // recorded are dropped, as a restore drops them.
    Reading reload();
    enum class CardReady { kRead, kResend, kLater };
    // The card has reported ready: read the file (kRead), send it the
    // model's values again (kResend: the file has been read), or nothing
    // now (kLater: a restore replaces the file and reads it at its end, or
    // the program is stopping).
    CardReady cardReady();
    // The card was lost, greeted again or given a new link: a reading it
    // had not confirmed is not read any more (recorded again, with the
    // changes kept).  A reading under way greets the card at its end.
    void cardLost();
    // The card answered the greeting that followed a reading's commands.
    void confirm();
    // The model's values are the file's (kRead).
    bool isRead() const;
    // Some reading of the file has ended (its values reached the model).
    bool wasRead() const;

    // ---- Profile restores: beginRestore for every file, the script, then
    // putBack for every file when it failed, then readAfterRestore for each
    // in turn.
    // The file as it stands is kept and the file is kReplaced.
    void beginRestore();
    // The restore failed: the file goes back as it was (its bytes, or no
    // file), and the model's values are the user's again.
    void putBack();
    // The file in force after the restore, read: the profile's (the
    // changes recorded are dropped), or, after a failure, the user's file
    // when the model does not hold it (its card reported ready meanwhile,
    // or a reading was cut short).  None when nothing is to be read.
    Reading readAfterRestore();

    // Setter calls made on this thread while one lives are the program's
    // own (a file, the defaults or a resend being applied, a range a probe
    // settles on), not a user's changes.
    class ProgramsOwn {
    public:
        ProgramsOwn();
        ~ProgramsOwn();
        ProgramsOwn(const ProgramsOwn&) = delete;
        ProgramsOwn& operator=(const ProgramsOwn&) = delete;
    };
    static bool programsOwnOnThisThread();

    // The model's own values applied to its card again (a card synced
    // again): no reading applies meanwhile, no save writes the values half
    // applied, and the setter calls are the program's own.
    class Resending {
    public:
        explicit Resending(SettingsFile& file);
        Resending(const Resending&) = delete;
        Resending& operator=(const Resending&) = delete;

    private:
        std::lock_guard<std::mutex> apply;
        std::lock_guard<std::mutex> data;
        ProgramsOwn own;
    };

    // The file's pairs with each kept key's value in place of the file's
    // (every occurrence); kept keys the file lacks are appended in the order
    // kept.
    static Pairs merge(Pairs file, const Pairs& kept);
    // Whitespace-separated words, two by two, as the channel reader takes
    // them (a key without a value is dropped, as the reader drops it).
    static Pairs readPairs(std::istream& in);

private:
    enum class State { kNotRead, kReading, kUnconfirmed, kRead, kReplaced, kStopped };
    // A reading to begin, decided under the state's lock.
    struct Start {
        bool begun = false;
        unsigned generation = 0;
        Pairs kept;
    };
    Start beginReading();            // mutex held
    // The reading that may apply has applied the file: the state moves on
    // (mutex held).
    enum class ReadingEnd;
    ReadingEnd endReading(bool cardConfirms);
    void record(const char* key, std::string value);   // mutex held
    bool recording() const;          // mutex held
    bool writeRecorded(std::unique_lock<std::mutex>& lock);
    bool writeModel();

    const std::string filePath;
    const bool byCard;
    const std::function<std::string()> contents;
    SaveStatus status;
    std::atomic<bool> dirty{false};

    std::mutex saveMutex;      // one save or restore step at a time
    std::mutex applyMutex;     // one reading (or resend) applies at a time
    std::mutex dataMutex;      // the file's bytes: held while they are read or written
    mutable std::mutex mutex;  // the fields below
    State state = State::kNotRead;
    State beforeRestore = State::kNotRead;
    FileSnapshot snapshot;     // the file as it stood when the restore began
    bool cardSynced;           // always for a file no card confirms
    bool everRead = false;
    unsigned generation = 0;   // of the reading that may apply (kReading)
    Pairs recorded;            // a user's changes the model's values do not stand for
    Pairs notedMeanwhile;      // those noted during the reading under way
    bool unsaved = false;      // recorded holds a change no save has written
};

enum class SettingsFile::ReadingEnd {
    kRead,         // the model's values are the file's
    kConfirm,      // its card confirms them: greet it now
    kNotRead,      // no card synced: read again at its card-ready
    kSuperseded,   // a restore, the stop or a newer reading took over
};

// One reading of the file: it began when made (or there is none to make:
// false), applies its keys while goesOn(), and ends with finish(), or, if it
// did not get there (it threw, or was superseded), with its end.
class SettingsFile::Reading {
public:
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading();

    explicit operator bool() const { return begun; }
    // The changes a user made before it, to keep over the file's values.
    const Pairs& kept() const { return keptPairs; }
    // The file's text, false when there is no file.
    bool fileText(std::string& text) const;
    // False once a restore, the stop or a newer reading took over: stop.
    bool goesOn() const;
    using End = ReadingEnd;
    // Ends the reading: the changes noted meanwhile go to applyAgain (until
    // none is left), then the state moves on.  cardConfirms: the card can
    // be greeted (a link is up).
    End finish(bool cardConfirms, const std::function<void(const Pairs&)>& applyAgain);

private:
    friend class SettingsFile;
    Reading(SettingsFile& file, Start start);
    SettingsFile* file = nullptr;
    bool begun = false;
    bool ended = false;
    unsigned generation = 0;
    Pairs keptPairs;
    std::unique_lock<std::mutex> apply;
};
