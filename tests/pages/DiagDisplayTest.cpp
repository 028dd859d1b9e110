// The diagnostics panel on the program's meter model with scripted cards.
#include "PagesTestSupport.h"

#include "pages/DiagDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pagestest;

namespace {

class DiagPanel : public ::testing::Test {
protected:
    // The tests of this program share one instrument: each leaves its
    // channels out of the diagnostic modes (a channel in one makes no flux
    // reading, which the tests after it wait for).
    void TearDown() override {
        for (int slot = 1; slot <= 3; ++slot) inst.channel(slot).setDiagMode(0);
    }
    DiagDisplay& build(int slot, int h = 160) {
        panel = &screen.make<DiagDisplay>(0, 0, 508, h, rgb(0, 255, 255), FL_BLACK, slot);
        screen.show();
        return *panel;
    }
    // Feeds readings (each one repaints the values) until the row shows it.
    ::testing::AssertionResult shows(int slot, int column, int row, const std::string& value,
                                     const std::string& unit = "") {
        if (screen.waitFor([&] {
                inst.feed(slot, 1.25f);
                return panel->shownValue(column, row) == value && panel->shownUnit(column, row) == unit;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << column << "," << row << " shows \""
                                             << panel->shownValue(column, row) << "\" \"" << panel->shownUnit(column, row)
                                             << "\", not \"" << value << "\" \"" << unit << "\"";
    }

    // The instrument of this program, which the waveform tests beside these
    // make too (whichever comes first): three cards, the model decided.
    Instrument& inst = instrument({1, 2, 3}, true);
    Screen screen;
    DiagDisplay* panel = nullptr;
};

TEST_F(DiagPanel, BothColumnsFromTheChannelAndItsProbe) {
    ProbeConfig config;
    config.series = 1;
    config.hallCurrent = 0;
    inst.makeReady(1, config);
    inst.sendProbeConfig(1, config);   // a probe made ready by a test before has another
    ChannelModel& ch = inst.channel(1);
    ch.setRange(0);
    inst.sendProbeText(1, 0, "HP-4711");
    inst.sendProbeText(1, 2, "SN0042");
    inst.sendProbeText(1, 4, "2024-01-02");
    inst.sendProbeTemperature(1, 100.9f);
    ch.setDiagMode(3);
    inst.card(1).out().sendDiagModeReply(1, 3, "V");
    build(1);
    // Before the first reading of the mode: no reading, no frequency.
    screen.pump();
    EXPECT_EQ(panel->shownValue(0, 1), "");
    EXPECT_EQ(panel->shownValue(0, 5), "");
    // The frequency the card reports in its diagnostic stream.
    inst.card(1).out().sendFrequency(1, 1500.0f);
    EXPECT_STREQ(panel->shownTitle(), "Channel 1 Diag");

    EXPECT_TRUE(shows(1, 0, 0, "   30G"));
    EXPECT_TRUE(shows(1, 0, 1, "1.250", "V"));
    EXPECT_TRUE(shows(1, 0, 2, "0.0", "C"));
    EXPECT_TRUE(shows(1, 0, 4, panel->shownValue(0, 4), "smp/s"));
    EXPECT_TRUE(shows(1, 0, 5, "1500.0000", "Hz"));
    EXPECT_TRUE(shows(1, 1, 0, "HP-4711"));
    EXPECT_TRUE(shows(1, 1, 1, "SN0042"));
    EXPECT_TRUE(shows(1, 1, 2, "2024-01-02"));
    EXPECT_TRUE(shows(1, 1, 3, "3700"));
    EXPECT_TRUE(shows(1, 1, 4, "Low"));
    EXPECT_TRUE(shows(1, 1, 5, "100.9", "C"));
    screenshot(screen, "diag", 0, 0, 508, 160);

    // Temperatures beyond the limits, a probe without a sensor, other codes.
    inst.sendProbeTemperature(1, 101.5f);
    EXPECT_TRUE(shows(1, 1, 5, "Error", "C"));
    inst.sendProbeTemperature(1, -40.9f);
    EXPECT_TRUE(shows(1, 1, 5, "-40.9", "C"));
    inst.sendProbeTemperature(1, -41.5f);
    EXPECT_TRUE(shows(1, 1, 5, "Error", "C"));
    config.temperatureSensor = 0;
    config.series = 7;
    config.hallCurrent = 1;
    inst.sendProbeConfig(1, config);
    EXPECT_TRUE(shows(1, 1, 5, "N/A", "C"));
    EXPECT_TRUE(shows(1, 1, 3, "Unknown"));
    EXPECT_TRUE(shows(1, 1, 4, "High"));
    config.series = 2;
    inst.sendProbeConfig(1, config);
    EXPECT_TRUE(shows(1, 1, 3, "4700"));
    inst.meter()->onBackplaneTemperature(24.5f);
    EXPECT_TRUE(shows(1, 0, 2, "24.5", "C"));
}

// A probe temperature is one strictly between -41 and 101 degrees Celsius:
// what the served reading takes (and SCPI, JSON, the readouts and the log
// with it) the page shows, what it does not, the page calls an error.
TEST_F(DiagPanel, TheProbeTemperatureIsValidWhereTheServedReadingTakesIt) {
    inst.makeReady(1);
    inst.sendProbeConfig(1, ProbeConfig());   // with a sensor, whatever a test before left
    ChannelModel& ch = inst.channel(1);
    build(1);
    inst.sendProbeTemperature(1, 20.0f);
    ASSERT_TRUE(shows(1, 1, 5, "20.0", "C"));
    const struct {
        float celsius;
        const char* shown;   // each one other than the one before, so the page shows this one
        bool valid;
    } cases[] = {
        {-41.0f, "Error", false}, {-40.9f, "-40.9", true}, {std::nanf(""), "Error", false},
        {100.9f, "100.9", true},  {101.0f, "Error", false},
    };
    for (const auto& c : cases) {
        inst.sendProbeTemperature(1, c.celsius);
        EXPECT_TRUE(shows(1, 1, 5, c.shown, "C")) << c.celsius;
        const ServedReading served = ch.getServedReading();
        EXPECT_EQ(served.hasTemperature, c.valid) << c.celsius;
        EXPECT_TRUE(served.isLive()) << "a temperature comes with a reading";
    }
}

// The row says "Hz": it shows hertz in either time unit, never the period
// that the numeric readout shows in seconds.
TEST_F(DiagPanel, TheFrequencyRowIsInHertzWhateverTheTimeUnit) {
    inst.makeReady(1);
    ChannelModel& ch = inst.channel(1);
    ch.setDiagMode(3);
    build(1);
    for (int timeUnit : {1, 0}) {
        ch.setTimeUnits(timeUnit);
        inst.card(1).out().sendFrequency(1, 4999.5f);
        EXPECT_TRUE(shows(1, 0, 5, "4999.5000", "Hz")) << "time unit " << timeUnit;
        inst.card(1).out().sendFrequency(1, std::nanf(""));
        EXPECT_TRUE(shows(1, 0, 5, "0.0000", "Hz")) << "time unit " << timeUnit;
    }
}

TEST_F(DiagPanel, DecimalsFromTheCardAreHeldToASanePrecision) {
    inst.makeReady(1);
    inst.channel(1).setDiagMode(3);
    build(1);
    struct Case {
        int decimals;
        const char* text;
    } cases[] = {{0, "1"}, {2, "1.25"}, {9, "1.250000000"}, {200, "1.250000000"}, {255, "1.250000000"}};
    for (const Case& c : cases) {
        inst.card(1).out().sendDiagModeReply(1, c.decimals, "mV");
        EXPECT_TRUE(shows(1, 0, 1, c.text, "mV")) << c.decimals;
    }
}

TEST_F(DiagPanel, ReadingsAndTheTimerRepaintTheValuesOnly) {
    inst.makeReady(1);
    build(1);
    screen.pump();
    panel->clear_damage();
    std::thread([&] { inst.channel(1).signalNewReading().emit(1); }).join();
    gui::runPending();
    EXPECT_EQ(panel->damage(), 0x10);
    // Without readings the 2 s timer asks for the same.
    panel->clear_damage();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        gui::runPending();
        return panel->damage() == 0x10;
    }));
}

TEST_F(DiagPanel, TheFullHeightPanelKeepsItsRowsAtTheTop) {
    inst.makeReady(2);
    build(2, 480);
    EXPECT_STREQ(panel->shownTitle(), "Channel 2 Diag");
    EXPECT_TRUE(shows(2, 1, 3, "4700"));
    screenshot(screen, "diag-480");
}

}  // namespace
