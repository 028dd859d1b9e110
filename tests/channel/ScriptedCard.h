// A channel card scripted by a test: a second endpoint on the test's private
// emulated bus that records every frame the host sends and answers the
// commands a real card answers at once (hello, range, mode, diagnostic
// queries), so that one ChannelModel can be driven frame by frame.  It
// streams only when fed: making one switches the card watch off
// (ChannelModel::setCardWatchFloor).
#pragma once

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "platform/CanTransport.h"

#include <linux/can.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace channeltest {

// Command codes of the host's frames to a card.
enum Command : unsigned {
    kSetMode = 0x00, kSetRange = 0x01, kTrigger = 0x02, kResetPeaks = 0x04, kSendAll = 0x05,
    kSetGain = 0x09, kHello = 0x0A, kDadc = 0x14, kZero = 0x16,
};
constexpr unsigned kClassifierId = 0x149;

float gainOf(const can_frame& f);   // the float of a 0x09 [8/9, BEF] frame

class ScriptedCard {
public:
    ScriptedCard(const std::string& bus, int channel);
    ~ScriptedCard();

    // What the card answers by itself.
    std::atomic<bool> answerHello{true};
    std::atomic<bool> echoRange{true};
    std::atomic<std::size_t> rangeReplies{0};   // range replies sent
    std::atomic<bool> echoMode{true};
    std::atomic<bool> answerQueries{true};
    std::atomic<int> queryDelayMs{0};
    std::atomic<float> queryValue{1.25f};
    std::atomic<float> sampleRate{610.0f};
    std::atomic<int> answeredQueries{0};

    CANinterface& out() { return *sender; }
    int channel() const { return cardChannel; }

    // Frames the host sent to this card (by command code) or to the backplane
    // classifier outputs (kClassifierId).
    std::vector<can_frame> frames(unsigned command) const;
    std::size_t count(unsigned command) const { return frames(command).size(); }
    // The command of every frame recorded, in the order the host sent them.
    std::vector<unsigned> commands() const;
    bool waitForCount(unsigned command, std::size_t n,
                      std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // Every frame sent on the bus before the call has been recorded (and
    // answered): the card reads the bus in the order frames were sent, so a
    // marker it sends itself comes back after them.  A frame the host sent
    // before an event the test saw (a reading made, a state changed) may
    // still be on its way to the record until then.
    bool catchUp(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Forgets the frames recorded so far, once it has caught up: whatever
    // the host sent before the call is never recorded after it.
    void clear();

    // Probe found, its configuration (class) and the multiplier item that
    // completes the probe data.
    void insertProbe(int probeClass = 3);
    // The probe's data alone, as a send-all's answer repeats it.
    void sendProbeData(int probeClass = 3);
    void removeProbe();
    void sendSamples(float value, int n, int status = 0);

private:
    void recordLoop();
    void answer(const can_frame& f);

    int cardChannel;
    unsigned cardNode;
    std::uint32_t markerOwner;
    std::unique_ptr<CANinterface> sender;
    std::unique_ptr<platform::CanTransport> listener;
    mutable std::mutex mutex;
    std::vector<can_frame> recorded;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> markersSent{0};
    std::atomic<std::uint32_t> markerSeen{0};
    std::thread recorder;
};

// A channel model whose timers a test may shorten and whose skip counter it
// may read.
class TestChannel : public ChannelModel {
public:
    using ChannelModel::ChannelModel;
    Timer& startup() { return startupTimer; }
    Timer& settle() { return settleTimer; }
    Timer& zeroTimeout() { return zeroTimeoutTimer; }
    Timer& rate() { return rateTimer; }
    Timer& saveTimer() { return settingsSaveTimer; }
    Timer& watchTimer() { return cardWatchTimer; }
    int skipping() const { return samplesToSkip; }
    // The rate the samples came at, as the rate timer measures it (its
    // timer stopped: skips of half a second are this many samples).
    void setReceivedRate(float hz) { receivedSampleRate = hz; }
    // The pace clock's time the pace timer was set to end at.
    long long paceTimerDue() const {
        std::lock_guard<std::mutex> lock(paceMutex);
        return paceTimerDueNs;
    }
    // The card's last frequency report, in hertz, whatever the stream.
    float reportedHz() const {
        std::lock_guard<std::mutex> lock(textMutex);
        return reportedFreq;
    }
    // How long a mode or filter request is trusted over the card's report.
    using ChannelModel::kModeRequestWindow;
    using ChannelModel::getClipBits;
    using ChannelModel::getDiagDecimals;
    using ChannelModel::getDiagUnitText;
    using ChannelModel::getRawValue;
    using ChannelModel::isRawOverRange;
};

}  // namespace channeltest
