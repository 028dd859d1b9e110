// Fixtures of the channel-model tests: a channel whose card link is a fake
// endpoint that records every frame the model sends, and access to the
// state a test needs to set up (probe ready, the present reading ...).
#pragma once

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "support/FakeTransport.h"

#include <memory>
#include <mutex>
#include <string>

namespace chtest {

// A channel model with test access to its protected state.
class TestChannel : public ChannelModel {
public:
    explicit TestChannel(int channelNumber = 1) : ChannelModel(channelNumber, "unused") {}

    // Gives the model a link on a fake endpoint; the frames it sends land
    // in the returned bus (FakeBus::take).
    std::shared_ptr<testsupport::FakeBus> attachFakeLink() {
        auto bus = std::make_shared<testsupport::FakeBus>();
        auto l = std::make_shared<CANinterface>(std::make_unique<testsupport::FakeTransport>(bus));
        std::lock_guard<std::mutex> lock(linkMutex);
        canInterface = l;
        return bus;
    }

    // A status the card reported: its card is there.
    void setStatus(int status) {
        cardPresent = true;
        channelStatus = status;
    }
    // A reading made: the channel's reading is live while the probe is ready.
    void setReading(float gauss) {
        std::lock_guard<std::mutex> lock(servedMutex);
        value = gauss;
        overRange = false;
        readingRange = range.load();   // measured on the range in force
        measured = true;
    }
    // The card lost, then back with the first reading of a new spell, each
    // step in the order the channel makes it.
    void loseCard() {
        cardPresent = false;
        channelStatus = kChannelNoProbe;
    }
    void returnWithReading(float gauss) {
        {
            std::lock_guard<std::mutex> lock(servedMutex);
            measured = false;
            cardPresent = true;
            channelStatus = kChannelProbeReady;
        }
        std::lock_guard<std::mutex> lock(servedMutex);
        value = gauss;
        readingRange = range.load();
        ++readingSpell;
        measured = true;
    }
    void setRelativeStateRaw(int state) { relativeState = state; }
    void setRelativeOffsetRaw(float gauss) { relativeOffset = gauss; }
    void setManualZeroRaw(int state, float gauss) {
        manualZeroState = state;
        manualZeroOffset = gauss;
    }
    void setCaptureStateRaw(int state) { captureState = state; }
    void setBoardTexts(const char* model, const char* rev, const char* serial, const char* date) {
        std::lock_guard<std::mutex> lock(textMutex);
        copyText(boardModel, sizeof boardModel, model);
        copyText(boardRevision, sizeof boardRevision, rev);
        copyText(boardSerial, sizeof boardSerial, serial);
        copyText(boardCalDate, sizeof boardCalDate, date);
    }
    int fillBuffer() const { return fillWaveformBuffer; }
    int readyBuffer() const { return readyWaveformBuffer; }
    bool isCaptureRunning() const { return captureRunning; }
    bool isSaveTimerActive() const { return settingsSaveTimer.isActive(); }
    void stopSaveTimer() { settingsSaveTimer.stop(); }
    // The settle timer's end, with probe data read.
    void settleProbe() {
        settlePending = true;
        onProbeSettled();
    }
    std::string fileContents() { return getSettingsFile().text(); }
    // The card synced: its card-ready handled.
    void setLinkSynced() { linkState = kLinkSynced; }
    // A link whose card has not reported ready yet (onCardReady handles it).
    void setLinkOpening() { linkState = kLinkOpening; }
};

}  // namespace chtest
