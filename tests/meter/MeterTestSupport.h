// A meter model of the test's own (the program's singleton can be made only
// once per process), with its protected state within reach, and channels
// brought to readings the way their cards would.
#pragma once

#include "channel/ChannelModel.h"
#include "meter/MeterModel.h"
#include "platform/Platform.h"
#include "status/ScpiErrorQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace metertest {

// The error queue is the process's: it takes its file's path in the
// sandbox where it is first used.  Made in a sandbox that lasts the whole
// run (a test program's global environment), it never writes into one a
// test has removed (a profile's failure left it dirty for the next test's
// saves, which then failed), whatever order the tests run in.
class ErrorQueueOfTheRun : public ::testing::Environment {
public:
    void SetUp() override {
        sandbox = std::make_unique<testsupport::TempSandbox>();
        file() = platform::dataFile("errs");
        ScpiErrorQueue::instance();
    }
    void TearDown() override { sandbox.reset(); }
    // The queue's file.
    static std::string& file() {
        static std::string path;
        return path;
    }

private:
    std::unique_ptr<testsupport::TempSandbox> sandbox;
};

class TestMeter : public MeterModel {
public:
    explicit TestMeter(const std::string& bus) : MeterModel(bus.c_str()) {}
    using MeterModel::threeChannelModel;
    using MeterModel::triggerCount;
    using MeterModel::triggerMutex;
    using MeterModel::publishVectorSum;
    using MeterModel::recordsOutstanding;
    using MeterModel::acksOutstanding;
    using MeterModel::capturePhase;
    using MeterModel::triggerRateTimer;
    using MeterModel::statusTimer;
    using MeterModel::statusAskMutex;
    using MeterModel::statusAnswersDue;
};

// Brings a channel to "probe ready" as its card would: hello reply, a
// single-axis probe found and settled.  probeClass: the class in the probe's
// configuration.
inline void makeReady(ChannelModel& ch, int probeClass = 3) {
    ch.onHelloReply();
    const char configuration[7] = {2, 0, 3, 1, 0, 0, static_cast<char>(probeClass)};
    ch.getProbe().onProbeData(6, configuration);   // probe-data item 6: configuration
    ch.onProbeChanged(2);
    ch.onProbeSettled();
    ASSERT_EQ(ch.getChannelStatus(), kChannelProbeReady);
}

// Feeds samples of one value until the channel has made readings of it
// (after the samples it skips when it settles).
inline void feed(ChannelModel& ch, float gauss) {
    for (int i = 0; i < 2000; ++i) ch.onSample(gauss, 0);
}

// Feeds samples of one value until the channel has made one reading (after
// the samples it skips), as its card's stream brings one.
inline void oneReading(ChannelModel& ch, float gauss) {
    int made = 0;
    sigc::connection c = ch.signalNewReading().connect([&made](int) { ++made; });
    for (int i = 0; i < 100000 && made == 0; ++i) ch.onSample(gauss, 0);
    c.disconnect();
}

// Gives the three channels readings of x, y and z gauss (brought to "probe
// ready" first when they are not), channel 1's last: its readings pace the
// sum, which is then made of the three.
inline void giveReadings(MeterModel& meter, float x, float y, float z) {
    const float values[3] = {x, y, z};
    for (unsigned slot : {2u, 3u, 1u}) {
        ChannelModel& ch = *meter.getChannel(slot);
        if (ch.getChannelStatus() != kChannelProbeReady) makeReady(ch);
        feed(ch, values[slot - 1]);
    }
}

// Hands the readers two computations in turn, on a thread of its own and as
// fast as it can, until it is destroyed: a reader that took a value from one
// computation and judged it by the other would serve a sum that does not
// count, or a reading with another's validity.
class AlternatingSums {
public:
    using Publish = std::function<void(const MeterModel::VectorSumSnapshot&)>;
    AlternatingSums(Publish publish, MeterModel::VectorSumSnapshot a, MeterModel::VectorSumSnapshot b)
        : thread([this, publish, a, b] {
              // Yielding after each, so that a reader waiting for the lock
              // gets it after either of them.
              while (!stopping) {
                  publish(a);
                  std::this_thread::yield();
                  publish(b);
                  std::this_thread::yield();
              }
          }) {}
    ~AlternatingSums() {
        stopping = true;
        thread.join();
    }
    AlternatingSums(const AlternatingSums&) = delete;
    AlternatingSums& operator=(const AlternatingSums&) = delete;

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Backplane, front-panel and power-supply frames (destination nodes 2, 0, 6
// from the host).
inline bool toNodes026(int id) {
    int source = id >> 8, destination = (id >> 5) & 7;
    return source == 1 && (destination == 0 || destination == 2 || destination == 6);
}

}  // namespace metertest
