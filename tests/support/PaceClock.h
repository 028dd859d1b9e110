// The clock the readings' pace is judged by (ChannelModel::setPaceClock),
// moved by the test, for as long as the object lives: a reading's successor
// becomes overdue when the test says the time has passed, however slowly the
// machine runs the test.  The pace timer does not run with it: the test calls
// ChannelModel::onPaceTimeout once it has moved the clock.
#pragma once

#include "channel/ChannelModel.h"

#include <atomic>
#include <chrono>

namespace testsupport {

class PaceClock {
public:
    PaceClock() {
        now() = 1000000000LL;
        ChannelModel::setPaceClock(&read);
    }
    ~PaceClock() { ChannelModel::setPaceClock(nullptr); }
    PaceClock(const PaceClock&) = delete;
    PaceClock& operator=(const PaceClock&) = delete;

    void advance(std::chrono::nanoseconds length) { now() += length.count(); }
    // What the clock reads, for a model that takes its moments by the same
    // clock (MeterModel::setRowClock).
    static long long read() { return now().load(); }

private:
    static std::atomic<long long>& now() {
        static std::atomic<long long> time{0};
        return time;
    }
};

}  // namespace testsupport
