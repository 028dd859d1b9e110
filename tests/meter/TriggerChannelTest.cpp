// The waveform view's trigger channel is the user's: a card that goes away
// (given up, its probe gone, restarted) leaves it in force and in the
// settings file, and Run triggers on it once the card is back; the user
// measuring DC on it moves it to the first ready AC channel.
#include "MeterOfTestChannels.h"
#include "MeterTestSupport.h"

#include "channel/ChannelModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const auto* const kErrorQueueOfTheRun = ::testing::AddGlobalTestEnvironment(new metertest::ErrorQueueOfTheRun);

constexpr unsigned kTrigger = 2;
// Card command 2 of slot 2 (node 4): the trigger role, a capture request
// (its first byte 3).
const std::string kTriggerRole = "182#01";
const std::string kCaptureRequest = "182#03";
const std::string kChannel1CaptureRequest = "162#03";

class TriggerChannel : public ::testing::Test {
protected:
    // Three ready channels the user measures AC on, in the waveform view,
    // triggering on channel 2.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(allReadyInAc());
        meter.enterWaveformMode();
        meter.setTriggerChannel(static_cast<int>(kTrigger));
    }
    void allReadyInAc() {
        for (unsigned slot = 1; slot <= 3; ++slot) {
            chtest::TestChannel& ch = meter.channel(slot);
            if (ch.getChannelStatus() != kChannelProbeReady) {
                ASSERT_NO_FATAL_FAILURE(metertest::makeReady(ch));
            }
            setMode(slot, 1);
        }
    }
    // The user's mode for the slot's channel, and its card's report of it.
    void setMode(unsigned slot, int mode) {
        meter.channel(slot).setMode(mode);
        meter.channel(slot).onModeReply(mode, 0, 610.0f);
    }

    // The trigger channel the meter's settings file holds once the save
    // timer has written what changed.
    std::string triggerChannelInFile() {
        EXPECT_TRUE(meter.saveSettingsFile(SettingsSave::kChanged));
        const std::string text = testsupport::readFile(meter.getSettingsPath());
        const std::string key = "triggerchannel: ";
        const std::size_t at = text.find(key);
        return at == std::string::npos ? "" : text.substr(at + key.size(), 1);
    }

    // Run, the cards' capture-state reports acknowledging each phase; the
    // frames the trigger channel's card was sent.
    std::vector<std::string> run() {
        meter.frames(kTrigger);
        meter.startAcquisition();
        for (int phase = 1; phase <= 2 && meter.getCapturePhase() == phase; ++phase)
            for (unsigned slot = 1; slot <= 3; ++slot) meter.onCaptureStateChanged(static_cast<int>(slot), 0);
        return meter.frames(kTrigger);
    }
    static bool sent(const std::vector<std::string>& frames, const std::string& frame) {
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }
    static bool sentStarting(const std::vector<std::string>& frames, const std::string& start) {
        return std::any_of(frames.begin(), frames.end(), [&](const std::string& f) { return f.rfind(start, 0) == 0; });
    }

    testsupport::TempSandbox sandbox;
    std::string bus = testsupport::uniqueBusName("t");
    metertest::MeterOfTestChannels<chtest::TestChannel> meter{bus};
};

TEST_F(TriggerChannel, ACardAwayKeepsTheUsersTriggerChannelAndRunTriggersOnItOnceBack) {
    const struct {
        const char* what;
        std::function<void(chtest::TestChannel&)> away;
        std::function<void(chtest::TestChannel&)> back;
    } cases[] = {
        {"card given up", [](chtest::TestChannel& ch) { ch.markNoCard(); },
         [](chtest::TestChannel& ch) { metertest::makeReady(ch); }},
        {"probe removed", [](chtest::TestChannel& ch) { ch.onProbeChanged(0); },
         [](chtest::TestChannel& ch) { metertest::makeReady(ch); }},
        // A card that restarted reports its own DC until its sync brings it
        // to the user's AC.
        {"card restarted",
         [](chtest::TestChannel& ch) {
             ch.onProbeChanged(1);
             ch.onModeReply(0, 0, 610.0f);
         },
         [](chtest::TestChannel& ch) {
             ch.onModeReply(1, 0, 610.0f);
             metertest::makeReady(ch);
         }},
    };
    ASSERT_EQ(triggerChannelInFile(), "2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.away(meter.channel(kTrigger));
        ASSERT_NE(meter.channel(kTrigger).getChannelStatus(), kChannelProbeReady);
        EXPECT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger));
        EXPECT_EQ(triggerChannelInFile(), "2");
        run();
        EXPECT_EQ(meter.getCapturePhase(), 0) << "Run is refused while the trigger card is away";
        EXPECT_EQ(meter.getAcquisitionState(), 0);

        c.back(meter.channel(kTrigger));
        EXPECT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger));
        const std::vector<std::string> frames = run();
        EXPECT_TRUE(sent(frames, kTriggerRole)) << "the card back triggers";
        EXPECT_TRUE(sentStarting(frames, kCaptureRequest)) << "its capture is asked";
        EXPECT_EQ(meter.getAcquisitionState(), 1);
        meter.stopAcquisition();
        EXPECT_EQ(triggerChannelInFile(), "2");
    }
}

// The user's DC on the trigger channel ends the choice: the first ready AC
// channel triggers from then on, in the file too.  So does DC asked while
// its card was away, once another channel's probe becomes ready.
TEST_F(TriggerChannel, TheUsersDcOnTheTriggerChannelMovesIt) {
    chtest::TestChannel& trigger = meter.channel(kTrigger);
    trigger.setMode(0);
    trigger.onModeReply(0, 0, 610.0f);
    EXPECT_EQ(meter.getTriggerChannel(), 1);
    EXPECT_EQ(triggerChannelInFile(), "1");
    meter.frames(1);
    run();
    EXPECT_TRUE(sentStarting(meter.frames(1), kChannel1CaptureRequest)) << "channel 1's capture is asked";
    meter.stopAcquisition();

    meter.setTriggerChannel(3);
    meter.channel(1).onProbeChanged(0);
    meter.channel(3).markNoCard();
    meter.channel(3).setMode(0);   // asked while its card is away
    EXPECT_EQ(meter.getTriggerChannel(), 3) << "no ready AC channel to move to";
    ASSERT_NO_FATAL_FAILURE(metertest::makeReady(meter.channel(1)));
    EXPECT_EQ(meter.getTriggerChannel(), 1);
    EXPECT_EQ(triggerChannelInFile(), "1");
}

// Wherever the program moves the trigger channel, the move is the user's
// choice from then on: the save timer writes it, so that a restart triggers
// on the channel in force.  So too where the move comes as a probe settles
// (under the program's own settings of that probe), and where channel 2's
// DC found no ready AC channel and one becomes ready later.
TEST_F(TriggerChannel, TheChannelTheProgramMovesItToIsWritten) {
    const struct {
        const char* what;
        std::function<void()> away;    // before the user's DC on channel 2
        std::function<void()> later;   // after it
        int movedTo;
    } cases[] = {
        {"an AC channel ready", [] {}, [] {}, 1},
        {"cards 1 and 3 given up, card 1 back",
         [&] {
             meter.channel(1).markNoCard();
             meter.channel(3).markNoCard();
         },
         [&] { metertest::makeReady(meter.channel(1)); }, 1},
        // Its card restarted: its own DC until its sync brings it to AC,
        // while its probe settles.
        {"card 1 restarted, AC before its probe is ready",
         [&] {
             meter.channel(1).onProbeChanged(1);
             meter.channel(1).onModeReply(0, 0, 610.0f);
             meter.channel(3).markNoCard();
         },
         [&] {
             meter.channel(1).onModeReply(1, 0, 610.0f);
             EXPECT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger)) << "probe 1 not ready yet";
             metertest::makeReady(meter.channel(1));
         },
         1},
        {"channels 1 and 3 in DC, then channel 3 in AC",
         [&] {
             setMode(1, 0);
             setMode(3, 0);
         },
         [&] { setMode(3, 1); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(allReadyInAc());
        meter.setTriggerChannel(static_cast<int>(kTrigger));
        ASSERT_EQ(triggerChannelInFile(), "2");

        c.away();
        setMode(kTrigger, 0);
        c.later();
        EXPECT_EQ(meter.getTriggerChannel(), c.movedTo);
        EXPECT_EQ(triggerChannelInFile(), std::to_string(c.movedTo));
    }
}

}  // namespace
