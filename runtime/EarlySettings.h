// EarlySettings: the settings a user changed before the model read its
// settings file.
//
// A model reads its file some time after the clients and keys can reach it
// (a channel when its card first reports ready, a few seconds after the
// servers start).  A setting changed before that must not be undone by the
// file: each persistent setter notes its key and the value it takes, in the
// file's own text form, and the first reading of the file puts those values
// in place of the file's (merge) before it applies them.  The model marks
// its settings dirty afterwards, so the kept values are written.
//
// Threads: note() runs on the setter's thread.  Before the first reading it
// records; while the reading runs on another thread it waits for the reading
// to end, so the change is applied after the file and not undone by it; once
// the file has been read it does nothing.  The reading thread (and any
// thread applying a file, default values or a resend, under Applying) never
// records and never waits: its setter calls are not a user's changes.
//
// A setter notes after it has checked its value and before it stores it: a
// value the setter refuses is not kept over the file's.
//
// Saves (saveFile): until its file has been read, a model holds values that
// are not the user's (defaults, or values its card has not confirmed), so a
// save writes only the changes recorded, over the file's own values; once the
// file has been read, the model's values.  A save that finds the first
// reading under way waits for its end (10 s at most).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class SaveStatus;

// How one save of a settings file goes (EarlySettings::saveFile).
enum class SettingsSave {
    kChanged,   // the save timer's tick, a save that is not a stop: a change not written yet
    kNow,       // before a profile script: the file as the settings stand
    kLast,      // the program's stop: as kChanged, and a file not read yet is not read any more
};

class EarlySettings {
public:
    // Key (colon included, as in the file) and value text, in file order.
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    EarlySettings() = default;
    EarlySettings(const EarlySettings&) = delete;
    EarlySettings& operator=(const EarlySettings&) = delete;

    // A user's change of key to value (see above).
    void note(const char* key, std::string value);
    void note(const char* key, int value) { note(key, std::to_string(value)); }
    void note(const char* key, bool value) { note(key, std::string(value ? "1" : "0")); }
    // A float in a text that reads back to the same float.
    void noteFloat(const char* key, float value);
    // For a change noted after its store, from a signal's slot: records
    // before the first reading, and never waits (the reading may need the
    // signal whose lock the slot holds).
    void noteStored(const char* key, float value);

    // The first reading of the file: it begins with the object (recording
    // ends, and the changes recorded are handed over: kept(); later readings
    // get none) and ends with it, however the reading ends, so that setters
    // waiting for it go on.  A reading that did not finish() (it threw)
    // leaves the changes it was handed recorded again.
    class Reading {
    public:
        explicit Reading(EarlySettings& owner);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        const Pairs& kept() const { return keptPairs; }
        // The file has been applied: its values are the model's.
        void finish() { finished = true; }
        // The file has been applied, but its values are the model's only
        // once a card confirms them (then discard()): until then the changes
        // kept stay recorded, as before the reading, so that a save writes
        // them over the file and a reading again applies them.
        void finishUntilConfirmed() { finished = untilConfirmed = true; }

    private:
        EarlySettings& owner;
        Pairs keptPairs;
        bool first;
        bool finished = false;
        bool untilConfirmed = false;
    };
    // The changes recorded are dropped and recording ends: before a reading
    // whose file must win (a profile being restored), or once the values of a
    // reading that finished until confirmed are the model's.
    void discard();
    // The file was replaced (a profile restored) and the model will read it
    // only later: the changes recorded are dropped and recording starts
    // again, as before a first reading.
    void restart();
    // One save of the model's file at path (see above).  fileRead: the model
    // has read it; dirty: the model's change flag, taken by the save of a
    // file read (kNow writes all the same) and given back when the write
    // fails.  For a file not read, the changes recorded and not written yet
    // (kNow: all of them) go over the file's values, or over contents() where
    // there is no file; recording goes on, but after kLast.  False when the
    // file could not be written, or a first reading under way has not ended
    // within 10 s.
    bool saveFile(SettingsSave how, const std::atomic<bool>& fileRead, std::atomic<bool>& dirty,
                  SaveStatus& status, std::mutex& dataLock, const std::string& path,
                  const std::function<std::string()>& contents);

    // Setter calls made on this thread while one lives are not a user's
    // changes (a file, the defaults or a resend being applied).
    class Applying {
    public:
        Applying();
        ~Applying();
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;
    };
    static bool applyingOnThisThread();

    // The file's pairs with each kept key's value in place of the file's
    // (every occurrence); kept keys the file lacks are appended in the order
    // kept.
    static Pairs merge(Pairs file, const Pairs& kept);
    // Whitespace-separated words, two by two, as the channel reader takes
    // them (a key without a value is dropped, as the reader drops it).
    static Pairs readPairs(std::istream& in);

private:
    static std::string floatText(float value);
    void record(const char* key, std::string value);   // mutex held
    bool saveRecorded(SettingsSave how, SaveStatus& status, std::mutex& dataLock, const std::string& path,
                      const std::function<std::string()>& contents, std::unique_lock<std::mutex>& lock);
    enum class State { kRecording, kReading, kRead };
    mutable std::mutex mutex;
    std::condition_variable readingEnded;
    State state = State::kRecording;
    Pairs recorded;
    bool unsaved = false;   // recorded holds a change no save has written
};
