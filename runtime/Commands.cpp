#include "runtime/Commands.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace commands {

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping{false};
    bool answersClosed = false;
    int commands = 0;     // commands under way (begun, not ended)
    int changes = 0;      // changes under way (past their wait, not applications)
    int operations = 0;   // records being applied (outermost applications)
    int answers = 0;      // answers being written
    int waiting = 0;      // changes and applications waiting for their turn
    int waitsCutShort = 0;   // waits for a turn that reached their bound
    int wakeUpsMissed = 0;   // waits that reached their bound with their condition met
    int refused = 0;         // commands that came after the stop began
    std::chrono::milliseconds changeWait{kChangeWait};
    std::chrono::milliseconds operationWait{kOperationWait};
};

// Waits under lock until ready, at most bound; returns ready's value.  Every
// wait here ends by a wake-up or at its bound: one that reaches its bound
// with ready come true meanwhile was woken by no one, and is counted.
template <typename Ready>
bool waitFor(State& s, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound, Ready ready) {
    const auto deadline = Clock::now() + bound;
    while (!ready()) {
        if (s.changed.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        if (ready()) ++s.wakeUpsMissed;
        return ready();
    }
    return true;
}

// A wait for a turn, counted for the tests.
template <typename Ready>
bool waitForTurn(State& s, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound, Ready ready) {
    ++s.waiting;
    const bool turn = waitFor(s, lock, bound, ready);
    if (!turn) ++s.waitsCutShort;
    --s.waiting;
    return turn;
}

// Never destroyed: the servers' threads use it until the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// What this thread is in.
thread_local int commandDepth = 0;
thread_local int changeDepth = 0;
thread_local int operationDepth = 0;
thread_local int answerDepth = 0;

}  // namespace

Command::Command(Kind kind) : Command(kind, nullptr) {}

Command::Command(Kind kind, Turns& turns) : Command(kind, &turns) {}

Command::Command(Kind kind, Turns* turns) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool isChange = kind == kChange && operationDepth == 0 && changeDepth == 0;
    // The stop ends the wait: a change still waiting then is a command
    // that came after the stop.  One whose line has waited out its bound
    // already does not wait again.
    const bool mayWait = !(turns && turns->waitedOut);
    const bool turn = !isChange || s.stopping || s.operations == 0 ||
                      (mayWait && waitForTurn(s, lock, s.changeWait, [&s] { return s.operations == 0 || s.stopping; }));
    if (!turn && turns) turns->waitedOut = true;
    if (s.stopping) {
        ++s.refused;
        return;
    }
    // A change refused for want of its turn is still a command under way
    // while its refusal is reported: the stop waits for that report.
    counted = true;
    ++s.commands;
    ++commandDepth;
    if (!turn) {
        turnNotCome = true;
        return;
    }
    entered = true;
    if (!isChange) return;
    change = true;
    ++s.changes;
    ++changeDepth;
}

Command::~Command() {
    if (!counted) return;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (change) {
            --s.changes;
            --changeDepth;
        }
        --s.commands;
        --commandDepth;
    }
    s.changed.notify_all();
}

Operation::Operation() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (operationDepth++ > 0) return;
    outermost = true;
    ++s.operations;
    if (changeDepth > 0) {
        converted = true;
        --s.changes;
        s.changed.notify_all();   // an application waiting for the changes: this one is none now
    }
    if (commandDepth > 0 && s.changes > 0)
        waitForTurn(s, lock, s.operationWait, [&s] { return s.changes == 0; });
}

Operation::~Operation() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        --operationDepth;
        if (!outermost) return;
        --s.operations;
        if (converted) ++s.changes;
    }
    s.changed.notify_all();
}

Answer::Answer() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.answersClosed) return;
    open = true;
    ++s.answers;
    ++answerDepth;
}

Answer::~Answer() {
    if (!open) return;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.answers;
        --answerDepth;
    }
    s.changed.notify_all();
}

static_assert(kChangeWait == std::chrono::seconds(10), "the reason names the bound");
const char* noTurnReason() { return "settings were still being applied after 10 s"; }

void beginStop() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    s.changed.notify_all();
}

bool stopBegun() { return state().stopping.load(); }

bool waitForCommands(std::chrono::milliseconds bound) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    const int own = commandDepth;   // a stop on a command's thread does not wait for it
    return waitFor(s, lock, bound, [&s, own] { return s.commands == own; });
}

bool closeAnswers(std::chrono::milliseconds bound) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.answersClosed = true;
    const int own = answerDepth;
    return waitFor(s, lock, bound, [&s, own] { return s.answers == own; });
}

namespace testhooks {

namespace {
int read(int State::*count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.*count;
}
}  // namespace

void reopen() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = false;
    s.answersClosed = false;
    s.changeWait = kChangeWait;
    s.operationWait = kOperationWait;
}

void setTurnBounds(std::chrono::milliseconds change, std::chrono::milliseconds operation) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.changeWait = change;
    s.operationWait = operation;
}

int operationsUnderWay() { return read(&State::operations); }
int changesUnderWay() { return read(&State::changes); }
int waitingForTurns() { return read(&State::waiting); }
int turnsCutShort() { return read(&State::waitsCutShort); }
int commandsRefused() { return read(&State::refused); }
int wakeUpsMissed() { return read(&State::wakeUpsMissed); }

}  // namespace testhooks

}  // namespace commands
