// The clock the readings' pace is judged by (ChannelModel::setPaceClock),
// moved by the test, for as long as the object lives: a reading's successor
// becomes overdue when the test says the time has passed, however slowly the
// machine runs the test.  The pace timer does not run with it: the test calls
// ChannelModel::onPaceTimeout once it has moved the clock.
//
// It also lets a test choose where another thread's work lands in the
// model's: interleaveAt(n, action) runs action on a thread of its own, to its
// end, inside the n-th read of the clock made by the model's threads (any but
// the test's), while the thread that read it waits there.
#pragma once

#include "channel/ChannelModel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class PaceClock {
public:
    PaceClock() {
        now() = 1000000000LL;
        ChannelModel::setPaceClock(&read);
    }
    ~PaceClock() {
        ChannelModel::setPaceClock(nullptr);
        std::lock_guard<std::mutex> lock(hook().mutex);
        hook().reads = 0;
        hook().action = nullptr;
    }
    PaceClock(const PaceClock&) = delete;
    PaceClock& operator=(const PaceClock&) = delete;

    void advance(std::chrono::nanoseconds length) { now() += length.count(); }
    long long nowNs() const { return now().load(); }

    // From the next read on: action runs at the n-th (from 1) read of a
    // model's thread.  The calling thread is the test's: its reads count not.
    void interleaveAt(int n, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(hook().mutex);
        hook().test = std::this_thread::get_id();
        hook().reads = n;
        hook().ran = false;
        hook().action = std::move(action);
    }
    // The action has run (the n-th read came).
    bool interleaved() const {
        std::lock_guard<std::mutex> lock(hook().mutex);
        return hook().ran;
    }

    // What the clock reads (ChannelModel::setPaceClock), also for a model
    // that takes its moments by the same clock (MeterModel::setRowClock).
    static long long read() {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(hook().mutex);
            if (hook().action && !inAction() && std::this_thread::get_id() != hook().test && --hook().reads == 0) {
                action = std::move(hook().action);
                hook().action = nullptr;
                hook().ran = true;
            }
        }
        if (action) {
            std::thread other([&] {
                inAction() = true;
                action();
            });
            other.join();
        }
        return now().load();
    }

private:
    struct Hook {
        std::mutex mutex;
        std::thread::id test;
        int reads = 0;   // left until the action runs
        bool ran = false;
        std::function<void()> action;
    };
    static Hook& hook() {
        static Hook h;
        return h;
    }
    static std::atomic<long long>& now() {
        static std::atomic<long long> time{0};
        return time;
    }
    static bool& inAction() {
        thread_local bool running = false;
        return running;
    }
};

}  // namespace testsupport
