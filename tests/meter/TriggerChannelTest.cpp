// The waveform view's trigger channel is the user's: a card that goes away
// (given up, its probe gone, restarted) leaves it in force and in the
// settings file, and Run triggers on it once the card is back; the user
// measuring DC on it moves it to the first ready AC channel, which is one
// the user measures AC on too.  A reset, a restore or option 7 judges it
// once the records are applied.
#include "MeterOfTestChannels.h"
#include "MeterTestSupport.h"

#include "channel/ChannelModel.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "support/Turns.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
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
    // The card of the slot answers the last mode frame it was sent, if any
    // came since the last look, with the mode it asked for.
    void answerMode(unsigned slot) {
        char id[8];
        std::snprintf(id, sizeof id, "%03X#", 0x140 + 0x20 * slot);   // card command 0, set mode
        int mode = -1;
        for (const std::string& f : meter.frames(slot))
            if (f.compare(0, 4, id) == 0) mode = static_cast<int>(std::strtol(f.substr(4, 2).c_str(), nullptr, 16));
        if (mode >= 0) meter.channel(slot).onModeReply(mode, 0, 610.0f);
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

using Files = std::map<std::string, std::string>;   // name in the data folder -> text

// No pause after each setting a record's application sends a card (the
// cards answer in the tests' own time), while it lives.
struct NoSettingPause {
    NoSettingPause() { ChannelModel::setSettingPause(std::chrono::milliseconds(0)); }
    ~NoSettingPause() { ChannelModel::setSettingPause(std::chrono::milliseconds(20)); }
};

// A reset or a restore with the view open: the trigger channel is judged once
// every record is applied, so the meter record's channel stands unless the
// records as a whole make it impossible; then it moves to the first ready
// channel that its card and its record say is AC.  The cards answer the
// mode of their records as each is applied (a card answers within the
// pause after each setting), or after the restore; a card given up answers
// nothing.  Judged after each answer, channel 2's DC (the factory's trigger
// channel) moved the trigger to channel 3, still AC in force, whose record
// turned DC a moment later: the factory's channel was lost, in the file too.
// Judged after each channel's record, channel 1's DC (the record's trigger
// channel) would move it to channel 3 while channel 2, the first AC channel
// of the records, still runs the DC of before.  (With the cards answering
// after it, in slot order, each answer is judged as it comes: channel 1's DC
// comes before channel 2's AC and moves the trigger to channel 3; that case
// is left out.)
TEST_F(TriggerChannel, AResetOrARestoreKeepsTheRecordsTriggerChannelUnlessTheRecordsMakeItImpossible) {
    const NoSettingPause quick;
    struct Case {
        const char* what;
        unsigned profile;
        Files files;
        unsigned away;       // a card given up before it (0: none)
        unsigned dcBefore;   // a channel the user measures DC on before it (0: none)
        bool answersAfter;   // also with the cards answering after it
        int trigger;         // in force and in the file after it
    };
    const Case cases[] = {
        {"*RST: every channel DC, the factory's channel 2", 0,
         {{"bp", "triggerchannel: 2\n"}, {"ch1", "mode: 0\n"}, {"ch2", "mode: 0\n"}, {"ch3", "mode: 0\n"}}, 0, 0, true,
         2},
        {"*RCL 1: channels 2 and 3 DC, card 1 away (its record AC)", 1,
         {{"bp", "triggerchannel: 2\n"}, {"ch1", "mode: 1\n"}, {"ch2", "mode: 0\n"}, {"ch3", "mode: 0\n"}}, 1, 0, true,
         2},
        {"*RCL 1: channel 3 DC, its record's trigger channel, channel 2 AC", 1,
         {{"bp", "triggerchannel: 3\n"}, {"ch1", "mode: 0\n"}, {"ch2", "mode: 1\n"}, {"ch3", "mode: 0\n"}}, 0, 0, true,
         2},
        {"*RCL 1: channel 1 DC, its record's trigger channel, channels 2 (DC before it) and 3 AC", 1,
         {{"bp", "triggerchannel: 1\n"}, {"ch1", "mode: 0\n"}, {"ch2", "mode: 1\n"}, {"ch3", "mode: 1\n"}}, 0, 2, false,
         2},
    };
    for (const Case& c : cases) {
        for (const bool answersAsApplied : {true, false}) {
            if (!answersAsApplied && !c.answersAfter) continue;
            SCOPED_TRACE(std::string(c.what) + (answersAsApplied ? ", the cards answering as it applies them"
                                                                  : ", the cards answering after it"));
            ASSERT_NO_FATAL_FAILURE(allReadyInAc());
            meter.setTriggerChannel(static_cast<int>(kTrigger));
            ASSERT_EQ(triggerChannelInFile(), "2");
            if (c.away != 0) meter.channel(c.away).markNoCard();
            if (c.dcBefore != 0) setMode(c.dcBefore, 0);
            const std::string folder = "profiles/" + std::to_string(c.profile) + "/";
            for (const auto& [name, text] : c.files) testsupport::writeFile(platform::dataFile(folder + name), text);
            std::vector<sigc::connection> answering;
            for (unsigned slot = 1; slot <= 3; ++slot) {
                meter.frames(slot);
                if (answersAsApplied && slot != c.away)
                    answering.push_back(meter.channel(slot).signalWaveformScaleChanged().connect(
                        [this, slot](int, int) { answerMode(slot); }));
            }
            ASSERT_TRUE(c.profile == 0 ? meter.restoreDefaults() : meter.restoreProfile(c.profile));
            for (sigc::connection& a : answering) a.disconnect();
            for (unsigned slot = 1; slot <= 3; ++slot)
                if (slot != c.away) answerMode(slot);
            EXPECT_EQ(meter.getTriggerChannel(), c.trigger);
            EXPECT_EQ(triggerChannelInFile(), std::to_string(c.trigger));
            if (c.away != 0) metertest::makeReady(meter.channel(c.away));
        }
    }
}

// A card's answer that comes while the meter's record is being applied,
// when the trigger channel is for a moment the default (2) before the
// record's (3), is no judgement of the trigger channel: judged then,
// channel 2's DC moved it to channel 1 as the user's choice, and the move
// outlived the record's channel (a change noted during the application is
// applied again at its end).  Judged once every record is applied, the
// record's channel stands.
TEST_F(TriggerChannel, ACardsAnswerWhileTheMetersRecordIsAppliedLeavesTheRecordsChannel) {
    const NoSettingPause quick;
    meter.setTriggerChannel(3);
    const Files profile = {{"bp", "triggerchannel: 3\n"}, {"ch1", "mode: 1\n"}, {"ch2", "mode: 0\n"}, {"ch3", "mode: 1\n"}};
    for (const auto& [name, text] : profile) testsupport::writeFile(platform::dataFile("profiles/1/" + name), text);
    bool answered = false;
    sigc::connection answering = meter.signalTriggerChannelChanged().connect([&](int slot) {
        if (slot != 2 || answered) return;
        answered = true;
        meter.channel(2).onModeReply(0, 0, 610.0f);   // channel 2's card: the DC of its record
    });
    ASSERT_TRUE(meter.restoreProfile(1));
    answering.disconnect();
    ASSERT_TRUE(answered) << "the default channel was not in force for a moment";
    EXPECT_EQ(meter.getTriggerChannel(), 3);
    EXPECT_EQ(triggerChannelInFile(), "3");
}

// A restore that the stop cuts short once the meter's record is applied,
// before the channels' are, judges no trigger channel: the channels in
// force are then none of the records', and a move judged on them would be
// noted as the user's choice, which the stop writes and a restart brings.
// (Here the profile's channel 1, measured DC in force and in its record,
// would give way to channel 2.)
TEST_F(TriggerChannel, ARestoreTheStopCutsShortJudgesNoTriggerChannel) {
    const NoSettingPause quick;
    const testsupport::TurnsBackAtEnd goOnAfter;
    setMode(1, 0);
    ASSERT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger));
    const Files profile = {{"bp", "triggerchannel: 1\n"}, {"ch1", "mode: 0\n"}, {"ch2", "mode: 1\n"}, {"ch3", "mode: 1\n"}};
    for (const auto& [name, text] : profile) testsupport::writeFile(platform::dataFile("profiles/1/" + name), text);
    sigc::connection stopping = meter.signalTriggerChannelChanged().connect([](int slot) {
        if (slot == 1) commands::beginStop();
    });
    meter.restoreProfile(1);
    stopping.disconnect();
    ASSERT_TRUE(commands::stopBegun()) << "the profile's trigger channel was never applied";
    EXPECT_EQ(meter.getTriggerChannel(), 1);
    EXPECT_EQ(meter.getSettingsFile().value("triggerchannel:"), "1") << "the record the stop writes";
}

// A channel whose record is DC is no AC channel to move to, even while its
// card still reports AC (its answer not in yet): whether the user's DC or
// option 7's file made it so.  Channel 2, the trigger channel, is DC with no
// ready AC channel to move to; channel 3's record turns DC while its probe
// is away, and its probe is ready again before its card's answer.
TEST_F(TriggerChannel, AChannelWhoseRecordIsDcIsNoChannelToMoveToWhileItsCardStillReportsAc) {
    const NoSettingPause quick;
    const struct {
        const char* what;
        std::function<void()> turnDc;
    } cases[] = {
        {"the user's DC", [&] { meter.channel(3).setMode(0); }},
        {"option 7",
         [&] {
             testsupport::writeFile(platform::dataFile("ch3"), "mode: 0\n");
             meter.reloadChannelSettings(meter.channel(3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(allReadyInAc());
        meter.setTriggerChannel(static_cast<int>(kTrigger));
        meter.channel(1).markNoCard();
        meter.channel(3).onProbeChanged(0);
        setMode(kTrigger, 0);
        ASSERT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger)) << "no ready AC channel";
        c.turnDc();
        ASSERT_EQ(meter.channel(3).getMode(), 1) << "its card's answer not in yet";
        metertest::makeReady(meter.channel(3));
        EXPECT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger));
        meter.channel(3).onModeReply(0, 0, 610.0f);
        EXPECT_EQ(meter.getTriggerChannel(), static_cast<int>(kTrigger));
        EXPECT_EQ(triggerChannelInFile(), "2");
        metertest::makeReady(meter.channel(1));
    }
}

}  // namespace
