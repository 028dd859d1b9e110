// What only a run's start shows, each in a process of its own beside the
// readout tests, which share one instrument: a channel's readout from its
// card's first answer (a card that answers again after a loss is no start),
// and the titles in demo mode, which a run enters once and never leaves.
#include "NumericReadoutFixture.h"

#include "pages/VectorSumDisplay.h"

#include <gtest/gtest.h>

#include <string>

using namespace pagestest;

namespace {

TEST_F(NumericReadout, FromStartToAReadingWithUnitRangeTemperatureAndAxis) {
    build(1);
    EXPECT_STREQ(panel->shownTitle(), "Channel 1");
    // The card answered, its probe is not reported yet.
    EXPECT_TRUE(shows(B::kReading, "Initializing..."));
    expectOnly({B::kReading});

    inst.card(1).out().sendCardReady(1);
    inst.card(1).out().sendProbePresence(1, 1);
    EXPECT_TRUE(shows(B::kReading, "Configuring Probe"));
    expectOnly({B::kReading});

    ProbeConfig config;
    config.axis = 3;
    inst.makeReady(1, config);
    inst.sendProbeTemperature(1, 23.5f);
    EXPECT_TRUE(showsReading(1, 12.345f, "12.3450"));
    EXPECT_TRUE(shows(B::kUnit, "G"));
    EXPECT_TRUE(shows(B::kRange, "30G"));
    EXPECT_TRUE(shows(B::kAuto, "AUTO"));
    EXPECT_TRUE(shows(B::kDcAc, "DC"));
    EXPECT_TRUE(shows(B::kProbeTemperature, "PROBE TEMP: 23.5\xB0 C"));
    EXPECT_TRUE(shows(B::kProbeAxis, "PROBE AXIS: Z"));
    EXPECT_TRUE(shows(B::kZeroingText, "ZEROING NEEDED"));
    expectOnly({B::kReading, B::kUnit, B::kRange, B::kAuto, B::kDcAc, B::kProbeTemperature, B::kProbeAxis,
                B::kZeroingText});
    screenshot(screen, "numeric-reading", 0, 0, 508, 160);

    // Out of the sensor's range; then in Fahrenheit; then no sensor, and an
    // axis code the probe record does not know.
    inst.sendProbeTemperature(1, 120.0f);
    inst.channel(1).setTemperatureUnits(0);
    EXPECT_TRUE(showsWhileFed(1, 12.345f, B::kProbeTemperature, "PROBE TEMP ERROR"));
    inst.sendProbeTemperature(1, 25.0f);
    EXPECT_TRUE(showsWhileFed(1, 12.345f, B::kProbeTemperature, "PROBE TEMP: 77.0\xB0 F"));
    config.temperatureSensor = 0;
    config.axis = 0;
    inst.sendProbeConfig(1, config);
    EXPECT_TRUE(showsWhileFed(1, 11.0f, B::kProbeTemperature, ""));
    EXPECT_TRUE(shows(B::kProbeAxis, ""));

    // Manual range: AUTO goes; the range is the reading's, the last one of
    // 30 G until one of 300 G comes.
    inst.channel(1).setRange(1);
    EXPECT_TRUE(shows(B::kAuto, ""));
    EXPECT_TRUE(shows(B::kRange, "30G"));
    EXPECT_TRUE(shows(B::kReading, "11.0000"));
    EXPECT_TRUE(showsReading(1, 12.345f, "12.345"));
    EXPECT_TRUE(shows(B::kRange, "300G"));
    screenshot(screen, "numeric-fixed-range", 0, 0, 508, 160);
}

// Demo mode widens the vector sum's title.  The channels' flags, which it
// sets too, are put back after, for the test beside it; the meter's stays
// (demo mode lasts the run).
TEST(DemoMode, TheVectorSumsTitleSaysDemoMode) {
    Instrument& inst = instrument();
    Screen screen;
    VectorSumDisplay& sum = screen.make<VectorSumDisplay>(0, 360, 508, 120, FL_BLUE, FL_BLACK);
    screen.show();
    EXPECT_TRUE(screen.waitFor([&] { return std::string(sum.shownTitle()) == "Vector Sum"; }));
    inst.meter()->enterDemoMode();
    inst.meter()->setAngleUnits(0);   // a repaint
    EXPECT_TRUE(screen.waitFor([&] { return std::string(sum.shownTitle()) == "Vector Sum - Demo Mode"; }));
    for (int slot = 1; slot <= 3; ++slot) inst.channel(slot).setDemoMode(false);
}

}  // namespace
