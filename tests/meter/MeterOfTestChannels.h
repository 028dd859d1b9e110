// A meter model of the test's own whose three channels are test channels
// (chtest::TestChannel or a class made from it): their card links record
// frames and their state is set directly.  The backplane link records its
// frames too.  The channels' readings start no computation: a test calls
// computeVectorSum itself; their zero states, statuses and modes reach the
// meter as the program's do.
#pragma once

#include "channel/ChannelTestSupport.h"
#include "channel/ErrorHandler.h"
#include "meter/MeterModel.h"
#include "support/FakeTransport.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace metertest {

template <class Channel>
class MeterOfTestChannels : public MeterModel {
public:
    explicit MeterOfTestChannels(const std::string& bus, bool threeChannels = true) : MeterModel(bus.c_str()) {
        for (unsigned i = 0; i < kSlotCount; ++i) {
            errorHandlers[i].reset();
            auto ch = std::make_unique<Channel>(static_cast<int>(i + 1));
            test[i] = ch.get();
            frameLogs[i] = ch->attachFakeLink();
            channels[i] = std::move(ch);
            errorHandlers[i] = std::make_unique<ErrorHandler>(channels[i].get());
            channels[i]->signalZeroingStateChanged().connect(sigc::mem_fun(*this, &MeterModel::onZeroingStateChanged));
            channels[i]->signalChannelStatusChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelStatusChanged));
            channels[i]->signalModeChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelModeChanged));
        }
        shareChannelUnits();
        threeChannelModel = threeChannels;
        // The backplane link: frames land in a log of their own.
        auto link = std::make_shared<CANinterface>(
            std::make_unique<testsupport::FakeTransport>(backplaneLog));
        std::lock_guard<std::mutex> lock(linkMutex);
        backplaneLink = link;
    }
    Channel& channel(unsigned slot) { return *test[slot - 1]; }
    // Frames the slot's card was sent since the last call.
    std::vector<std::string> frames(unsigned slot) { return frameLogs[slot - 1]->take(); }
    // Frames sent to the backplane since the last call.
    std::vector<std::string> backplaneFrames() { return backplaneLog->take(); }
    void setThreeChannel(bool on) { threeChannelModel = on; }
    using MeterModel::publishVectorSum;

private:
    Channel* test[kSlotCount] = {};
    std::shared_ptr<testsupport::FakeBus> frameLogs[kSlotCount];
    std::shared_ptr<testsupport::FakeBus> backplaneLog = std::make_shared<testsupport::FakeBus>();
};

}  // namespace metertest
