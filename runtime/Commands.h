// The users' commands and the turns they take.
//
// A user's command is one SCPI command (each of a line's commands between
// ';'), one JSON request or one front-panel key, run by the thread that
// received it inside a Command.  Commands take turns with two things:
//
//  - Records being applied (Operation): a profile restore with its script,
//    the factory reset, the diagnostic option 7, a card's sync (at start,
//    after a return, after "Initialize Chnl Procs").  A command that may
//    change a setting (a change: a SCPI command of the table's that is no
//    query and no status command, a JSON action that is no poll or get, a
//    key) waits, before it runs, until no
//    record is being applied: it is judged after the records, on their
//    values, and never applied again over them.  Running, it is a change
//    under way.  A change whose wait reaches its bound (kChangeWait: a
//    profile script that hangs) is not run: its transport refuses it with
//    noTurnReason() (SCPI: an execution error; JSON: success false; a key:
//    the beep), since the record applied after it would undo it.  An
//    application that a command begins waits, before it begins, for the
//    changes under way on other threads (the command that begins it is the
//    application from then on, no change of its own); one that a card's
//    reader thread begins (a card's sync) never waits, since the reader
//    must go on taking the card's reports: it only makes the changes that
//    come after it wait.  Its wait is bounded too (kOperationWait); a change
//    that then overlaps the application is applied again at its end
//    (SettingsFile::Applying::finish).
//    A command that changes no setting (a query, a status command, one no
//    table knows) never waits.
//    The commands of one line, one request or one key press wait at most
//    once in all (Turns): once a wait of theirs reached its bound, a later
//    change of theirs that still finds a record being applied is refused at
//    once, so that a line of many changes during a script that hangs holds
//    its client for one bound, not one per change.
//  - The stop.  From beginStop() no command begins, and a change waiting
//    for its turn gives up at once: neither is run or answered, so no
//    change is judged on a record the stop left applied in part.  The
//    records' applications stop at their next key; waitForCommands() lets
//    the commands under way end; from closeAnswers() no answer reaches a
//    client (a reply, a late *OPC? "1", a streamed reading); only then are
//    the files written.
//
// Threads: any.  One mutex guards the counts; what a thread itself is in
// (a command, a change, an application) is its own, so that a stop or an
// application on a command's thread never waits for that command.  Nothing
// here waits while its caller holds a model's lock: commands, changes and
// applications begin at the top of what they run.
#pragma once

#include <chrono>

namespace commands {

// How long a change waits for the records being applied, and an
// application begun by a command for the changes under way.
constexpr std::chrono::seconds kChangeWait{10};
constexpr std::chrono::seconds kOperationWait{2};

// The commands of one line, one request or one key press: their changes
// wait for their turn at most once in all.  Used on the thread that runs
// them, one command after the other.
class Turns {
public:
    Turns() = default;
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

private:
    friend class Command;
    bool waitedOut = false;   // a wait reached its bound: the others do not wait
};

class Command {
public:
    enum Kind {
        kQuery,    // changes no setting (reads, status): runs at once
        kChange,   // may change a setting: waits for the records being applied
    };
    explicit Command(Kind kind);
    // One of the commands of a line, request or key press.
    Command(Kind kind, Turns& turns);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Whether the command runs.  When it does not: once the stop has begun
    // it runs nothing and answers nothing; a change whose turn did not come
    // within kChangeWait (noTurn()) is refused, with noTurnReason().
    explicit operator bool() const { return entered; }
    bool noTurn() const { return turnNotCome; }

private:
    Command(Kind kind, Turns* turns);

    bool entered = false;
    bool turnNotCome = false;
    bool counted = false;  // counted as a command under way
    bool change = false;   // counted as a change under way
};

// Why a change whose turn did not come is refused.
const char* noTurnReason();

// A record being applied, on this thread (nested ones count once).
class Operation {
public:
    Operation();
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    bool outermost = false;
    bool converted = false;   // this thread's change became the application
};

// One answer written to a client: false once the answers are closed (the
// stop is about to write the files), and then nothing is written.
class Answer {
public:
    Answer();
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    explicit operator bool() const { return open; }

private:
    bool open = false;
};

// ---- The stop, in this order.
// No command begins from now on.
void beginStop();
bool stopBegun();
// Waits until the commands under way on other threads have ended, at most
// bound; false when one had not.
bool waitForCommands(std::chrono::milliseconds bound);
// No answer is written from now on; waits for one being written to end, at
// most bound; false when one had not.
bool closeAnswers(std::chrono::milliseconds bound);

namespace testhooks {
// Back to running, for tests that stop and go on in one process.
void reopen();
// How many records are being applied and changes are under way.
int operationsUnderWay();
int changesUnderWay();
// Changes and applications waiting for their turn now; waits for a turn
// that reached their bound before it came, since the start.
int waitingForTurns();
int turnsCutShort();
// Waits (for a turn, for the commands, for the answers) that reached their
// bound although what they waited for had come: no one woke them.
int wakeUpsMissed();
// Commands that came once the stop had begun (or gave up waiting for their
// turn as it began), since the start.
int commandsRefused();
// The bounds of the waits for a turn (kChangeWait, kOperationWait), for
// tests of what a wait at its bound does; put back by reopen().
void setTurnBounds(std::chrono::milliseconds change, std::chrono::milliseconds operation);
}  // namespace testhooks

}  // namespace commands
