// The date-and-time, output-scaling and profile forms, and the way the
// settings made in the forms reach the settings files.
#include "PagesFixture.h"

#include "channel/ChannelModel.h"
#include "pages/AnalogOutScalingDisplay.h"
#include "pages/DateTimeDisplay.h"
#include "pages/GpibConfigDisplay.h"
#include "pages/ProfilesDisplay.h"
#include "pages/RS232ConfigDisplay.h"
#include "platform/Platform.h"
#include "widgets/GuiThread.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

using pagestest::Instrument;
using testsupport::waitUntil;

namespace {

// Returns the status box's label, or "(hidden)" when the box is absent, not visible or unlabelled,
// so one string comparison covers both a shown message and no message.
std::string statusText(const Form& form) {
    Fl_Box* box = form.getStatusBox();
    return box && box->visible() && box->label() ? box->label() : "(hidden)";
}

std::string field(const Form& form, unsigned row) { return form.getInput(row)->value(); }

// Counts exact matches only, e.g. {"a","b","a"} with "a" gives 2; tests compare counts before and
// after an action, so calls left by earlier tests on the shared instrument do not matter.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& call) {
    std::size_t n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
}

// Every test shares the one Instrument::get() and its meter; the destructor drains queued GUI work
// and then puts the system clock back to the host's current time, so a date set here does not leak
// into later tests.
class SettingsForms : public ::testing::Test {
protected:
    SettingsForms() : instrument(Instrument::get()), meter(instrument.meter()) {}
    ~SettingsForms() override {
        gui::runPending();
        platform::setSystemTime(std::time(nullptr));
    }
    Instrument& instrument;
    MeterModel& meter;
};

// ---- Date and time ---------------------------------------------------------------

TEST(DateTimeCheck, NamesTheInvalidFieldsInOrder) {
    // An empty text means the date is accepted; otherwise the invalid fields are named in the
    // order Year, Month, Day, Hour, Minute. The bounds shown are year 1900 to 3000, month 1 to 12,
    // day 1 to 31 whatever the month, hour 0 to 23 and minute 0 to 59.
    const struct {
        int year, month, day, hour, minute;
        const char* text;
    } cases[] = {
        {1900, 1, 1, 0, 0, ""},
        {3000, 12, 31, 23, 59, ""},
        {2023, 2, 31, 12, 0, ""},   // the 31st of any month
        {1899, 6, 15, 12, 30, "Invalid Year"},
        {3001, 6, 15, 12, 30, "Invalid Year"},
        {2024, 0, 15, 12, 30, "Invalid Month"},
        {2024, 13, 15, 24, 30, "Invalid Month, Hour"},
        {2024, 6, 32, 12, 60, "Invalid Day, Minute"},
        {0, 0, 0, 0, 0, "Invalid Year, Month, Day"},
        {2024, 5, 0, -1, -1, "Invalid Day, Hour, Minute"},
    };
    // The year and month are streamed so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeDisplay::validate(c.year, c.month, c.day, c.hour, c.minute), c.text) << c.year << "-" << c.month;
}

TEST_F(SettingsForms, DatePageShowsTheTimeValidatesAndSetsTheClocks) {
    DateTimeDisplay page(5, 5, 498, 411);
    const char* labels[] = {"Year: ", "Month: ", "Day: ", "Hour: ", "Minute: "};
    for (unsigned r = 0; r < 5; ++r) {
        EXPECT_STREQ(page.getInput(r)->label(), labels[r]);
        EXPECT_EQ(field(page, r), "");
    }
    EXPECT_EQ(statusText(page), "(hidden)");

    // The instrument's clock, not the host's.
    std::tm wanted{};
    // tm_year counts from 1900 and tm_mon from zero, so 2 is March and shows as "03"; tm_isdst of
    // -1 lets mktime choose summer time itself.
    wanted.tm_year = 2031 - 1900;
    wanted.tm_mon = 2;
    wanted.tm_mday = 4;
    wanted.tm_hour = 5;
    wanted.tm_min = 6;
    wanted.tm_isdst = -1;
    ASSERT_EQ(platform::setSystemTime(mktime(&wanted)), 0);
    // Every field but the year is shown zero-padded to two digits.
    page.showCurrentTime();
    EXPECT_EQ(field(page, 0), "2031");
    EXPECT_EQ(field(page, 1), "03");
    EXPECT_EQ(field(page, 2), "04");
    EXPECT_EQ(field(page, 3), "05");
    EXPECT_EQ(field(page, 4), "06");

    // Invalid fields: named, and neither clock is touched.
    const std::time_t requested = platform::lastRequestedSystemTime();
    // Snapshots of the shell calls and the last requested time; rejected input must leave both
    // unchanged.
    const auto calls = instrument.standinCalls();
    // Empty hour and minute fields pass, since the status names only Year, Month and Day.
    const char* bad[] = {"", "", "", "", ""};
    for (unsigned r = 0; r < 5; ++r) page.getInput(r)->value(bad[r]);
    page.applySettings();
    EXPECT_EQ(statusText(page), "Invalid Year, Month, Day");
    page.getInput(0)->value("2024");
    page.getInput(1)->value("7");
    page.getInput(2)->value("15");
    page.getInput(3)->value("24");
    // Hour 24 and minute 61 are each one past their range.
    page.getInput(4)->value("61");
    page.applySettings();
    EXPECT_EQ(statusText(page), "Invalid Hour, Minute");
    EXPECT_EQ(platform::lastRequestedSystemTime(), requested);
    EXPECT_EQ(instrument.standinCalls(), calls);

    // Valid: the system clock (seconds 0), then the hardware clock.
    const char* good[] = {"2030", "01", "31", "23", "59"};
    // The system clock is set with seconds 0, then the hardware clock is copied from it.
    for (unsigned r = 0; r < 5; ++r) page.getInput(r)->value(good[r]);
    page.applySettings();
    EXPECT_EQ(statusText(page), "Date and Time Have Been Set");
    std::tm set{};
    const std::time_t t = platform::lastRequestedSystemTime();
    localtime_r(&t, &set);
    EXPECT_EQ(set.tm_year, 130);
    EXPECT_EQ(set.tm_mon, 0);
    EXPECT_EQ(set.tm_mday, 31);
    EXPECT_EQ(set.tm_hour, 23);
    EXPECT_EQ(set.tm_min, 59);
    EXPECT_EQ(set.tm_sec, 0);
    // The clock really moved: the platform's current time is within 2 seconds of the requested
    // one.
    EXPECT_LE(std::labs(long(platform::now() - t)), 2);
    EXPECT_EQ(countOf(instrument.standinCalls(), "hwclock --systohc"), countOf(calls, "hwclock --systohc") + 1);

    // The 31st of a shorter month carries into the next one.
    page.getInput(1)->value("4");
    page.applySettings();
    const std::time_t carried = platform::lastRequestedSystemTime();
    localtime_r(&carried, &set);
    EXPECT_EQ(set.tm_mon, 4);
    EXPECT_EQ(set.tm_mday, 1);
}

TEST_F(SettingsForms, DatePageReportsAClockThatCouldNotBeSet) {
    DateTimeDisplay page(5, 5, 498, 411);
    page.showCurrentTime();
    const auto calls = instrument.standinCalls();

    // A valid field the clock refuses (before 1970): no success claimed, no
    // hardware clock copied.
    page.getInput(0)->value("1950");
    page.applySettings();
    EXPECT_EQ(statusText(page), "Date and Time Could Not Be Set");
    EXPECT_EQ(countOf(instrument.standinCalls(), "hwclock --systohc"), countOf(calls, "hwclock --systohc"));

    // The hardware clock command fails.
    const std::string saved = instrument.readFile("/sbin/hwclock");
    // An hwclock that exits with status 1; the saved script is put back right after applySettings,
    // before any check, so later tests get the working command.
    instrument.writeFile("/sbin/hwclock", "#!/bin/sh\nexit 1\n");
    page.getInput(0)->value("2030");
    page.applySettings();
    instrument.writeFile("/sbin/hwclock", saved);
    EXPECT_EQ(statusText(page), "Hardware Clock Could Not Be Set");
}

TEST_F(SettingsForms, DatePageTakesSummerTimeOfTheEnteredDate) {
    // Under this rule January is standard time (UTC+1) and July summer time (UTC+2), so 10:00
    // local on the 15th maps to 09:00 UTC in January but 08:00 UTC in July.
    testsupport::TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    DateTimeDisplay page(5, 5, 498, 411);
    const struct {
        const char* month;
        std::time_t utc;   // 2030-mm-15 10:00 local
    } cases[] = {{"01", 1894698000}, {"07", 1910332800}};
    for (const auto& c : cases) {
        const char* values[] = {"2030", c.month, "15", "10", "00"};
        for (unsigned r = 0; r < 5; ++r) page.getInput(r)->value(values[r]);
        page.applySettings();
        EXPECT_EQ(statusText(page), "Date and Time Have Been Set");
        EXPECT_EQ(platform::lastRequestedSystemTime(), c.utc) << "month " << c.month;
    }
}

// ---- Output scaling ---------------------------------------------------------------

TEST_F(SettingsForms, ScalingPagesShowVoltsAndStoreTenths) {
    ChannelModel& ch1 = instrument.channel(1);
    ChannelModel& ch3 = instrument.channel(3);
    // The corrected page follows channel 1, the uncorrected page channel 3 and the vector-sum page
    // the meter.
    AnalogOutCorrScalingDisplay corr(&ch1, 5, 5, 498, 411);
    AnalogOutUncorrScalingDisplay uncorr(&ch3, 5, 5, 498, 411);
    AnalogOutVsumScalingDisplay vsum(5, 5, 498, 411);
    AnalogOutScalingDisplay* pages[] = {&corr, &uncorr, &vsum};
    for (AnalogOutScalingDisplay* page : pages) {
        EXPECT_STREQ(page->getInput(0)->label(), "Full Scale (V): ");
        EXPECT_EQ(field(*page, 0), "");
        EXPECT_EQ(statusText(*page), "(hidden)");
    }

    // Stored values are tenths of a volt, rounded: "0.25" gives 3 and "0.04" gives 0. Empty and
    // non-numeric text store 0, while values above 10.0, negatives and nan are refused and the
    // earlier 55 stays.
    const struct {
        const char* text;
        int stored;   // -1: ignored
    } cases[] = {{"10", 100}, {"3", 30}, {"0.25", 3}, {"10.01", -1}, {"", 0}, {"abc", 0},
                 {"-1", -1},  {"7.5", 75}, {"nan", -1}, {"0.04", 0}};
    for (AnalogOutScalingDisplay* page : pages) {
        for (const auto& c : cases) {
            // The 55 is reset before each case, and runPending lets its change notice reach the
            // field before the case's text is typed over it.
            page->setScaling(55);
            gui::runPending();
            page->getInput(0)->value(c.text);
            page->applySettings();
            EXPECT_EQ(page->getScaling(), c.stored < 0 ? 55 : c.stored) << c.text;
        }
    }
    // The last case, "0.04", stored 0 on all three models.
    EXPECT_EQ(ch1.getCdacScaling(), 0);
    EXPECT_EQ(ch3.getUdacScaling(), 0);
    EXPECT_EQ(meter.getVectorSumOutputScaling(), 0);

    // The field shows volts, on opening and whenever the setting changes,
    // whoever changes it.
    const struct {
        int tenths;
        const char* text;
    } shown[] = {{30, "3.0"}, {5, "0.5"}, {100, "10.0"}, {0, "0.0"}};
    for (const auto& s : shown) {
        // The change comes from another thread; the fields only update once runPending runs the
        // work posted to the GUI thread.
        std::thread remote([&] {
            ch1.setCdacScaling(s.tenths);
            ch3.setUdacScaling(s.tenths);
            meter.setVectorSumOutputScaling(s.tenths);
        });
        remote.join();
        gui::runPending();
        for (AnalogOutScalingDisplay* page : pages) EXPECT_EQ(field(*page, 0), s.text);
    }
    // A channel's other output and other channels leave the page alone.
    ch1.setUdacScaling(100);
    instrument.channel(2).setCdacScaling(100);
    gui::runPending();
    EXPECT_EQ(field(corr, 0), "0.0");
    ch1.setCdacScaling(30);
    gui::runPending();
    EXPECT_EQ(field(corr, 0), "3.0");
    // showScaling re-reads the model and replaces the typed text.
    corr.getInput(0)->value("x");
    corr.showScaling();
    EXPECT_EQ(field(corr, 0), "3.0");
}

// ---- Profiles -------------------------------------------------------------------

TEST_F(SettingsForms, ProfilesPageSavesAndRestoresThroughTheScripts) {
    ProfilesDisplay page(5, 5, 498, 411);
    EXPECT_STREQ(page.getInput(0)->label(), "Profile (1 - 10): ");
    EXPECT_EQ(field(page, 0), "1");
    EXPECT_EQ(statusText(page), "(hidden)");

    // Saving copies the current GPIB address into the profile's bp file; the trailing newline
    // keeps "9" from matching a longer number.
    meter.setGpibAddress(9);
    page.getInput(0)->value("3");
    page.saveProfile();
    EXPECT_EQ(statusText(page), "Profile Saved");
    EXPECT_NE(instrument.readFile("/var/lib/tarvel/profiles/3/bp").find("gpibaddress: 9\n"), std::string::npos);

    // A different address makes the restore visible; hideMessage clears the earlier status.
    meter.setGpibAddress(14);
    page.hideMessage();
    page.restoreProfile();
    EXPECT_EQ(statusText(page), "Profile Restored");
    EXPECT_EQ(meter.getGpibAddress(), 9);

    // A profile never saved: the script fails, and the page says so.
    page.getInput(0)->value("8");
    page.restoreProfile();
    EXPECT_EQ(statusText(page), "Profile Not Restored");

    // An empty field does nothing.
    page.hideMessage();
    page.getInput(0)->value("");
    const auto calls = instrument.standinCalls();
    page.saveProfile();
    page.restoreProfile();
    EXPECT_EQ(statusText(page), "(hidden)");
    EXPECT_EQ(instrument.standinCalls(), calls);
}

// Profile 0 is refused for saving without running a script, but restoring accepts it and brings
// back the factory GPIB address 1; 11 is past the 1 to 10 range.
TEST_F(SettingsForms, ProfileZeroIsRestoredButNeverSaved) {
    ProfilesDisplay page(5, 5, 498, 411);
    meter.setGpibAddress(17);
    const auto calls = instrument.standinCalls();
    page.getInput(0)->value("0");
    page.saveProfile();
    EXPECT_EQ(statusText(page), "Invalid Profile Number");
    EXPECT_EQ(instrument.standinCalls(), calls) << "no script ran";
    EXPECT_EQ(meter.getGpibAddress(), 17);

    page.restoreProfile();   // profile 0: the factory settings
    EXPECT_EQ(statusText(page), "Profile Restored");
    EXPECT_EQ(instrument.standinCalls().back(), "tvl4700-restore-profile.sh 0");
    EXPECT_EQ(meter.getGpibAddress(), 1);

    page.getInput(0)->value("11");
    page.restoreProfile();
    EXPECT_EQ(statusText(page), "Invalid Profile Number");

    // The counter is atomic and held by a shared_ptr captured by value, so the handler does not
    // depend on this test's locals.
    auto restored = std::make_shared<std::atomic<int>>(0);
    meter.signalDefaultsRestored().connect([restored] { ++*restored; });
    meter.setGpibAddress(22);
    page.restoreFactoryDefaults();
    EXPECT_EQ(statusText(page), "Factory Default Settings Restored");
    // restoreFactoryDefaults emits the defaults-restored signal exactly once.
    EXPECT_EQ(*restored, 1);
    EXPECT_EQ(meter.getGpibAddress(), 1);
}

// ---- Settings files ------------------------------------------------------------------

TEST_F(SettingsForms, SettingsMadeInTheFormsAreWrittenToTheSettingsFiles) {
    GpibConfigDisplay gpib(5, 5, 498, 411);
    RS232ConfigDisplay rs232(5, 5, 498, 411);
    AnalogOutVsumScalingDisplay vsum(5, 5, 498, 411);
    AnalogOutCorrScalingDisplay corr(&instrument.channel(1), 5, 5, 498, 411);
    AnalogOutUncorrScalingDisplay uncorr(&instrument.channel(3), 5, 5, 498, 411);

    gpib.getInput(0)->value("27");
    gpib.applySettings();
    // showSettings loads the current choices before they are stepped to speed index 4 and
    // flow-control index 2.
    rs232.showSettings();
    while (rs232.getChoice(0)->value() != 4) rs232.nextSpeed();       // 38400
    while (rs232.getChoice(4)->value() != 2) rs232.nextFlowControl(); // hardware
    rs232.applySettings();
    // Entries in volts are saved in tenths: 5.5, 2.5 and 9.9 become 55, 25 and 99.
    vsum.getInput(0)->value("5.5");
    vsum.applySettings();
    corr.getInput(0)->value("2.5");
    corr.applySettings();
    uncorr.getInput(0)->value("9.9");
    uncorr.applySettings();

    // The models' 10 s save timers write them.
    auto has = [&](const char* file, std::vector<std::string> wanted) {
        const std::string text = instrument.readFile(file);
        for (const auto& w : wanted)
            if (text.find(w + "\n") == std::string::npos) return false;
        return true;
    };
    // Polls every 100 ms for up to 30 s, well past the 10 s save timers, and prints the file if it
    // never matches.
    EXPECT_TRUE(waitUntil([&] {
        return has("/var/lib/tarvel/bp", {"gpibaddress: 27", "rs232speed: 4", "rs232flowcontrol: 2", "vdacrange: 55"});
    }, std::chrono::seconds(30), std::chrono::milliseconds(100))) << instrument.readFile("/var/lib/tarvel/bp");
    EXPECT_TRUE(waitUntil([&] { return has("/var/lib/tarvel/ch1", {"cdacrange: 25"}); }, std::chrono::seconds(30),
                          std::chrono::milliseconds(100)))
        << instrument.readFile("/var/lib/tarvel/ch1");
    EXPECT_TRUE(waitUntil([&] { return has("/var/lib/tarvel/ch3", {"udacrange: 99"}); }, std::chrono::seconds(30),
                          std::chrono::milliseconds(100)))
        << instrument.readFile("/var/lib/tarvel/ch3");
}

}  // namespace
