// The turns of the users' commands (runtime/Commands.h) in tests: a record
// being applied that the test ends, and the commands' state put back after
// a case that begins the stop or shortens the bounds.  Header only: for the
// tests of any folder that links the runtime.
#pragma once

#include "runtime/Commands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// Back to running (no stop, the usual bounds) when it goes out of scope,
// whatever way the case ends.
struct TurnsBackAtEnd {
    TurnsBackAtEnd() = default;
    TurnsBackAtEnd(const TurnsBackAtEnd&) = delete;
    TurnsBackAtEnd& operator=(const TurnsBackAtEnd&) = delete;
    ~TurnsBackAtEnd() { commands::testhooks::reopen(); }
};

// A record being applied on a thread of its own (as a card's sync applies
// one), from construction until end(): the users' changes wait for it.
class RecordBeingApplied {
public:
    RecordBeingApplied() {
        thread = std::thread([this] {
            const commands::Operation operation;
            applying = true;
            std::unique_lock<std::mutex> lock(mutex);
            ended.wait(lock, [this] { return done; });
        });
        EXPECT_TRUE(waitUntil([this] { return applying.load(); }));
    }
    ~RecordBeingApplied() { end(); }
    RecordBeingApplied(const RecordBeingApplied&) = delete;
    RecordBeingApplied& operator=(const RecordBeingApplied&) = delete;

    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        if (thread.joinable()) thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> applying{false};
    std::thread thread;
};

}  // namespace testsupport
