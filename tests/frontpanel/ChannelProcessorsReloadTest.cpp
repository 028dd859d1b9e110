// Engineer > Testing > "Initialize Chnl Procs" on the program's window, with
// the menus' scripted cards: the classifier's backplane lines through the
// reload.  They say what the verdict says: off from the moment the channels
// serve no reading (the cards given up for the load), off through the load
// and the cards' syncs, sorted again from the first reading after it.
#include "MenusFixture.h"

#include "channel/ClassifierController.h"
#include "frontpanel/Menu.h"
#include "meter/DelfinoBootloader.h"
#include "widgets/GuiThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using menustest::follow;
using menustest::Instrument;
using menustest::press;
namespace ct = channeltest;

namespace {

constexpr unsigned kSlots[] = {1, 2, 3};

// Polls done with a deadline, running meanwhile the work that the window's
// model handlers hand to the GUI thread (this thread).
bool settles(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s) {
    return testsupport::waitUntil(
        [&done] {
            gui::runPending();
            return done();
        },
        deadline);
}

// The (line, level) of each classifier frame 0x149 [channel, line, level]
// the host sent for the slot's channel since the card's record was cleared,
// in the order sent.  Every frame sent before the call is in.
std::vector<std::pair<int, int>> lineFrames(unsigned slot) {
    ct::ScriptedCard& card = Instrument::get().card(slot);
    EXPECT_TRUE(card.catchUp()) << "card " << slot << " did not catch up with the bus";
    std::vector<std::pair<int, int>> out;
    for (const can_frame& f : card.frames(ct::kClassifierId))
        if (f.can_dlc == 3 && f.data[0] == slot) out.emplace_back(f.data[1], f.data[2]);
    return out;
}

// The level each line (0 low, 1 high) was left at by the frames; -1 for a
// line none of them set.
std::array<int, 2> levels(const std::vector<std::pair<int, int>>& frames) {
    std::array<int, 2> out = {-1, -1};
    for (const auto& f : frames)
        if (f.first == 0 || f.first == 1) out[static_cast<std::size_t>(f.first)] = f.second;
    return out;
}

// The lines a verdict lights: line 0 for low, line 1 for high.
std::array<int, 2> litBy(int verdict) { return {verdict == kClassLow ? 1 : 0, verdict == kClassHigh ? 1 : 0}; }

// Bursts of one-sample readings at half the full scale of the range in
// force, above the upper limit (+5 G) or below the lower one (-5 G), until
// the classifier has sorted one as the verdict.
void sortReading(unsigned slot, int verdict) {
    Instrument& inst = Instrument::get();
    ChannelModel& ch = inst.channel(slot);
    const float sign = verdict == kClassHigh ? 1.0f : -1.0f;
    EXPECT_TRUE(settles([&] {
        ch.setSamplesPerAverage(1);
        inst.card(slot).sendSamples(sign * 0.5f * ch.getRangeSpec()->getFullScale(), 20);
        return testsupport::waitUntil([&] { return inst.classifier(slot).getState() == verdict; }, 50ms);
    }))
        << "channel " << slot << " sorted no reading as " << verdict;
}

}  // namespace

// While FAIL? says NPC no line is lit: the lines are off from the moment the
// reload gives the cards up (the frames went out before the verdicts were
// withdrawn), no frame lights one through the load and the cards' syncs,
// and the first reading after it lights the line of its verdict.  Each
// round one reload, each channel on a line of its own; the two rounds light
// each channel's other line.
TEST(ChannelProcessorsReload, NoClassifierLineIsLitWithoutAReading) {
    Instrument& inst = Instrument::get();
    MainWindow& w = inst.window();
    Menu* testing = follow(w.engineerMenu, {"Testing"});
    ASSERT_NE(testing, nullptr);
    struct Round {
        const char* what;
        int verdicts[3];   // channels 1-3
    } const rounds[] = {
        {"channels 1 and 3 low, 2 high", {kClassLow, kClassHigh, kClassLow}},
        {"channels 1 and 3 high, 2 low", {kClassHigh, kClassLow, kClassHigh}},
    };
    std::array<std::pair<float, float>, 3> limitsBefore;
    for (unsigned slot : kSlots) {
        ClassifierController& c = inst.classifier(slot);
        limitsBefore[slot - 1] = {c.getUpperThreshold(), c.getLowerThreshold()};
        c.setThresholds(5.0f, -5.0f);
        c.setMode(kClassifierOn);
    }
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        for (unsigned slot : kSlots) inst.card(slot).clear();
        for (unsigned slot : kSlots) {
            const int verdict = round.verdicts[slot - 1];
            sortReading(slot, verdict);
            EXPECT_EQ(levels(lineFrames(slot)), litBy(verdict)) << "channel " << slot << " before the reload";
        }
        std::size_t sentBefore[3];
        for (unsigned slot : kSlots) sentBefore[slot - 1] = lineFrames(slot).size();

        // The console's lines of the reload are not the test's output (nor
        // its failures: what they check is taken meanwhile, judged after).
        testing::internal::CaptureStdout();
        const bool pressed = press(testing, "Initialize\nChnl Procs");
        // The cards are given up: no verdict, and the lines say so already.
        int stateThen[3];
        std::array<int, 2> levelsThen[3];
        for (unsigned slot : kSlots) {
            stateThen[slot - 1] = inst.classifier(slot).getState();
            levelsThen[slot - 1] = levels(lineFrames(slot));
        }
        const bool reloaded = pressed && settles([&] { return !w.bootloader->isRunning(); });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pressed);
        for (unsigned slot : kSlots) {
            EXPECT_EQ(stateThen[slot - 1], kClassNone) << "channel " << slot;
            EXPECT_EQ(levelsThen[slot - 1], (std::array<int, 2>{0, 0}))
                << "channel " << slot << " as the reload gives its card up";
        }
        ASSERT_TRUE(reloaded) << "the reload did not end";
        w.bootloader->join();   // its thread has ended: collected, not left to the exit
        inst.readyProbes();

        for (unsigned slot : kSlots) {
            EXPECT_EQ(inst.classifier(slot).getState(), kClassNone) << "channel " << slot << " before a reading";
            const auto frames = lineFrames(slot);
            for (std::size_t i = sentBefore[slot - 1]; i < frames.size(); ++i)
                EXPECT_EQ(frames[i].second, 0) << "channel " << slot << ": frame " << i << " lit line "
                                               << frames[i].first << " with no reading";
        }
        for (unsigned slot : kSlots) {
            const int verdict = round.verdicts[slot - 1];
            sortReading(slot, verdict);
            EXPECT_EQ(levels(lineFrames(slot)), litBy(verdict)) << "channel " << slot << " after the reload";
        }
    }
    for (unsigned slot : kSlots) {
        ClassifierController& c = inst.classifier(slot);
        c.setMode(kClassifierOff);
        c.takeThresholds(limitsBefore[slot - 1].first, limitsBefore[slot - 1].second);
    }
}

// What a card says between the reload giving it up and its link going down
// (here the answer to a hello, which makes a card count present again) is
// undone: no card counts as present during the load.
TEST(ChannelProcessorsReload, NoCardCountsAsPresentDuringTheLoad) {
    Instrument& inst = Instrument::get();
    MainWindow& w = inst.window();
    Menu* testing = follow(w.engineerMenu, {"Testing"});
    ASSERT_NE(testing, nullptr);
    std::atomic<bool> armed{true};
    bool heard = false;
    // On this thread, as the reload gives channel 1's card up.
    sigc::connection speaks = inst.channel(1).signalChannelStatusChanged().connect([&](int, int status) {
        if (status != kChannelNoProbe || !armed.exchange(false)) return;
        inst.card(1).out().sendHelloReply(1);
        heard = testsupport::waitUntil([&] { return inst.channel(1).isCardPresent(); }, 5s);
    });
    testing::internal::CaptureStdout();
    const bool pressed = press(testing, "Initialize\nChnl Procs");
    bool present[3];
    for (unsigned slot : kSlots) present[slot - 1] = inst.channel(slot).isCardPresent();
    speaks.disconnect();
    const bool reloaded = pressed && settles([&] { return !w.bootloader->isRunning(); });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(heard) << "channel 1 did not hear its card before the links went down";
    for (unsigned slot : kSlots) EXPECT_FALSE(present[slot - 1]) << "channel " << slot << " during the load";
    ASSERT_TRUE(reloaded) << "the reload did not end";
    w.bootloader->join();
    inst.readyProbes();
}
