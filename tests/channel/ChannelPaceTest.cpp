// The pace of a channel's readings: a reading is served while its successor
// is not overdue, and then as none (the card stopped keeping pace), until the
// next reading comes.  The successor is due a reading period after the
// reading, or after a pause the host makes (a range, filter or mode change's
// skip, a capture's record); a pause never brings an overdue reading back,
// and a new rate never makes a reading on time overdue.  The clock is the
// test's (testsupport::PaceClock), except where the pace timer is tried; the
// same clock places another thread's work at each point where the card's
// reader reads it while it stores a reading.
#include "ChannelFixture.h"

#include "support/PaceClock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace channeltest;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Kind = ServedReading::Kind;

namespace {

constexpr int kOverRangeBit = 10;   // measurement register, channel 2
// The record of a capture on the widest filter at the slowest time base:
// 500 points of every 80th sample, 1.6 us apart.
constexpr milliseconds kRecord = 64ms;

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
    // The card streams ten samples a second (a mode report).
    void slowCard() {
        card.out().sendModeReply(kChannel, 0, 0, 10.0f);
        flushCard();
        ASSERT_EQ(model.getCardSampleRate(), 10.0f);
    }
    // The samples a skip drops, sent.
    void passSkip() {
        card.sendSamples(5.0f, model.skipping());
        flushCard();
        ASSERT_EQ(model.skipping(), 0);
    }
    // The clock moved to `due` (of the pace clock): the reading is live
    // there, and overdue a millisecond later.
    void expectDueAt(testsupport::PaceClock& clock, long long due) {
        ASSERT_LE(clock.nowNs(), due);
        clock.advance(nanoseconds(due - clock.nowNs()));
        EXPECT_TRUE(served().isLive()) << "at its due time";
        clock.advance(1ms);
        EXPECT_FALSE(served().isLive()) << "a millisecond after its due time";
    }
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

// The host's own skips move the successor's due time by their length, from
// the moment of the skip: the half second after a range change the card
// reported, or a filter asked for, the quarter second after a mode asked
// for (the samples of that time at the rate they came at are dropped).
TEST_F(ChannelPace, TheSkipsTheHostMakesMoveTheDueTimeByTheirLength) {
    testsupport::PaceClock clock;
    ready();
    model.setReceivedRate(610.0f);
    const struct {
        const char* what;
        std::function<void()> skip;
        int skipped;   // samples
    } cases[] = {
        {"a range change", [&] { setRangeAndWait(1); }, 305},
        {"a filter asked", [&] { model.setFreqRange(1); }, 305},
        {"a mode asked", [&] { model.setMode(1); }, 152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        feed(5.0f, 4, 1);
        const long long reading = clock.nowNs();
        clock.advance(100ms);
        c.skip();
        ASSERT_EQ(model.skipping(), c.skipped);
        ASSERT_TRUE(served().isLive());
        const nanoseconds length(static_cast<long long>(c.skipped / 610.0 * 1e9));
        expectDueAt(clock, reading + (100ms + length + stands()).count());
        passSkip();
    }
}

// A capture asked of the card (each refresh of the waveform view asks the
// trigger channel's and the followers' cards again) gives the reading's
// successor the record's length more, counted from the reading, once: a
// card that sends neither reading nor record is overdue a period, the
// allowance and a record after its last reading, however often it is asked.
TEST_F(ChannelPace, ACaptureAskedMovesTheDueTimeOnceByItsRecordFromTheReading) {
    testsupport::PaceClock clock;
    ready();
    const struct {
        milliseconds first;     // the first request after the reading
        milliseconds refresh;   // asked again this often
    } cases[] = {{0ms, 60ms}, {300ms, 100ms}, {450ms, 950ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.count());
        feed(5.0f, 4, 1);
        const long long due = clock.nowNs() + (stands() + kRecord).count();
        clock.advance(c.first);
        model.onCaptureRefresh();
        while (clock.nowNs() + nanoseconds(c.refresh).count() < due) {
            clock.advance(c.refresh);
            model.onCaptureRefresh();
            ASSERT_TRUE(served().isLive());
        }
        expectDueAt(clock, due);
        model.stopCapture();
    }
}

// The record that came (or the capture stopped) leaves the part of its
// length after the reading counted, no more than the time it took since it
// was first asked (asked again meanwhile, it is the same record); the next
// capture asked then moves the due time by its record once more.
TEST_F(ChannelPace, ACaptureEndedLeavesItsRecordCountedAndTheNextMovesTheDueTimeAgain) {
    testsupport::PaceClock clock;
    ready();
    const auto recordComes = [&] {
        card.out().sendWaveformEnd(kChannel);
        flushCard();
    };
    const struct {
        const char* what;
        std::function<void()> end;
        milliseconds after;   // after the request
        milliseconds counted;
        std::optional<milliseconds> again;   // asked again this long after the request
    } cases[] = {
        {"its record came", recordComes, 200ms, kRecord, std::nullopt},
        {"its record came at once", recordComes, 10ms, 10ms, std::nullopt},
        {"it was stopped", [&] { model.stopCapture(); }, 200ms, kRecord, std::nullopt},
        {"its record came after the view asked again", recordComes, kRecord + 10ms, kRecord, kRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        feed(5.0f, 4, 1);
        const long long reading = clock.nowNs();
        clock.advance(100ms);
        model.onCaptureRefresh();
        if (c.again) {
            clock.advance(*c.again);
            model.onCaptureRefresh();
        }
        clock.advance(c.after - c.again.value_or(0ms));
        c.end();
        clock.advance(100ms);
        model.onCaptureRefresh();
        expectDueAt(clock, reading + (c.counted + kRecord + stands()).count());
        model.stopCapture();
    }
}

// A new display rate is the reading in progress's: its successor is due
// the new period after the reading, or at once (then with its allowance)
// when the samples since make a reading already.  A reading on time stays
// on time, also right after the change, and the pace timer follows.
TEST_F(ChannelPace, ANewDisplayRateNeverMakesAReadingOnTimeOverdue) {
    testsupport::PaceClock clock;
    ready();
    slowCard();
    const struct {
        float from, to;        // readings a second
        milliseconds change;   // after the reading
        milliseconds due;      // after the reading
    } cases[] = {
        {0.5f, 5.0f, 1000ms, 1500ms},   // due at once: 0.5 s allowance from the change
        {0.5f, 5.0f, 100ms, 700ms},     // due 0.2 s after the reading
        {1.0f, 2.0f, 1200ms, 1700ms},
        {5.0f, 0.5f, 600ms, 3000ms},    // due 2 s after the reading, 1 s allowance
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        model.setDisplayRate(c.from);
        feed(5.0f, model.getSamplesPerAverage(), 1);
        const long long reading = clock.nowNs();
        clock.advance(c.change);
        model.setDisplayRate(c.to);
        EXPECT_TRUE(served().isLive()) << "right after the change";
        EXPECT_EQ(model.paceTimerDue(), reading + nanoseconds(c.due).count()) << "the pace timer follows";
        expectDueAt(clock, reading + nanoseconds(c.due).count());
    }
}

// No pause and no new rate brings a reading back once its successor is
// overdue, also when nothing judged it in between.
TEST_F(ChannelPace, NothingAskedAfterTheDueTimeBringsAReadingBack) {
    testsupport::PaceClock clock;
    ready();
    model.setReceivedRate(610.0f);
    const struct {
        const char* what;
        std::function<void()> ask;
    } cases[] = {
        {"a capture", [&] { model.onCaptureRefresh(); }},
        {"a skip", [&] { model.setMode(1); }},
        {"a slower display rate", [&] { model.setDisplayRate(0.5f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(1s);   // past the skip before
        model.setDisplayRate(1.0f);
        model.setSamplesPerAverage(4);
        feed(5.0f, 4, 1);
        clock.advance(stands() + 1ms);
        c.ask();
        EXPECT_FALSE(served().isLive());
        model.stopCapture();
        passSkip();
    }
}

// A pause asked from another thread while the card's reader stores a
// reading (a capture asked by the waveform view's refresh, a mode asked by
// a user, whose samples are skipped), at each point where the reader reads
// the pace clock: the reading never takes the pause away.  The pause is
// asked there and waited for, or set off there to run alongside the rest of
// the store, not waited for (so that ThreadSanitizer sees the pace stored
// and moved from two threads at once take turns).
TEST_F(ChannelPace, APauseAskedWhileAReadingIsStoredStays) {
    testsupport::PaceClock clock;
    ready();
    model.setReceivedRate(610.0f);
    const struct {
        const char* what;
        std::function<void()> ask;
        nanoseconds pause;
    } cases[] = {
        {"a capture", [&] { model.onCaptureRefresh(); }, kRecord},
        {"a mode", [&] { model.setMode(1); }, nanoseconds(static_cast<long long>(152 / 610.0 * 1e9))},
    };
    for (const bool alongside : {false, true}) {
        for (const auto& c : cases) {
            int points = 0;
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(c.what) + (alongside ? " set off" : " asked") + " at read " +
                             std::to_string(n));
                clock.advance(10s);
                std::thread asker;
                if (alongside)
                    clock.interleaveAt(n, [&] { asker = std::thread(c.ask); });
                else
                    clock.interleaveAt(n, c.ask);
                feed(5.0f, 4, 1);
                if (asker.joinable()) asker.join();
                if (!clock.interleaved()) break;
                ++points;
                expectDueAt(clock, clock.nowNs() + (stands() + c.pause).count());
                model.stopCapture();
                passSkip();
            }
            EXPECT_GT(points, 0) << c.what;
        }
    }
}

// A new display rate from another thread while the card's reader stores a
// reading, at each point where the reader reads the pace clock: the pace
// timer is set for the due time in force after both.
TEST_F(ChannelPace, ThePaceTimerIsSetForTheDueTimeInForceWhereverANewRateLands) {
    testsupport::PaceClock clock;
    ready();
    slowCard();
    int points = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        model.setDisplayRate(0.5f);
        clock.advance(10s);
        clock.interleaveAt(n, [&] { model.setDisplayRate(5.0f); });
        feed(5.0f, model.getSamplesPerAverage(), 1);
        if (!clock.interleaved()) break;
        ++points;
        EXPECT_EQ(model.paceTimerDue(), clock.nowNs() + nanoseconds(700ms).count());
    }
    EXPECT_GT(points, 0);
}

}  // namespace
