// The reading pipeline: averaging, decimation, autorange, range fit,
// over-range, mode and frequency reports, and the guards on rates.
#include "ChannelFixture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace channeltest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kOverRangeBit = 10;     // measurement register, channel 2
constexpr int kRangeBusyBit = 2;      // operation register, channel 2
}  // namespace

TEST(ChannelRates, DisplayRateSetsTheSamplesPerAverage) {
    testsupport::TempSandbox sandbox;
    ChannelModel m(2, "unused");
    m.setDisplayRate(2.0f);
    EXPECT_EQ(m.getSamplesPerAverage(), 305);
    m.setDisplayRate(10.0f);
    EXPECT_EQ(m.getSamplesPerAverage(), 61);
    m.setDisplayRate(700.0f);
    EXPECT_EQ(m.getSamplesPerAverage(), 1);
    EXPECT_EQ(m.getDecimation(), 1);
}

TEST(ChannelRates, UnusableRatesNeverReachADivision) {
    testsupport::TempSandbox sandbox;
    TestChannel m(2, "unused");
    m.setDisplayRate(10.0f);
    for (float bad : {0.0f, -1.0f, kNaN, kInf, -kInf}) {
        m.setDisplayRate(bad);
        EXPECT_FLOAT_EQ(m.getDisplayRate(), 10.0f) << bad;
        EXPECT_EQ(m.getSamplesPerAverage(), 61) << bad;
    }
    // A card rate that is no rate keeps the last good one.
    for (float bad : {0.0f, -610.0f, kNaN, kInf}) {
        m.onModeReply(0, 0, bad);
        EXPECT_FLOAT_EQ(m.getCardSampleRate(), 610.0f) << bad;
        EXPECT_EQ(m.getSamplesPerAverage(), 61) << bad;
    }
    m.setDecimation(0);
    EXPECT_EQ(m.getDecimation(), 1);
    m.setDecimation(-5);
    EXPECT_EQ(m.getDecimation(), 1);
    m.setSamplesPerAverage(0);
    EXPECT_EQ(m.getSamplesPerAverage(), 1);
    // A sample with the guarded values makes a reading at once.
    m.onSample(5.0f, 0);
    EXPECT_FLOAT_EQ(m.getRawValue(), 5.0f);
}

// The frequency as a readout shows it, as one text.
static std::string shownFreq(const ServedReading& r) {
    const ServedReading::FrequencyText t = r.frequencyText();
    return t.number + " " + t.unit;
}

static ServedReading withFrequency(float hz, int timeUnit) {
    ServedReading r;
    r.hasFrequency = true;
    r.frequencyHz = hz;
    r.timeUnits = timeUnit;
    return r;
}

TEST(ChannelFrequency, ShownAsFrequencyOrPeriod) {
    const struct {
        float hz;
        int unit;
        const char* shown;
    } cases[] = {
        {1200.0f, 0, "1200.0 Hz"}, {1500.0f, 0, "1.500 kHz"}, {4999.5f, 0, "4.999 kHz"},
        {1000.0f, 1, "1.00 msec"},   // a period of exactly 1 ms
        {2000.0f, 1, "500.0 usec"}, {60.0f, 1, "16.67 msec"}, {0.0f, 1, " 0.0 usec"},
    };
    for (const auto& c : cases) EXPECT_EQ(shownFreq(withFrequency(c.hz, c.unit)), c.shown) << c.hz << " Hz, unit " << c.unit;
}

// A readout that draws on the time unit's signal finds the frequency in the
// new unit, before the card reports again.
TEST_F(ChannelFixture, ATimeUnitChangeShowsTheFrequencyInTheNewUnitAtOnce) {
    makeReady();
    model.onModeReply(1, 0, 610.0f);
    model.setSamplesPerAverage(1);
    feed(1.0f, 1, 1);
    std::vector<std::string> seen;
    model.signalTimeUnitsChanged().connect([&](int, int) { seen.push_back(shownFreq(model.getServedReading())); });
    struct Case {
        float hz;
        int unit;
        const char* shown;
        float stored;
    } cases[] = {
        {4999.5f, 1, "200.0 usec", 1.0f / 4999.5f}, {4999.5f, 0, "4.999 kHz", 4999.5f},
        {60.0f, 1, "16.67 msec", 1.0f / 60.0f},     {60.0f, 0, "60.0 Hz", 60.0f},
    };
    for (const Case& c : cases) {
        model.setTimeUnits(c.unit == 1 ? 0 : 1);
        card.out().sendFrequency(kChannel, c.hz);
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.getServedReading().frequencyHz == c.hz; }));
        seen.clear();
        model.setTimeUnits(c.unit);
        const ServedReading r = model.getServedReading();
        EXPECT_EQ(shownFreq(r), c.shown) << c.hz << " Hz, unit " << c.unit;
        EXPECT_EQ(seen, std::vector<std::string>{c.shown}) << c.hz << " Hz, unit " << c.unit;
        EXPECT_FLOAT_EQ(r.signalFreq(), c.stored) << c.hz << " Hz, unit " << c.unit;
    }
}

TEST(ChannelFrequency, NoSignalNeverGivesAnInfiniteOrNegativePeriod) {
    for (float f : {0.0f, -50.0f, kNaN, -kInf, kInf, 1e-40f}) {
        const ServedReading r = withFrequency(frequencyInTimeUnit(f, 0), 1);
        EXPECT_TRUE(std::isfinite(r.signalFreq())) << f;
        EXPECT_GE(r.signalFreq(), 0.0f) << f;
        const std::string shown = r.frequencyText().number;
        EXPECT_EQ(shown.find_first_of("-in"), std::string::npos) << f << ": " << shown;
    }
}

TEST(ChannelWaveform, AnnouncedCountIsClampedAndExtraPairsDropped) {
    testsupport::TempSandbox sandbox;
    ChannelModel m(1, "unused");
    m.onWaveformStart(100000);
    for (int k = 0; k < 400; ++k) m.onWaveformData(float(2 * k), float(2 * k + 1));
    m.onWaveformEnd();
    const WaveformBuffer& b = m.getWaveformBuffer();
    EXPECT_EQ(b.count, 500);
    EXPECT_FLOAT_EQ(b.samples[498], 498.0f);
    EXPECT_FLOAT_EQ(b.samples[499], 499.0f);

    m.onWaveformStart(-3);
    m.onWaveformEnd();
    EXPECT_EQ(m.getWaveformBuffer().count, 0);
}

TEST_F(ChannelFixture, AveragesAndDecimatesTheCardSamples) {
    makeReady();
    // These small readings would move an autoranging channel down, and the
    // card's range report, whenever it lands among the samples below, rightly
    // drops the partial average: keep the range fixed and its echo handled.
    model.setAutorange(false);
    ASSERT_TRUE(testsupport::waitUntil([] { return !operationBit(kRangeBusyBit); }));
    model.setSamplesPerAverage(4);
    const std::size_t before = readingCount();
    card.out().sendSample(kChannel, 1.0f, 0);
    card.out().sendSample(kChannel, 2.0f, 0);
    card.out().sendSample(kChannel, 3.0f, 4);
    card.out().sendSample(kChannel, 6.0f, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return readingCount() == before + 1; }));
    EXPECT_FLOAT_EQ(model.getServedReading().gauss, 3.0f);
    EXPECT_EQ(model.getServedReading().clipped, 4) << "status bits of the averaged samples are kept";

    model.setDecimation(2);
    for (int i = 1; i <= 8; ++i) card.out().sendSample(kChannel, float(i), 0);   // keeps 2, 4, 6, 8
    ASSERT_TRUE(testsupport::waitUntil([&] { return readingCount() == before + 2; }));
    EXPECT_FLOAT_EQ(model.getServedReading().gauss, 5.0f);
    EXPECT_EQ(model.getServedReading().clipped, 0);
}

TEST_F(ChannelFixture, ModeReportRecomputesTheAverageAndAnnouncesTheMode) {
    makeReady();
    // Shared with the slot, which runs on the reader thread and stays
    // connected as long as the model lives.
    auto dcReports = std::make_shared<std::atomic<int>>(0);
    model.signalModeChanged().connect([dcReports](int, int m, int f) {
        if (m == 0 && f == 0) ++*dcReports;
    });
    model.setDisplayRate(10.0f);
    card.out().sendModeReply(kChannel, 0, 0, 610.0f);
    ASSERT_TRUE(testsupport::waitUntil([&] { return *dcReports > 0; }));
    EXPECT_EQ(model.getSamplesPerAverage(), 61);
    feed(1.0f, 61, 1);
    model.setDisplayRate(700.0f);
    feed(2.0f, 3, 3);
}

TEST_F(ChannelFixture, ModeAndFrequencyCommandsBackToBackDoNotUndoEachOther) {
    startAndCardReady();
    card.clear();
    // No report comes in between: each frame must carry the other command's value.
    model.setMode(1);
    model.setFreqRange(3);
    model.setMode(1);
    ASSERT_TRUE(card.waitForCount(kSetMode, 3));
    const auto frames = card.frames(kSetMode);
    for (const auto& f : frames) EXPECT_EQ(f.data[0], 1) << "mode";
    EXPECT_EQ(frames[1].data[1], 3);
    EXPECT_EQ(frames[2].data[1], 3) << "frequency range";
}

TEST_F(ChannelFixture, AutorangeStepsAtTheThresholds) {
    makeReady();
    ASSERT_TRUE(model.isAutorange());
    model.setSamplesPerAverage(1);
    // From the 30 kG range down to the 30 G range, one step per reading.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        card.out().sendSample(kChannel, 20.0f, 0);
        return model.getRange() == 0;
    }, std::chrono::seconds(10), std::chrono::milliseconds(50)));
    ASSERT_TRUE(waitForRange(0));
    EXPECT_EQ(model.getRangeSpec()->getRangeName(), "30G");

    card.clear();
    feed(27.0f, 3, 3);   // at the up threshold (0.9 x 30 G): stays
    EXPECT_EQ(card.count(kSetRange), 0u);
    feed(27.01f, 1, 1);
    ASSERT_TRUE(card.waitForCount(kSetRange, 1));
    EXPECT_EQ(card.frames(kSetRange)[0].data[0], 1);
    ASSERT_TRUE(waitForRange(1));

    card.clear();
    feed(24.0f, 3, 3);   // at the down threshold (0.8 x 30 G): stays
    EXPECT_EQ(card.count(kSetRange), 0u);
    feed(23.99f, 1, 1);
    ASSERT_TRUE(card.waitForCount(kSetRange, 1));
    EXPECT_EQ(card.frames(kSetRange)[0].data[0], 0);
    ASSERT_TRUE(waitForRange(0));
}

TEST_F(ChannelFixture, RangeCommandHoldsTheOperationBitUntilTheCardConfirms) {
    makeReady();
    card.clear();   // the sync's range, echoed
    card.echoRange = false;
    model.setRange(1);
    // Autorange goes off with the one range command: a second (the range in
    // force) would be answered first and clear the bit too early.
    ASSERT_TRUE(card.waitForCount(kSetRange, 1));
    EXPECT_EQ(card.frames(kSetRange)[0].data[0], 1);
    EXPECT_TRUE(operationBit(kRangeBusyBit));
    EXPECT_FALSE(model.isAutorange());
    EXPECT_EQ(model.getRange(), 3) << "the range follows the card's report only";
    card.out().sendRangeReply(kChannel, 1);
    ASSERT_TRUE(waitForRange(1));
    EXPECT_EQ(card.count(kSetRange), 1u);
    EXPECT_FALSE(operationBit(kRangeBusyBit));
    // The gains of the new range go to the card (they cross the bus after the
    // range report has been handled, so wait for them).
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const auto gains = card.frames(kSetGain);
        return gains.size() >= 2u && gainOf(gains.back()) == 300.0f;
    }));
}

TEST_F(ChannelFixture, RangeFitsFollowsTheRmsOffsetAndTheRelativeOffset) {
    makeReady();
    card.out().sendCalParameter(kChannel, 61, 40.0f);   // DC RMS offset of range 0
    ASSERT_TRUE(testsupport::waitUntil([&] { return model.getCalParameter(61) == 40.0f; }));
    EXPECT_FALSE(model.rangeFits(0));
    EXPECT_TRUE(model.rangeFits(1));
    EXPECT_FALSE(model.rangeFits(4));
    card.out().sendCalParameter(kChannel, 61, 33.0f);   // exactly 1.1 x 30 G fits
    ASSERT_TRUE(testsupport::waitUntil([&] { return model.getCalParameter(61) == 33.0f; }));
    EXPECT_TRUE(model.rangeFits(0));

    model.setRelativeOffset(40.0f);
    model.setManualRelative();
    ASSERT_EQ(model.getRelativeState(), 2);
    EXPECT_FALSE(model.rangeFits(0));
    EXPECT_TRUE(model.rangeFits(1));

    // A refused range re-announces the present one and raises error 11.
    card.clear();
    rangeAnnouncements.clear();
    model.setRange(0);
    EXPECT_EQ(copyOf(errors), std::vector<int>{11});
    ASSERT_FALSE(copyOf(rangeAnnouncements).empty());
    EXPECT_EQ(copyOf(rangeAnnouncements).back(), model.getRange());
}

// A fixed range is taken whole or not at all.  One that does not fit
// leaves autorange on and sends nothing.  One taken is what the settings
// file holds, with autorange off, from the moment it is asked for: a save
// before the card reports it never pairs autorange off with the range of
// before.
TEST_F(ChannelFixture, AFixedRangeIsTakenWholeOrNotAtAll) {
    makeReady();
    ASSERT_TRUE(testsupport::waitUntil([&] { return model.isSettingsFileRead(); }));
    ASSERT_TRUE(model.isAutorange());
    model.setRelativeOffset(40.0f);
    model.setManualRelative();
    card.clear();
    EXPECT_FALSE(model.setRange(0));
    EXPECT_TRUE(model.isAutorange());
    EXPECT_EQ(copyOf(errors), std::vector<int>{11});
    EXPECT_EQ(card.count(kSetRange), 0u);

    card.echoRange = false;
    EXPECT_TRUE(model.setRange(1));
    EXPECT_FALSE(model.isAutorange());
    EXPECT_EQ(model.getRange(), 3) << "not reported yet";
    EXPECT_TRUE(model.saveSettingsFile(SettingsSave::kLast));
    const std::string written = testsupport::readFile(model.getSettingsPath());
    EXPECT_NE(written.find("range: 1\nautorange: 0\n"), std::string::npos) << written;
}

TEST_F(ChannelFixture, OverRangeFlagsTheReadingAndSetsTheMeasurementBit) {
    makeReady();
    model.setSamplesPerAverage(1);
    model.setRange(0);
    ASSERT_TRUE(waitForRange(0));
    feed(10.0f, 1, 1);
    EXPECT_FALSE(model.isRawOverRange());

    feed(33.0f, 1, 1);   // exactly 1.1 x full scale is in range
    EXPECT_FALSE(model.isRawOverRange());
    EXPECT_FLOAT_EQ(model.getRawValue(), 33.0f);
    EXPECT_FALSE(measurementBit(kOverRangeBit));

    feed(33.01f, 1, 1);
    EXPECT_TRUE(model.isRawOverRange());
    EXPECT_FLOAT_EQ(model.getRawValue(), 33.0f) << "the last in-range reading stays";
    EXPECT_TRUE(measurementBit(kOverRangeBit));
    feed(40.0f, 2, 2);
    EXPECT_EQ(copyOf(overRangeChanges), std::vector<bool>{true}) << "announced on transitions only";

    feed(-5.0f, 1, 1);
    EXPECT_FALSE(model.isRawOverRange());
    EXPECT_FALSE(measurementBit(kOverRangeBit));
    EXPECT_FLOAT_EQ(model.getRawValue(), -5.0f);
    EXPECT_EQ(copyOf(overRangeChanges), (std::vector<bool>{true, false}));

    // The bit says what the channel serves: a zero and a loss of the card
    // end the reading over range, and the bit with it.
    feed(40.0f, 1, 1);
    ASSERT_TRUE(measurementBit(kOverRangeBit));
    model.startZero();
    EXPECT_FALSE(measurementBit(kOverRangeBit)) << "zeroing";
    card.out().sendZeroDone(kChannel, 0);
    feed(40.0f, 1, 1);
    ASSERT_TRUE(measurementBit(kOverRangeBit));
    model.markNoCard();
    EXPECT_FALSE(measurementBit(kOverRangeBit)) << "no card";
    EXPECT_EQ(copyOf(overRangeChanges), (std::vector<bool>{true, false, true, false, true, false}));
}

// The start-up watchdog runs from a link's start until the card's first
// probe report, and a reading needs a ready probe, so only a link started
// again over a channel that reads over range, its card silent since, times
// out over range (the program starts its links once).  The channel then has
// no probe, and no over-range bit.
TEST_F(ChannelFixture, AStartUpTimeOutEndsAReadingOverRange) {
    makeReady();
    model.setSamplesPerAverage(1);
    feed(40000.0f, 1, 1);
    ASSERT_TRUE(measurementBit(kOverRangeBit));
    card.answerHello = false;
    model.startup().setPeriod(200);
    testing::internal::CaptureStdout();
    model.stopCan();
    model.startCan();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(waitForStatus(kChannelNoProbe));
    EXPECT_EQ(model.getServedReading().kind, ServedReading::Kind::kNoProbe);
    EXPECT_FALSE(measurementBit(kOverRangeBit));
    EXPECT_EQ(copyOf(overRangeChanges), (std::vector<bool>{true, false}));
}

TEST_F(ChannelFixture, RangeReportSkipsHalfASecondAndRestartsTheHolds) {
    makeReady();
    model.setSamplesPerAverage(1);
    model.setAutorange(false);   // the small readings below must not move the range
    ASSERT_TRUE(testsupport::waitUntil([] { return !operationBit(kRangeBusyBit); }));
    // 40 samples counted over the 4 s rate period: 10 samples a second.
    card.sendSamples(1.0f, 40);
    ASSERT_TRUE(testsupport::waitUntil([&] { return readingCount() >= 40; }));
    model.onRateTimer();
    EXPECT_FLOAT_EQ(model.getReceivedSampleRate(), 10.0f);

    model.setRange(2);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto a = copyOf(rangeAnnouncements);
        return !a.empty() && a.back() == 2;
    }));
    EXPECT_EQ(model.skipping(), 5);
    const auto announced = copyOf(rangeAnnouncements).size();
    const std::size_t before = readingCount();
    card.sendSamples(100.0f, 5);
    card.sendSamples(200.0f, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return readingCount() == before + 1; }));
    EXPECT_FLOAT_EQ(model.getRawValue(), 200.0f);
    EXPECT_EQ(copyOf(rangeAnnouncements).size(), announced + 1) << "range announced again at the end of the skip";
    // The holds restart from the first reading of the new range, right after
    // it is announced.
    EXPECT_TRUE(testsupport::waitUntil([&] { return model.getMinHoldValue() == 200.0f; }))
        << model.getMinHoldValue();
    EXPECT_FLOAT_EQ(model.getMaxHoldValue(), 200.0f);
}

TEST_F(ChannelFixture, DiagnosticReadingsBypassRanging) {
    makeReady();
    model.setSamplesPerAverage(1);
    model.setDiagMode(2);
    card.out().sendDiagModeReply(kChannel, 2, "V");
    ASSERT_TRUE(testsupport::waitUntil([&] { return model.getDiagUnitText() == "V"; }));
    feed(1.0e9f, 1, 1);
    EXPECT_FLOAT_EQ(model.getRawValue(), 1.0e9f);
    EXPECT_FALSE(model.isRawOverRange());
    const ServedReading r = model.getServedReading();
    EXPECT_EQ(r.kind, ServedReading::Kind::kDiagnostic);
    EXPECT_FLOAT_EQ(r.diagnosticValue, 1.0e9f) << "as the card gives it";
    EXPECT_EQ(r.diagnosticDecimals, 2);
    EXPECT_STREQ(r.diagnosticUnit, "V");
}

TEST(ChannelGuards, NonFiniteOffsetsLevelsAndThresholdsAreRefused) {
    testsupport::TempSandbox sandbox;
    ChannelModel m(2, "unused");
    m.setRelativeOffset(12.0f);
    m.setTriggerLevel(3.0f);
    m.getClassifierController().setUpperThreshold(20.0f);
    m.getClassifierController().setLowerThreshold(-20.0f);
    for (float bad : {kNaN, kInf, -kInf}) {
        m.setRelativeOffset(bad);
        m.setTriggerLevel(bad);
        m.updateTriggerLevel(bad, true);
        m.getClassifierController().setUpperThreshold(bad);
        m.getClassifierController().setLowerThreshold(bad);
    }
    EXPECT_FLOAT_EQ(m.getRelativeOffset(), 12.0f);
    EXPECT_FLOAT_EQ(m.getTriggerLevel(), 3.0f);
    EXPECT_FLOAT_EQ(m.getClassifierController().getUpperThreshold(), 20.0f);
    EXPECT_FLOAT_EQ(m.getClassifierController().getLowerThreshold(), -20.0f);
}
