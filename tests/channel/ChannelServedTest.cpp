// The reading a channel serves (ChannelModel::getServedReading), with its
// card scripted frame by frame: each restart of the card's stream serves no
// reading until one of the new stream, never the reading from before (nor one
// averaged across the restart); an over-range reading has no value; the
// frequency comes from the present stream only.
#include "ChannelFixture.h"

#include <atomic>
#include <functional>
#include <memory>

using namespace channeltest;
using Kind = ServedReading::Kind;

namespace {

class ChannelServed : public ChannelFixture {
protected:
    // Ready on the fixed 30 G range, four samples a reading, and a first
    // reading of 5 G.
    void liveAtFive() {
        makeReady();
        // The range reply drops what is being averaged: wait for it.
        model.setRange(0);
        ASSERT_TRUE(waitForRange(0));
        model.setSamplesPerAverage(4);
        feed(5.0f, 4, 1);
        ASSERT_TRUE(served().isLive());
    }
    ServedReading served() const { return model.getServedReading(); }
    bool waitForKind(Kind kind) {
        return testsupport::waitUntil([&] { return served().kind == kind; });
    }
};

// For each restart: half an average of 100 G before it, the other half of
// 8 G after it.  Between the two the channel serves no reading (or says it
// zeroes); the first reading after it is 8 G, of a new spell.
TEST_F(ChannelServed, EachRestartOfTheStreamServesNoReadingUntilOneOfItsOwn) {
    struct Case {
        const char* what;
        std::function<void(TestChannel&, ScriptedCard&)> restart;
        Kind during;
        std::function<void(TestChannel&, ScriptedCard&)> end;   // null: nothing ends it
    };
    const Case cases[] = {
        // Samples still on their way when the zero began come before its end.
        {"a zero", [](TestChannel& m, ScriptedCard&) { m.startZero(); }, Kind::kZeroing,
         [](TestChannel&, ScriptedCard& c) {
             c.sendSamples(100.0f, 2);
             c.out().sendZeroDone(kChannel, 0);
         }},
        {"a zero that timed out", [](TestChannel& m, ScriptedCard&) { m.startZero(); }, Kind::kZeroing,
         [](TestChannel& m, ScriptedCard&) { m.onZeroTimeout(); }},
        {"AC", [](TestChannel&, ScriptedCard& c) { c.out().sendModeReply(kChannel, 1, 0, 610.0f); },
         Kind::kNoReadingYet, nullptr},
        {"DC again", [](TestChannel&, ScriptedCard& c) { c.out().sendModeReply(kChannel, 0, 0, 610.0f); },
         Kind::kNoReadingYet, nullptr},
        // The card's answer marks where its samples of the new mode begin.
        {"a diagnostic mode",
         [](TestChannel& m, ScriptedCard& c) {
             m.setDiagMode(2);
             c.out().sendDiagModeReply(kChannel, 2, "V");
         },
         Kind::kNoReadingYet, nullptr},
        {"flux again",
         [](TestChannel& m, ScriptedCard& c) {
             m.setDiagMode(0);
             c.out().sendDiagModeReply(kChannel, 0, "??");
         },
         Kind::kNoReadingYet, nullptr},
    };
    liveAtFive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned spell = served().spell;
        const std::size_t before = readingCount();
        card.sendSamples(100.0f, 2);
        flushCard();
        c.restart(model, card);
        ASSERT_TRUE(waitForKind(c.during));
        if (c.end) {
            c.end(model, card);
            ASSERT_TRUE(waitForKind(Kind::kNoReadingYet));
        }
        // The mode report sets the averaging again.
        model.setSamplesPerAverage(4);
        EXPECT_EQ(served().gauss, 0.0f) << "no value served";
        card.sendSamples(8.0f, 4);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const ServedReading r = served();
            return r.kind == Kind::kValue || r.kind == Kind::kDiagnostic;
        }));
        const ServedReading r = served();
        if (r.kind == Kind::kValue) {
            EXPECT_FLOAT_EQ(r.gauss, 8.0f) << "nothing averaged before the restart";
        }
        EXPECT_FLOAT_EQ(model.getRawValue(), 8.0f);
        EXPECT_EQ(r.spell, spell + 1);
        // The reading is announced after it is stored.
        EXPECT_TRUE(testsupport::waitUntil([&] { return readingCount() >= before + 1; }));
    }
}

// The first reading after the probe became ready (the card back) is over
// range: the channel reads over range, with that reading's sign, and serves
// no value (the one from before is not this probe's).
TEST_F(ChannelServed, AnOverRangeFirstReadingServesNoValue) {
    liveAtFive();
    card.removeProbe();
    ASSERT_TRUE(waitForKind(Kind::kNoProbe));
    card.insertProbe(3);
    ASSERT_TRUE(waitForKind(Kind::kNoReadingYet));
    model.rate().stop();
    model.setSamplesPerAverage(1);
    card.sendSamples(-50.0f, 1);
    ASSERT_TRUE(waitForKind(Kind::kOverRange));
    const ServedReading r = served();
    EXPECT_FALSE(r.isLive());
    EXPECT_TRUE(r.isReading());
    EXPECT_TRUE(r.negative);
    EXPECT_EQ(r.gauss, 0.0f);
    EXPECT_STREQ(r.jsonText(), "-Overrange");
    EXPECT_FLOAT_EQ(model.getRawValue(), 5.0f) << "the last value in range stays, flagged";
}

// The frequency is served only once the present stream has reported one:
// the card lost and back, or a zero, drop the one reported before.
TEST_F(ChannelServed, TheFrequencyOfThePresentStreamOnly) {
    liveAtFive();
    card.out().sendFrequency(kChannel, 50.0f);
    ASSERT_TRUE(testsupport::waitUntil([&] { return served().hasFrequency; }));
    EXPECT_FLOAT_EQ(served().frequencyHz, 50.0f);

    model.markNoCard();
    card.out().sendHelloReply(kChannel);
    card.insertProbe(3);
    ASSERT_TRUE(waitForKind(Kind::kNoReadingYet));
    model.setSamplesPerAverage(1);
    feed(6.0f, 1, 1);
    ASSERT_TRUE(served().isLive());
    EXPECT_FALSE(served().hasFrequency) << "none reported since the card came back";
    card.out().sendFrequency(kChannel, 60.0f);
    ASSERT_TRUE(testsupport::waitUntil([&] { return served().hasFrequency; }));
    EXPECT_FLOAT_EQ(served().frequencyHz, 60.0f);

    model.startZero();
    EXPECT_FALSE(served().hasFrequency) << "none while zeroing";
}

// A reading is served with the range it was measured on until one of the
// new range comes: 200 G read on 300 G stays a 300 G reading (in range, its
// format) after the card took 30 G, never a 30 G reading beyond that range's
// limit, unflagged.  In the unit in force when it is served.
TEST_F(ChannelServed, AReadingKeepsTheRangeItWasMeasuredOnUntilTheNextOne) {
    makeReady();
    ASSERT_NO_FATAL_FAILURE(setRangeAndWait(1));
    model.setSamplesPerAverage(1);
    feed(200.0f, 1, 1);
    ASSERT_TRUE(served().isLive());

    ASSERT_NO_FATAL_FAILURE(setRangeAndWait(0));
    ServedReading r = served();
    ASSERT_TRUE(r.isLive());
    EXPECT_FLOAT_EQ(r.gauss, 200.0f);
    EXPECT_EQ(r.rangeIndex, 1);
    EXPECT_EQ(r.range->getRangeName(), "300G");
    model.setFluxUnits(1);
    r = served();
    EXPECT_EQ(r.rangeIndex, 1);
    EXPECT_EQ(r.range->getRangeName(), model.getRangeName(1));
    EXPECT_NEAR(r.inUnits(), 0.02f, 1e-6f) << "200 G in tesla";

    feed(20.0f, 1, 1);
    r = served();
    ASSERT_TRUE(r.isLive());
    EXPECT_EQ(r.rangeIndex, 0);
    EXPECT_EQ(r.range->getRangeName(), model.getRangeName(0));
}

// A hold reset or a relative "once" asked while the channel serves no value
// (zeroing, no reading yet on a new stream) takes the first reading that
// counts after it, never the reading from before (here 5 G).
TEST_F(ChannelServed, AHoldResetOrARelativeOnceWithoutAValueTakesTheFirstReadingThatCounts) {
    struct Case {
        const char* what;
        std::function<void(TestChannel&, ScriptedCard&)> restart;
        std::function<void(TestChannel&, ScriptedCard&)> end;   // null: nothing ends it
    };
    const Case restarts[] = {
        {"a zero", [](TestChannel& m, ScriptedCard&) { m.startZero(); },
         [](TestChannel&, ScriptedCard& c) { c.out().sendZeroDone(kChannel, 0); }},
        {"AC", [](TestChannel&, ScriptedCard& c) { c.out().sendModeReply(kChannel, 1, 0, 610.0f); }, nullptr},
    };
    liveAtFive();
    for (const Case& c : restarts) {
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (relative ? ", relative once" : ", hold reset"));
            model.disableRelative();
            model.setSamplesPerAverage(4);
            card.sendSamples(5.0f, 4);
            flushCard();
            ASSERT_TRUE(served().isLive());
            ASSERT_EQ(served().gauss, 5.0f);
            c.restart(model, card);
            ASSERT_TRUE(testsupport::waitUntil([&] { return !served().isLive(); }));
            // The readouts show the offset: its change is announced when the
            // reading takes it.
            auto announced = std::make_shared<std::atomic<int>>(0);
            model.signalRelativeStateChanged().connect([announced](int, int) { ++*announced; });
            if (relative)
                model.setAutoRelative();
            else
                model.resetHolds();
            EXPECT_EQ(model.getRelativeState(), relative ? 1 : 0);
            if (c.end) c.end(model, card);
            ASSERT_TRUE(waitForKind(Kind::kNoReadingYet));
            model.setSamplesPerAverage(4);
            card.sendSamples(8.0f, 4);
            flushCard();   // the reading handled to its end, holds included
            ASSERT_EQ(served().kind, Kind::kValue);
            if (relative) {
                EXPECT_FLOAT_EQ(model.getRelativeOffset(), 8.0f);
                EXPECT_FLOAT_EQ(served().gauss, 0.0f);
                EXPECT_EQ(*announced, 2) << "asked, then taken";
            } else {
                EXPECT_FLOAT_EQ(model.getMinHoldValue(), 8.0f);
                EXPECT_FLOAT_EQ(model.getMaxHoldValue(), 8.0f);
            }
            if (!c.end) {
                // Back to DC for the next case.
                card.out().sendModeReply(kChannel, 0, 0, 610.0f);
                ASSERT_TRUE(waitForKind(Kind::kNoReadingYet));
            }
        }
    }
}

// The stream ends with the card or the probe: a reading that comes while
// the card is back without a ready probe, or after its probe was removed,
// counts for nothing.  It is not served and moves no hold.
TEST_F(ChannelServed, AReadingWithoutAReadyProbeMovesNoHold) {
    const struct {
        const char* what;
        std::function<void(TestChannel&, ScriptedCard&)> away;
    } cases[] = {
        {"card lost and back",
         [](TestChannel& m, ScriptedCard& c) {
             m.markNoCard();
             c.out().sendHelloReply(kChannel);
         }},
        {"probe removed", [](TestChannel&, ScriptedCard& c) { c.removeProbe(); }},
        {"a probe found anew", [](TestChannel&, ScriptedCard& c) { c.out().sendProbePresence(kChannel, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        liveAtFive();
        model.resetHolds();
        ASSERT_FLOAT_EQ(model.getMaxHoldValue(), 5.0f);
        c.away(model, card);
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.isCardPresent() && !served().hasStreamReading(); }));
        model.setSamplesPerAverage(4);
        feed(9.0f, 4, 1);
        EXPECT_FALSE(served().hasStreamReading());
        EXPECT_FLOAT_EQ(model.getMinHoldValue(), 5.0f);
        EXPECT_FLOAT_EQ(model.getMaxHoldValue(), 5.0f);
    }
}

}  // namespace
