// The pace of a channel's readings: a reading is served while its successor
// is not overdue, and then as none (the card stopped keeping pace), until the
// next reading comes.  The successor is due a reading period after the
// reading, or after a pause the host makes (a filter change's skip); a pause
// never brings an overdue reading back.  The clock is the test's
// (testsupport::PaceClock), except where the pace timer is tried.
#include "ChannelFixture.h"

#include "support/PaceClock.h"

#include <chrono>

using namespace channeltest;
using namespace std::chrono_literals;
using Kind = ServedReading::Kind;

namespace {

constexpr int kOverRangeBit = 10;   // measurement register, channel 2

class ChannelPace : public ChannelFixture {
protected:
    // Ready on the fixed 30 G range, four samples a reading at 610 a second.
    void ready() {
        makeReady();
        model.setRange(0);
        ASSERT_TRUE(waitForRange(0));
        model.setSamplesPerAverage(4);
    }
    ServedReading served() const { return model.getServedReading(); }
    // How long a reading stands without a successor.
    std::chrono::nanoseconds stands() const { return model.readingPeriod() + model.paceAllowance(); }
};

// At the edge of the allowance the reading is live; past it every output
// words it as a channel without a reading, and the pace timer's end tells
// them once.  The next reading is live again, another reading.
TEST_F(ChannelPace, AReadingIsServedUntilItsSuccessorIsOverdue) {
    testsupport::PaceClock clock;
    ready();
    feed(5.0f, 4, 1);
    const ServedReading first = served();
    ASSERT_TRUE(first.isLive());
    EXPECT_TRUE(first.paces());

    clock.advance(stands());
    EXPECT_TRUE(served().isLive()) << "at the edge of the allowance";
    clock.advance(1ms);
    const ServedReading overdue = served();
    EXPECT_EQ(overdue.kind, Kind::kNoReadingYet);
    EXPECT_FALSE(overdue.paces());
    EXPECT_EQ(overdue.number, 0u);
    EXPECT_STREQ(overdue.scpiDetail(), "with no reading yet");
    EXPECT_STREQ(overdue.jsonText(), "Configuring probe");
    EXPECT_STREQ(overdue.readoutText(), "Configuring Probe");

    std::size_t before = readingCount();
    model.onPaceTimeout();
    EXPECT_EQ(readingCount(), before + 1) << "the outputs are told";

    feed(6.0f, 4, 1);
    const ServedReading next = served();
    ASSERT_TRUE(next.isLive());
    EXPECT_FLOAT_EQ(next.gauss, 6.0f);
    EXPECT_GT(next.number, first.number);
    EXPECT_EQ(next.spell, first.spell) << "the same stream";
    before = readingCount();
    model.onPaceTimeout();
    EXPECT_EQ(readingCount(), before) << "nothing to tell while the reading keeps pace";
}

// The period is the time of the reading's samples at the card's rate, the
// allowance half of it and 500 ms at least: at one reading a second a
// reading stands 1.5 s, at five 0.7 s.
TEST_F(ChannelPace, AReadingStandsHalfAPeriodPastItsSuccessorsDueTimeAndHalfASecondAtLeast) {
    testsupport::PaceClock clock;
    ready();
    const struct {
        float readingsPerSecond;
        std::chrono::milliseconds stands;
    } cases[] = {{1.0f, 1500ms}, {5.0f, 700ms}, {0.5f, 3000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readingsPerSecond);
        model.setDisplayRate(c.readingsPerSecond);
        feed(5.0f, model.getSamplesPerAverage(), 1);
        ASSERT_TRUE(served().isLive());
        EXPECT_NEAR(std::chrono::duration<double>(stands()).count(), std::chrono::duration<double>(c.stands).count(),
                    0.002);
        clock.advance(c.stands - 2ms);
        EXPECT_TRUE(served().isLive());
        clock.advance(4ms);
        EXPECT_FALSE(served().isLive());
    }
}

// A pause the host makes (the samples a filter change skips, half a second)
// moves the successor's due time by its length; the reading, of the filter
// left, stands until then.  A pause after the reading became overdue brings
// nothing back.
TEST_F(ChannelPace, APauseTheHostMakesMovesTheSuccessorsDueTimeButNeverRevivesAReading) {
    testsupport::PaceClock clock;
    ready();
    feed(5.0f, 4, 1);
    clock.advance(100ms);
    card.out().sendModeReply(kChannel, 0, 1, 610.0f);   // another filter: half a second skipped
    flushCard();
    ASSERT_TRUE(served().held);
    model.setSamplesPerAverage(4);   // the report set the averaging again
    clock.advance(500ms + stands() - 10ms);
    EXPECT_TRUE(served().isLive()) << "due a period after the skip";
    clock.advance(20ms);
    EXPECT_FALSE(served().isLive());

    card.out().sendModeReply(kChannel, 0, 2, 610.0f);
    flushCard();
    EXPECT_FALSE(served().isLive()) << "an overdue reading stays overdue";
}

// A channel over range whose card stops: the over-range state ends with the
// reading (its signal, its status bit) once the pace timer's end tells it.
TEST_F(ChannelPace, AnOverdueOverRangeReadingEndsTheOverRangeState) {
    testsupport::PaceClock clock;
    ready();
    feed(-50.0f, 4, 1);
    ASSERT_EQ(served().kind, Kind::kOverRange);
    ASSERT_TRUE(measurementBit(kOverRangeBit));
    clock.advance(stands() + 1ms);
    model.onPaceTimeout();
    EXPECT_EQ(served().kind, Kind::kNoReadingYet);
    EXPECT_FALSE(measurementBit(kOverRangeBit));
    const auto changes = copyOf(overRangeChanges);
    ASSERT_FALSE(changes.empty());
    EXPECT_FALSE(changes.back());
}

// With the steady clock the pace timer tells the outputs by itself, once the
// reading's successor is overdue and not before.
TEST_F(ChannelPace, ThePaceTimerTellsTheOutputsWhenAReadingBecomesOverdue) {
    struct SteadyClock {
        SteadyClock() { ChannelModel::setPaceClock(&ChannelModel::steadyClockNs); }
        ~SteadyClock() { ChannelModel::setPaceClock(nullptr); }
    } steady;
    ready();
    const auto start = std::chrono::steady_clock::now();
    feed(5.0f, 4, 1);
    const std::size_t made = readingCount();
    ASSERT_TRUE(testsupport::waitUntil([&] { return readingCount() > made; })) << "no announcement";
    EXPECT_GE(std::chrono::steady_clock::now() - start, model.paceAllowance());
    EXPECT_EQ(served().kind, Kind::kNoReadingYet);
}

}  // namespace
