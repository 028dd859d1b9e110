// The vector sum's one snapshot and what is made of it: which readings pace
// the sum and the data log, the rows of a log across a card lost and back,
// hold resets and relative "once" while no sum counts, and the spell of a
// channel's reading read before its value.
#include "MeterOfTestChannels.h"
#include "MeterTestSupport.h"

#include "channel/ChannelModel.h"
#include "platform/Platform.h"
#include "runtime/FileIoManager.h"
#include "support/PaceClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using metertest::TestMeter;
using metertest::feed;
using metertest::giveReadings;
using metertest::makeReady;

namespace {

using Kind = ServedReading::Kind;

// ---- Which reading paces what

// Pacing: the slot's readings come at their rate (a reading of its present
// stream came and no skip holds the next back; ServedReading::paces).
TEST(VectorSumPacing, TheLowestPacingSlotPacesTheSumAndTheLogAndOnlyOneSlotLogs) {
    using Role = MeterModel::ReadingRole;
    constexpr Role kNone = Role::kNone, kSum = Role::kComputes, kLog = Role::kComputesAndLogs;
    struct Case {
        bool paces[3];
        Role roles[3];   // of a reading of slot 1, 2, 3
    } cases[] = {
        {{true, true, true}, {kLog, kNone, kNone}},
        {{true, false, false}, {kLog, kNone, kNone}},
        {{false, true, true}, {kNone, kLog, kNone}},
        {{false, true, false}, {kNone, kLog, kNone}},
        // Slot 2 starts sums while slot 1 does not pace (zeroing, no
        // reading yet, a range change), whatever its own state; the rows
        // follow slot 3, the lowest that paces.
        {{false, false, true}, {kNone, kSum, kLog}},
        // None paces (cards lost, probes getting ready): slots 2 and 3
        // both start sums, and only slot 2's readings write rows.
        {{false, false, false}, {kNone, kLog, kSum}},
    };
    for (const Case& c : cases)
        for (unsigned slot = 1; slot <= 3; ++slot)
            EXPECT_EQ(MeterModel::readingRole(slot, c.paces), c.roles[slot - 1])
                << "paces " << c.paces[0] << c.paces[1] << c.paces[2] << ", slot " << slot;
}

// The served reading's part in it: a channel paces from its first reading
// after a restart of its stream until a skip holds its readings back, and
// again from its next reading.
TEST(VectorSumPacing, AChannelPacesWithAReadingOfItsStreamThatNoSkipHoldsBack) {
    ServedReading r;
    for (Kind kind : {Kind::kZeroing, Kind::kNoCard, Kind::kCardSilent, Kind::kStarting, Kind::kNoProbe,
                      Kind::kConfiguring, Kind::kNoReadingYet}) {
        r.kind = kind;
        EXPECT_FALSE(r.paces()) << static_cast<int>(kind);
    }
    for (Kind kind : {Kind::kDiagnostic, Kind::kOverRange, Kind::kValue}) {
        r.kind = kind;
        r.held = false;
        EXPECT_TRUE(r.paces()) << static_cast<int>(kind);
        r.held = true;
        EXPECT_FALSE(r.paces()) << static_cast<int>(kind);
    }
}

class VectorSumTest : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox;
    TestMeter meter{testsupport::uniqueBusName("v")};
    ChannelModel& ch1 = *meter.getChannel(1);
    ChannelModel& ch2 = *meter.getChannel(2);
    ChannelModel& ch3 = *meter.getChannel(3);

    // Every card lost, then back with its probe ready and no reading yet.
    void cardsLostAndBack(std::initializer_list<ChannelModel*> back) {
        for (ChannelModel* ch : {&ch1, &ch2, &ch3}) ch->markNoCard();
        for (ChannelModel* ch : back) makeReady(*ch);
    }
};

// ---- Data-log rows

class VectorSumLogTest : public VectorSumTest {
protected:
    void SetUp() override {
        meter.threeChannelModel = true;
        meter.installDataLogSource();
        // The rows' moments: the test's pace clock, which stands still
        // unless a test moves it.
        meter.setRowClock(&testsupport::PaceClock::read);
    }
    void TearDown() override {
        FileIoManager::instance()->stopLogging();
        FileIoManager::instance()->setDataLogSource(nullptr);
    }
    // The rows of the stopped log without their time stamps (and its header,
    // when asked for).
    std::vector<std::string> stopAndReadRows(std::string* header = nullptr) {
        const std::string name = meter.stopDataLogging();
        const std::string file = platform::resolve(platform::path::kDatalogDir) + name.substr(name.rfind('/'));
        std::vector<std::string> rows = testsupport::lines(testsupport::readFile(file));
        EXPECT_FALSE(rows.empty()) << file;
        if (header && !rows.empty()) *header = rows.front();
        if (!rows.empty()) rows.erase(rows.begin());   // the header
        for (std::string& row : rows) row = row.substr(row.find(',') + 1);
        return rows;
    }
    // The cards streaming in step: one reading of each channel given, in
    // that order, `rounds` times.  The channel that paces the log reads
    // last, so that its row holds the others' readings of the same moment.
    void inStep(std::initializer_list<std::pair<ChannelModel*, float>> readings, int rounds) {
        for (int k = 0; k < rounds; ++k)
            for (const auto& r : readings) metertest::oneReading(*r.first, r.second);
    }
    // Counts the readings of a channel while fn runs.
    int readingsOf(ChannelModel& ch, const std::function<void()>& fn) {
        int count = 0;
        sigc::connection c = ch.signalNewReading().connect([&](int) { ++count; });
        fn();
        c.disconnect();
        return count;
    }
};

// The log runs across a loss of every card.  While no probe is ready, no
// channel has a reading to log: no row is written (every column would be
// empty).  Once slot 1 is ready again its readings alone write them.  A
// channel without a reading since its card came back has its columns
// empty, never the reading it had before the loss.
TEST_F(VectorSumLogTest, OneRowPerReadingOfThePacingSlotAndNoRowWithoutAReading) {
    giveReadings(meter, 1.0f, 2.0f, 3.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    const int paced = readingsOf(ch1, [&] { feed(ch1, 1.0f); });
    ASSERT_GT(paced, 0);
    feed(ch2, 2.0f);
    feed(ch3, 3.0f);
    EXPECT_EQ(meter.getDataLogRowCount(), paced) << "one row per reading of channel 1, none of 2 and 3";

    // Nothing ready: cards back, probes not settled yet.
    cardsLostAndBack({});
    const int before = meter.getDataLogRowCount();
    ASSERT_GT(readingsOf(ch2, [&] { feed(ch2, 20.0f); }), 0);
    ASSERT_GT(readingsOf(ch3, [&] { feed(ch3, 30.0f); }), 0);
    EXPECT_EQ(meter.getDataLogRowCount(), before) << "no row without a reading";

    // Channels 1 and 2 ready again, channel 2 without a reading yet,
    // channel 3's card still missing.
    makeReady(ch1);
    makeReady(ch2);
    const int ones = readingsOf(ch1, [&] { feed(ch1, 5.0f); });
    EXPECT_EQ(meter.getDataLogRowCount() - before, ones);
    const std::vector<std::string> rows = stopAndReadRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), "001.0,002.0,003.0,") << "the three readings of one sum";
    for (std::size_t i = static_cast<std::size_t>(before); i < rows.size(); ++i)
        EXPECT_EQ(rows[i], "005.0,,,") << "row " << i << ": channel 2 has no reading since it is ready, channel 3 no card";
}

// The card of the channel that paces the log takes another range: its
// samples are skipped and the next reading is a while off, so the next
// channel whose readings come paces the log meanwhile; the first channel's
// reading of the range left stood in the row of its moment and stands in no
// row after it (its readings do not keep pace while they are held).  Its next
// reading paces again.  The readings here come at once (at one a second, all
// within half a period of the last row): a channel taking the pace over
// writes no row of the moment of the other's last (the cards' readings of
// one moment would write two rows, of one time stamp), and its next reading
// writes one.
TEST_F(VectorSumLogTest, ARangeChangeOfThePacingChannelHandsThePaceOnUntilItsNextReading) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 1);
    ch1.onRangeReply(2);
    ASSERT_TRUE(ch1.getServedReading().held);
    const int before = meter.getDataLogRowCount();
    constexpr int kRounds = 4;
    inStep({{&ch3, 12.0f}, {&ch2, 4.0f}}, kRounds);
    EXPECT_EQ(meter.getDataLogRowCount() - before, kRounds - 1)
        << "channel 2 paces while channel 1's readings are held, from its second reading";

    const int afterHold = meter.getDataLogRowCount();
    const int ones = readingsOf(ch1, [&] { inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, kRounds); });
    EXPECT_EQ(ones, kRounds);
    // Channel 2's first reading comes while channel 1's are still held.
    EXPECT_EQ(meter.getDataLogRowCount() - afterHold, 1 + ones - 1) << "channel 1 paces again";
    const std::vector<std::string> rows = stopAndReadRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(afterHold + kRounds));
    EXPECT_EQ(rows[static_cast<std::size_t>(before) - 1], "003.0,004.0,012.0,") << "the row of its moment";
    for (std::size_t i = static_cast<std::size_t>(before); i <= static_cast<std::size_t>(afterHold); ++i)
        EXPECT_EQ(rows[i], ",004.0,012.0,") << "row " << i << ": channel 1's reading of the range left again";
    EXPECT_EQ(rows.back(), "3.00,004.0,012.0,") << "its reading on the 3 kG range";
}

// A zero of the channel that paces the log: the log goes on, paced by the
// next channel whose readings come, with the zeroing channel's columns
// empty; the sum stands again only with a reading made after the zero.
// Once the zero has ended, channel 1's first reading paces the log again.
TEST_F(VectorSumLogTest, AZeroOfThePacingChannelLeavesItsColumnsEmptyAndTheLogGoingOn) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 1);
    const int before = meter.getDataLogRowCount();
    ASSERT_GT(before, 0);

    constexpr int kRounds = 4;
    ch1.startZero();
    ASSERT_EQ(ch1.getServedReading().kind, ServedReading::Kind::kZeroing);
    inStep({{&ch3, 12.0f}, {&ch2, 4.0f}}, kRounds);
    EXPECT_EQ(meter.getDataLogRowCount() - before, kRounds - 1) << "one row per reading of channel 2 but the first";
    EXPECT_FALSE(meter.readVectorSum().valid) << "no sum while channel 1 zeroes";

    ch1.onZeroDone(0);
    EXPECT_EQ(ch1.getServedReading().kind, ServedReading::Kind::kNoReadingYet) << "none since its zero";
    // Until channel 1's first reading after its zero, channel 2 paces on.
    const int zeroEnded = meter.getDataLogRowCount();
    inStep({{&ch3, 12.0f}, {&ch2, 4.0f}}, kRounds);
    EXPECT_EQ(meter.getDataLogRowCount() - zeroEnded, kRounds) << "channel 2 paces until channel 1's first reading";
    const int afterZero = meter.getDataLogRowCount();
    inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, kRounds);
    EXPECT_EQ(meter.getDataLogRowCount() - afterZero, 1 + kRounds - 1)
        << "channel 2's reading before channel 1's first, then channel 1's but its first";
    EXPECT_TRUE(meter.readVectorSum().valid);
    EXPECT_FLOAT_EQ(meter.getVectorSumSnapshot().value, 13.0f);

    const std::vector<std::string> rows = stopAndReadRows();
    for (int i = before; i <= afterZero; ++i)
        EXPECT_EQ(rows[static_cast<std::size_t>(i)], ",004.0,012.0,") << "row " << i;
    EXPECT_EQ(rows.back(), "003.0,004.0,012.0,");
}

// A log started in gauss, degrees Celsius and DC keeps its header's units
// and kind: the channel's unit and temperature unit changed while it runs
// change nothing in its rows, and readings in AC leave its DC columns empty.
TEST_F(VectorSumLogTest, EveryColumnKeepsTheUnitAndKindItsHeaderNames) {
    giveReadings(meter, 12.5f, 4.0f, 12.0f);
    const char item[7] = {0x41, static_cast<char>(0xC8), 0, 0};   // 25.0 in big-endian
    ch1.getProbe().onProbeData(20, item);
    const char config[7] = {2, 0, 3, 1, 0, 1, 3};                   // with a temperature sensor
    ch1.getProbe().onProbeData(6, config);
    meter.startDataLogging(FileIoManager::kInternal);
    const auto stream = [&] { inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 12.5f}}, 3); };
    stream();
    ch1.setFluxUnits(1);
    stream();
    ch1.setFluxUnits(3);
    ch1.setTemperatureUnits(2);
    stream();
    ch1.onModeReply(1, 0, 610.0f);
    stream();
    ch1.onModeReply(0, 0, 610.0f);
    stream();

    const std::string name = meter.stopDataLogging();
    const std::string file = platform::resolve(platform::path::kDatalogDir) + name.substr(name.rfind('/'));
    std::vector<std::string> rows = testsupport::lines(testsupport::readFile(file));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows.front(), "Timestamp,CH1 Flux G DC,CH1 Temp C,CH2 Flux G DC,CH3 Flux G DC,");
    rows.erase(rows.begin());
    bool ac = false, dcAgain = false;
    for (std::string& row : rows) {
        row = row.substr(row.find(',') + 1);
        ac = ac || row == ",,004.0,012.0,";
        dcAgain = dcAgain || (ac && row == "012.5,25.0,004.0,012.0,");
        EXPECT_TRUE(row == "012.5,25.0,004.0,012.0," || row == ",,004.0,012.0,") << row;
    }
    EXPECT_TRUE(ac) << "rows of AC readings: the DC columns empty";
    EXPECT_TRUE(dcAgain);
}

// The cards come back and channel 2's first reading is over range: no sum
// counts and its log column stays empty; the value it had before the loss is
// neither used nor served.
TEST_F(VectorSumLogTest, AnOverRangeFirstReadingAfterALossIsNoValueOfTheSumOrTheLog) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    cardsLostAndBack({&ch1, &ch2, &ch3});
    inStep({{&ch3, 12.0f}, {&ch2, 1.0e6f}, {&ch1, 3.0f}}, 3);
    ASSERT_EQ(ch2.getServedReading().kind, ServedReading::Kind::kOverRange);
    EXPECT_FALSE(meter.readVectorSum().valid);
    EXPECT_FALSE(meter.getVectorSumSnapshot().counts());
    const std::vector<std::string> rows = stopAndReadRows();
    EXPECT_EQ(rows.back(), "003.0,,012.0,");
}

// A channel in AC logs its frequency: after its card came back, a row has
// the frequency of the new stream or none, never the one from before.
TEST_F(VectorSumLogTest, TheFrequencyOfARowIsOfThePresentStream) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    ch1.onModeReply(1, 0, 610.0f);
    ch1.onFrequency(50.0f);
    feed(ch1, 3.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    const auto stream = [&] { inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 3); };
    stream();
    cardsLostAndBack({&ch1, &ch2, &ch3});
    stream();
    const int noFrequency = meter.getDataLogRowCount();
    ch1.onFrequency(60.0f);
    stream();
    const std::vector<std::string> rows = stopAndReadRows();
    ASSERT_GT(rows.size(), static_cast<std::size_t>(noFrequency));
    EXPECT_EQ(rows.front(), "003.0, 50.0,004.0,012.0,");
    EXPECT_EQ(rows[static_cast<std::size_t>(noFrequency - 1)], "003.0,,004.0,012.0,");
    EXPECT_EQ(rows.back(), "003.0, 60.0,004.0,012.0,");
}

// A card that stops (it hangs, its cable is pulled) while channel 1 zeroes:
// its last reading stands only until its successor is overdue; then no
// output serves it, the sum does not count, and the next channel whose
// readings come paces the log, the silent channel's columns empty.
TEST_F(VectorSumLogTest, ACardThatStopsPacesNothingOnceItsReadingIsOverdue) {
    testsupport::PaceClock clock;
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    meter.startDataLogging(FileIoManager::kInternal);
    ch1.startZero();
    inStep({{&ch3, 12.0f}, {&ch2, 4.0f}}, 2);
    const int before = meter.getDataLogRowCount();
    ASSERT_GT(before, 0);

    // Channel 2's card stops; channel 3's streams on.
    inStep({{&ch3, 12.0f}}, 2);
    EXPECT_EQ(meter.getDataLogRowCount(), before) << "channel 2 paces while its reading is not overdue";
    clock.advance(ch2.readingPeriod() + ch2.paceAllowance() - std::chrono::milliseconds(1));
    inStep({{&ch3, 12.0f}}, 1);
    ASSERT_TRUE(ch2.getServedReading().isLive()) << "not overdue yet";
    clock.advance(std::chrono::milliseconds(2));
    int announced = readingsOf(ch2, [&] { ch2.onPaceTimeout(); });
    EXPECT_EQ(announced, 1) << "the outputs are told";
    const ServedReading r = ch2.getServedReading();
    EXPECT_EQ(r.kind, Kind::kNoReadingYet);
    EXPECT_FALSE(r.paces());

    const int overdue = meter.getDataLogRowCount();
    inStep({{&ch3, 12.0f}}, 4);
    EXPECT_GE(meter.getDataLogRowCount() - overdue, 3) << "channel 3 paces the log";
    EXPECT_FALSE(meter.readVectorSum().valid);
    const std::vector<std::string> rows = stopAndReadRows();
    for (std::size_t i = static_cast<std::size_t>(overdue); i < rows.size(); ++i)
        EXPECT_EQ(rows[i], ",,012.0,") << "row " << i;
}

// ---- The rows' pace, on the test's pace clock

// The log's wall clock: a winter day's noon plus the pace clock's time, so
// that a row's stamp tells its moment on the pace clock.
constexpr long long kNoonNs = 1926331200LL * 1000000000LL;   // 2031-01-16 12:00 UTC
struct timespec wallOfPaceClock() {
    const long long ns = kNoonNs + testsupport::PaceClock::read();
    struct timespec t {};
    t.tv_sec = static_cast<std::time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

// The meter's rows and the log's stamps follow the pace clock, the cards
// read once a second, and `at` moves the clock to a moment of the test.
class LogPaceTest : public VectorSumLogTest {
protected:
    testsupport::PaceClock clock;
    const long long start = testsupport::PaceClock::read();

    void SetUp() override {
        VectorSumLogTest::SetUp();
        FileIoManager::instance()->setWallClock(&wallOfPaceClock);
        giveReadings(meter, 3.0f, 4.0f, 12.0f);
        meter.setDisplayRate(1.0f);
        ASSERT_EQ(ch2.readingPeriod(), std::chrono::seconds(1));
        inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 1);   // the first of the new rate
    }
    void TearDown() override {
        FileIoManager::instance()->setWallClock(nullptr);
        VectorSumLogTest::TearDown();
    }
    // Moves the clock to ms after the start.
    void at(long long ms) {
        const long long now = testsupport::PaceClock::read() - start;
        ASSERT_GE(ms * 1000000, now);
        clock.advance(std::chrono::nanoseconds(ms * 1000000 - now));
    }
    // The rows of the stopped log: the moment of each (ms after the start,
    // by its stamp) and its columns.
    std::vector<std::pair<long long, std::string>> stopAndReadTimedRows() {
        const std::string name = meter.stopDataLogging();
        const std::string file = platform::resolve(platform::path::kDatalogDir) + name.substr(name.rfind('/'));
        std::vector<std::string> lines = testsupport::lines(testsupport::readFile(file));
        std::vector<std::pair<long long, std::string>> rows;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            struct tm stamp = {};
            const char* end = strptime(lines[i].c_str(), "%Y-%m-%d %H:%M:%S", &stamp);
            EXPECT_TRUE(end && *end == '.') << lines[i];
            stamp.tm_isdst = -1;
            const long long ms = static_cast<long long>(mktime(&stamp)) * 1000 + std::stoll(lines[i].substr(20, 3));
            rows.emplace_back(ms - (kNoonNs + start) / 1000000, lines[i].substr(lines[i].find(',') + 1));
        }
        return rows;
    }
};

// Channel 1 zeroes and channel 2 paces the log; card 3 reads 0.3 s after
// card 2.  Card 2 stops (its last reading at 1 s): the pace passes to
// channel 3 once that reading is overdue (2.5 s), and channel 3's readings
// since card 2's last row are written first, each in the row of its moment:
// the one at 2.3 s, not the one at 1.3 s, of the moment of card 2's last row
// (within half a period).  The rows go on at the pace of channel 3's
// readings, never farther apart than a period and its allowance; card 2's
// last reading stands in no row after its own.  Card 2's first reading back
// takes the pace over with its next (the first is within half a period of
// channel 3's last row).
TEST_F(LogPaceTest, WhenThePacePassesFromAnOverdueChannelTheReadingsOfTheNextAreEachWrittenInTheRowOfItsMoment) {
    ch1.startZero();
    meter.startDataLogging(FileIoManager::kInternal);
    const struct {
        long long at;
        ChannelModel* ch;   // null: card 2's reading found overdue
        float gauss;
    } events[] = {
        {0, &ch2, 4.0f},    {300, &ch3, 13.0f},  {1000, &ch2, 5.0f},  {1300, &ch3, 14.0f},
        {2300, &ch3, 15.0f}, {2501, nullptr, 0}, {3300, &ch3, 16.0f}, {4300, &ch3, 17.0f},
        {4600, &ch2, 6.0f}, {5300, &ch3, 18.0f}, {5600, &ch2, 7.0f},
    };
    for (const auto& e : events) {
        at(e.at);
        if (e.ch) {
            metertest::oneReading(*e.ch, e.gauss);
        } else {
            ASSERT_EQ(readingsOf(ch2, [&] { ch2.onPaceTimeout(); }), 1);
            ASSERT_FALSE(ch2.getServedReading().paces());
        }
    }
    const std::vector<std::pair<long long, std::string>> expected = {
        {0, ",004.0,012.0,"},  {1000, ",005.0,013.0,"}, {2300, ",,015.0,"},
        {3300, ",,016.0,"},     {4300, ",,017.0,"},      {5600, ",007.0,018.0,"},
    };
    const std::vector<std::pair<long long, std::string>> rows = stopAndReadTimedRows();
    EXPECT_EQ(rows, expected);
    const auto longest = std::chrono::milliseconds(1) * [&] {
        long long gap = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) gap = std::max(gap, rows[i].first - rows[i - 1].first);
        return gap;
    }();
    EXPECT_LE(longest, ch3.readingPeriod() + ch3.paceAllowance());
}

// The pace timer of the channel that paces the log finds its reading
// overdue just as the successor comes, and the timer's announcement reaches
// the meter with the successor stored: the successor writes one row, not a
// second of the same readings in the same millisecond.  (The successor comes
// on a card's thread while the timer announces the end of the over-range
// state, and waits there for the announcement to end, as the card's reader
// thread would.)
TEST_F(LogPaceTest, AReadingWritesOneRowHoweverOftenItsChannelAnnouncesIt) {
    meter.startDataLogging(FileIoManager::kInternal);
    inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 1);
    metertest::oneReading(ch1, 1.0e6f);
    ASSERT_EQ(ch1.getServedReading().kind, Kind::kOverRange);
    at(500);
    inStep({{&ch2, 4.0f}, {&ch3, 12.0f}}, 1);
    const int before = meter.getDataLogRowCount();
    at(1501);
    std::thread card;
    sigc::connection successor = ch1.signalOverRangeChanged().connect([&](int, bool) {
        successor.disconnect();
        const std::uint64_t overdue = ch1.getServedReading().number;
        card = std::thread([&] { metertest::oneReading(ch1, 3.0f); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return ch1.getServedReading().number != overdue; }))
            << "the successor stored";
    });
    const int announced = readingsOf(ch1, [&] {
        ch1.onPaceTimeout();
        if (card.joinable()) card.join();
    });
    successor.disconnect();
    ASSERT_EQ(announced, 2) << "the successor's reading, then the timer's announcement";
    EXPECT_EQ(meter.getDataLogRowCount() - before, 1);
    const std::vector<std::pair<long long, std::string>> rows = stopAndReadTimedRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().second, "003.0,004.0,012.0,");
}

// A log started while channel 1's readings bring no temperature (it zeroes,
// or has no reading yet since its zero) has the temperature column of its
// probe's sensor all the same; the rows leave the cell empty, the columns in
// place, until a reading brings a valid temperature.  The probes of channels
// 2 and 3 have no sensor, and no column.
TEST_F(VectorSumLogTest, ALogStartedWhileNoTemperatureComesHasTheColumnOfTheProbesSensor) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    const char config[7] = {2, 0, 3, 1, 0, 1, 3};   // with a temperature sensor
    ch1.getProbe().onProbeData(6, config);
    const auto temperature = [&](float celsius) {   // probe-data item 20, big-endian
        std::uint32_t bits;
        std::memcpy(&bits, &celsius, sizeof bits);
        char item[7] = {};
        for (int k = 0; k < 4; ++k) item[k] = static_cast<char>(bits >> (24 - 8 * k));
        ch1.getProbe().onProbeData(20, item);
    };
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"during a zero", [&] { ch1.startZero(); }},
        {"after a zero, before a reading", [&] {
             ch1.startZero();
             ch1.onZeroDone(0);
         }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.first);
        temperature(25.0f);
        start.second();
        ASSERT_FALSE(ch1.getServedReading().hasTemperature);
        meter.startDataLogging(FileIoManager::kInternal);
        inStep({{&ch3, 12.0f}, {&ch2, 4.0f}}, 2);
        if (ch1.getZeroingState() == kZeroing) ch1.onZeroDone(0);
        temperature(120.0f);   // no valid temperature
        inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 3);
        temperature(25.0f);
        inStep({{&ch2, 4.0f}, {&ch3, 12.0f}, {&ch1, 3.0f}}, 3);

        std::string header;
        const std::vector<std::string> rows = stopAndReadRows(&header);
        EXPECT_EQ(header, "Timestamp,CH1 Flux G DC,CH1 Temp C,CH2 Flux G DC,CH3 Flux G DC,");
        ASSERT_GT(rows.size(), 2u);
        EXPECT_EQ(rows.front(), ",,004.0,012.0,") << "channel 1 with no reading";
        EXPECT_NE(std::find(rows.begin(), rows.end(), "003.0,,004.0,012.0,"), rows.end())
            << "a reading without a valid temperature";
        EXPECT_EQ(rows.back(), "003.0,25.0,004.0,012.0,");
    }
}

// ---- The sum of a channel that stops serving a value

// Channel 1 paces the sum.  Channel 2's reading stops being a value (its
// successor overdue, a reading over range): the sum the readout shows and
// the readers take stops counting at once, not at channel 1's next reading.
TEST_F(VectorSumTest, AChannelThatServesNoValueTakesTheSumAwayAtOnce) {
    testsupport::PaceClock clock;
    const std::pair<const char*, std::function<void()>> losses[] = {
        {"overdue", [&] {
             clock.advance(ch2.readingPeriod() + ch2.paceAllowance() + std::chrono::milliseconds(1));
             ch2.onPaceTimeout();
         }},
        {"over range", [&] { metertest::oneReading(ch2, 1.0e6f); }},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.first);
        giveReadings(meter, 3.0f, 4.0f, 12.0f);
        ASSERT_TRUE(meter.getVectorSumSnapshot().counts());
        int told = 0;
        sigc::connection c = meter.signalVectorSumUpdated().connect([&](float, float, float, float) { ++told; });
        loss.second();
        c.disconnect();
        ASSERT_FALSE(ch2.getServedReading().isLive());
        EXPECT_FALSE(meter.getVectorSumSnapshot().counts());
        EXPECT_GE(told, 1) << "the readout is told";
    }
}

// ---- Holds and relative "once" while no sum counts

// A hold switched on while no sum counts (the cards just back) takes the
// first sum that counts, whichever way it is switched on: the panel's entry
// (toggle), SCPI's :CALC4:HOLD:MAX:STAT ON and JSON's setVsumHoldState
// (the setter), a settings file.
TEST_F(VectorSumTest, AHoldSwitchedOnWhileNoSumCountsTakesTheFirstThatCounts) {
    const std::pair<const char*, std::function<void(MeterModel&)>> ways[] = {
        {"panel", [](MeterModel& m) { m.toggleVectorSumMaxHold(); }},
        {"remote", [](MeterModel& m) { m.setVectorSumMaxHoldEnabled(true); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        giveReadings(meter, 3.0f, 4.0f, 12.0f);
        meter.setVectorSumMaxHoldEnabled(true);
        meter.resetVectorSumMaxHold();
        ASSERT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 13.0f);
        meter.setVectorSumMaxHoldEnabled(false);
        cardsLostAndBack({&ch1, &ch2, &ch3});
        feed(ch1, 2.0f);
        ASSERT_FALSE(meter.readVectorSum().valid);
        way.second(meter);
        EXPECT_TRUE(meter.isVectorSumMaxHoldEnabled());
        EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 13.0f) << "kept until a sum counts";
        giveReadings(meter, 2.0f, 3.0f, 6.0f);
        EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 7.0f) << "the first sum that counts";
        meter.setVectorSumMaxHoldEnabled(false);
    }
}

// The cards lost and back; channel 1 reads first, so the sums its readings
// make have only its component.  A reset or "once" given then waits for the
// first sum made of three readings; one given while a sum stands takes it.
TEST_F(VectorSumTest, HoldResetsAndRelativeOnceWhileNoSumCountsTakeTheFirstSumThatCounts) {
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    meter.setVectorSumHoldActive(true);
    meter.setVectorSumMinHoldEnabled(true);
    meter.setVectorSumMaxHoldEnabled(true);
    meter.resetVectorSumHolds();
    EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 13.0f) << "a sum that stands is taken at once";

    cardsLostAndBack({&ch1, &ch2, &ch3});
    feed(ch1, 2.0f);
    ASSERT_FLOAT_EQ(meter.getVectorSumSnapshot().value, 2.0f) << "channel 1's part alone";
    ASSERT_FALSE(meter.readVectorSum().valid);
    meter.resetVectorSumHolds();
    EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 13.0f) << "kept until a sum counts";
    giveReadings(meter, 2.0f, 4.0f, 4.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 6.0f) << "the first sum made of three readings";
    EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 6.0f);
    giveReadings(meter, 7.0f, 4.0f, 4.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 6.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 9.0f);

    // Relative "once" in the same gap: auto at once, the offset with the
    // first sum that counts.  Switching a hold on takes a value as a reset.
    cardsLostAndBack({&ch1, &ch2, &ch3});
    feed(ch1, 2.0f);
    std::vector<int> states;
    meter.signalVectorSumRelativeChanged().connect([&](int s) { states.push_back(s); });
    meter.setVectorSumAutoRelative();
    meter.setVectorSumMinHoldEnabled(false);
    meter.toggleVectorSumMinHold();
    EXPECT_EQ(meter.getVectorSumRelativeState(), 1);
    EXPECT_FLOAT_EQ(meter.getVectorSumRelativeOffset(), 0.0f);
    giveReadings(meter, 2.0f, 6.0f, 9.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumRelativeOffset(), 11.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumSnapshot().value, 0.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 0.0f) << "the hold follows the relative value";
    EXPECT_EQ(states, std::vector<int>{1});

    // An offset given before a sum counts ends the wait.
    meter.disableVectorSumRelative();
    cardsLostAndBack({&ch1, &ch2, &ch3});
    feed(ch1, 3.0f);
    meter.setVectorSumAutoRelative();
    meter.setVectorSumRelativeOffset(5.0f);
    meter.setVectorSumManualRelative();
    giveReadings(meter, 3.0f, 4.0f, 12.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumRelativeOffset(), 5.0f);
    EXPECT_FLOAT_EQ(meter.getVectorSumSnapshot().value, 8.0f);
}

// The cards lost and back under autorange; a reset and "once" given once
// channel 1 has its reading.  One channel's first reading back stands in a
// row, and then its card takes the next range down: the reading is held
// (served, in no row after its own) while the range settles, and the first
// sum that counts is made of it.  That sum's row leaves the held reading
// out: the first complete row is a later sum, of the next range's reading.
// The offset and the holds are the first sum's all the same, whether the
// held reading is channel 1's (channel 2 paces the sums meanwhile) or
// channel 3's.
TEST_F(VectorSumLogTest, HoldResetsAndRelativeOnceTakeTheFirstSumThatCountsWhenOneOfItsReadingsIsHeld) {
    for (const unsigned held : {1u, 3u}) {
        SCOPED_TRACE("held: channel " + std::to_string(held));
        ChannelModel& h = *meter.getChannel(held);
        ChannelModel& other = held == 1 ? ch3 : ch1;
        giveReadings(meter, 3.0f, 4.0f, 12.0f);
        meter.disableVectorSumRelative();
        meter.startDataLogging(FileIoManager::kInternal);
        cardsLostAndBack({&ch1, &ch2, &ch3});
        // Readings of the range being left: 4 G for the held channel, 4 G
        // for channel 2 and 2 G for the other; the first sum is 6 G.
        const float first = held == 1 ? 4.0f : 2.0f;
        metertest::oneReading(ch1, first);
        ASSERT_FALSE(meter.readVectorSum().valid);
        meter.resetVectorSumHolds();
        meter.setVectorSumAutoRelative();
        if (held != 1) inStep({{&h, 4.0f}, {&ch1, first}}, 1);   // its reading in a row
        const int range = h.getRange();
        ASSERT_GT(range, 0);
        h.onRangeReply(range - 1);
        ASSERT_TRUE(h.getServedReading().held);
        ASSERT_EQ(h.getServedReading().rangeIndex, range) << "the range left";
        inStep({{&ch2, 4.0f}, {&other, 2.0f}}, 2);
        ASSERT_TRUE(meter.getVectorSumSnapshot().counts());
        EXPECT_FLOAT_EQ(meter.getVectorSumRelativeOffset(), 6.0f) << "the first sum that counts";
        EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 0.0f);
        EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), 0.0f);

        // The next range's reading: 7 G, with channel 2's and the other's.
        metertest::oneReading(h, 7.0f);
        ASSERT_FALSE(h.getServedReading().held);
        inStep({{&ch2, 4.0f}, {&other, 2.0f}, {&h, 7.0f}}, 2);
        const float next = std::sqrt(69.0f);
        EXPECT_FLOAT_EQ(meter.getVectorSumSnapshot().magnitude, next);
        EXPECT_FLOAT_EQ(meter.getVectorSumRelativeOffset(), 6.0f);
        EXPECT_FLOAT_EQ(meter.getVectorSumMinHoldValue(), 0.0f);
        EXPECT_FLOAT_EQ(meter.getVectorSumMaxHoldValue(), next - 6.0f);

        // The rows of the return: the first with channel 2's reading is the
        // first sum's, the held reading left out; the first complete row is
        // of the next range.
        std::vector<std::vector<std::string>> rows;
        for (const std::string& row : stopAndReadRows()) {
            std::istringstream in(row);
            rows.emplace_back(3);
            for (std::string& column : rows.back()) std::getline(in, column, ',');
        }
        const auto sumRow = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return !r[1].empty(); });
        ASSERT_NE(sumRow, rows.end());
        EXPECT_EQ((*sumRow)[held - 1], "") << "the held reading stood in an earlier row";
        const auto complete = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
            return !r[0].empty() && !r[1].empty() && !r[2].empty();
        });
        ASSERT_NE(complete, rows.end());
        EXPECT_EQ((*complete)[held - 1], "7.00") << "the next range's reading";
    }
}

// ---- The spell of a reading before its value

// Channel 3's card is lost and comes back with a first reading over and
// over, each spell's reading its number, while sums are computed: a sum
// that holds channel 3's reading of spell n has a reading of spell n or a
// later one, never the reading from before the loss under the new spell.
TEST(VectorSumSnapshot, ASpellIsNeverPairedWithAReadingFromBeforeIt) {
    testsupport::TempSandbox sandbox;
    metertest::MeterOfTestChannels<chtest::TestChannel> meter(testsupport::uniqueBusName("vs"));
    for (unsigned slot = 1; slot <= 3; ++slot) {
        meter.channel(slot).setStatus(kChannelProbeReady);
        meter.channel(slot).setReading(0.0f);
    }
    chtest::TestChannel& ch3 = meter.channel(3);
    std::atomic<bool> stopping{false};
    std::thread returns([&] {
        for (int spell = 1; !stopping; ++spell) {
            ch3.loseCard();
            ch3.returnWithReading(static_cast<float>(spell));
        }
    });
    // Half a second of sums, and on until some have had channel 3's reading
    // (on two loaded cores under a sanitizer half a second held none); the
    // deadline only bounds a run where none ever does.
    constexpr int kSumsWanted = 10;
    int measured = 0;
    int paired = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto spent = [&](std::chrono::milliseconds t) { return std::chrono::steady_clock::now() - start >= t; };
    while (paired == 0 && !spent(std::chrono::seconds(30)) &&
           (!spent(std::chrono::milliseconds(500)) || measured < kSumsWanted)) {
        for (int i = 0; i < 1000; ++i) {
            const MeterModel::VectorSumSnapshot sum = meter.computeVectorSum();
            if (!sum.readings[2].isLive()) continue;
            ++measured;
            if (sum.readings[2].gauss < static_cast<float>(sum.readings[2].spell)) ++paired;
        }
        meter.backplaneFrames();
    }
    stopping = true;
    returns.join();
    EXPECT_GT(measured, 0);
    EXPECT_EQ(paired, 0) << "sums that took a reading from before its spell";
}

}  // namespace
