// The channel settings file and its record: its 22 lines, the round trip
// through the setters, missing and bad values, the defaults, the save timer,
// and the record as the only source of what the user set.
#include "ChannelTestSupport.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using chtest::TestChannel;

namespace {

using testsupport::readFile;
using testsupport::settingIn;
using testsupport::writeFile;

bool contains(const std::vector<std::string>& frames, const std::string& f) {
    return std::find(frames.begin(), frames.end(), f) != frames.end();
}


class ChannelSettingsFile : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox;
    std::string file = platform::dataFile("ch2");
};

TEST_F(ChannelSettingsFile, FileHasTheTwentyTwoLinesInOrder) {
    TestChannel ch(2);
    EXPECT_EQ(ch.getSettingsPath(), file);
    ch.loadSettings();   // no file: the defaults
    ch.stopSaveTimer();
    ch.setCdacMode(2);
    ch.setCdacScaling(100);
    ch.setMinHoldEnabled(true);
    ch.setValleyHoldEnabled(true);
    ch.setHoldActive(true);
    ch.setFluxUnits(1);
    ch.setTemperatureUnits(2);
    ch.setTimeUnits(1);
    ch.getClassifierController().setUpperThreshold(12.5f);
    ch.getClassifierController().setLowerThreshold(-3.25f);
    ch.setTriggerLevel(1234567.0f);
    ch.saveSettingsFile(SettingsSave::kNow);
    EXPECT_EQ(readFile(file),
              "mode: 0\n"
              "range: 3\n"
              "autorange: 1\n"
              "freqrange: 0\n"
              "autofreq: 0\n"
              "cdacmode: 2\n"
              "cdacrange: 100\n"
              "udacmode: 0\n"
              "udacrange: 30\n"
              "minhold: 1\n"
              "maxhold: 0\n"
              "peakhold: 0\n"
              "valleyhold: 1\n"
              "holdactive: 1\n"
              "fluxunits: 1\n"
              "tempunits: 2\n"
              "timeunits: 1\n"
              "zeromode: 4\n"
              "clupperthresh: 12.5\n"
              "cllowerthresh: -3.25\n"
              "waveformscale: 5\n"
              "triggerlevel: 1234567\n");
}

TEST_F(ChannelSettingsFile, RoundTripThroughTheSetters) {
    {
        TestChannel ch(2);
        ch.loadSettings();
        ch.stopSaveTimer();
        ch.setUdacMode(1);
        ch.setUdacScaling(100);
        ch.setCdacScaling(55);
        ch.setMaxHoldEnabled(true);
        ch.setPeakHoldEnabled(true);
        ch.setTemperatureUnits(0);
        ch.setZeroMode(1);
        ch.setWaveformScale(3);
        ch.setTriggerLevel(-7.5f);
        ch.getClassifierController().setUpperThreshold(100.0f);
        ch.getClassifierController().setLowerThreshold(20.0f);
        ch.saveSettingsFile(SettingsSave::kNow);
    }
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    std::vector<int> scales;
    ch.signalWaveformScaleChanged().connect([&](int, int s) { scales.push_back(s); });
    ch.loadSettings();
    EXPECT_EQ(ch.getUdacMode(), 1);
    EXPECT_EQ(ch.getUdacScaling(), 100);
    EXPECT_EQ(ch.getCdacScaling(), 55);
    EXPECT_FALSE(ch.isMinHoldEnabled());
    EXPECT_TRUE(ch.isMaxHoldEnabled());
    EXPECT_TRUE(ch.isPeakHoldEnabled());
    EXPECT_EQ(ch.getTemperatureUnits(), 0);
    EXPECT_EQ(ch.getZeroMode(), 1);
    EXPECT_EQ(ch.getWaveformScale(), 3);
    EXPECT_EQ(scales, (std::vector<int>{0, 3, 3}));   // reset, read, notified again
    EXPECT_FLOAT_EQ(ch.getTriggerLevel(), -7.5f);
    EXPECT_FLOAT_EQ(ch.getClassifierController().getUpperThreshold(), 100.0f);
    EXPECT_FLOAT_EQ(ch.getClassifierController().getLowerThreshold(), 20.0f);
    EXPECT_TRUE(ch.isSaveTimerActive());
    // The frequency range goes to the card with the mode read before it.
    EXPECT_TRUE(contains(log->take(), "180#0000"));
    ch.stopSaveTimer();
}

// A file read again (the diagnostic option 7) is the record whole: a key it
// lacks takes its default, and a range key last switches autorange off.
TEST_F(ChannelSettingsFile, KeysAFileLacksTakeTheirDefaults) {
    writeFile(file, "range: 1\n");
    TestChannel ch(2);
    ch.loadSettings();
    ch.setMinHoldEnabled(true);
    ch.setFluxUnits(2);
    ch.setWaveformScale(4);
    ch.setZeroMode(0);
    ch.reloadSettings();
    EXPECT_FALSE(ch.isAutorange());
    EXPECT_EQ(ch.getZeroMode(), 4);
    EXPECT_EQ(ch.getWaveformScale(), 5);
    EXPECT_FALSE(ch.isMinHoldEnabled());
    EXPECT_EQ(ch.getFluxUnits(), 0);
    EXPECT_TRUE(ch.isSaveTimerActive());
    ch.stopSaveTimer();
}

TEST_F(ChannelSettingsFile, AutorangeAfterTheRangeKey) {
    for (int on : {0, 1}) {
        writeFile(file, "range: 2\nautorange: " + std::to_string(on) + "\n");
        TestChannel ch(2);
        ch.loadSettings();
        EXPECT_EQ(ch.isAutorange(), on == 1);
        ch.stopSaveTimer();
    }
}

// Under autorange the file's range is only the range last asked for: the
// record applied (a card-ready, option 7, a restore) leaves the card on the
// range in force (a card-ready sends it that range, not the file's), instead
// of sending it to the file's range to step back from there with its
// readings skipped at each step.
TEST_F(ChannelSettingsFile, UnderAutorangeTheRecordSendsNoRange) {
    writeFile(file, "range: 3\nautorange: 1\n");
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.onRangeReply(0);
    log->take();
    ch.loadSettings();
    ch.reloadSettings();
    for (const std::string& f : log->take()) EXPECT_NE(f.substr(0, 4), "181#") << "a range sent: " << f;
    EXPECT_TRUE(ch.isAutorange());
    EXPECT_EQ(ch.getRange(), 0);
    ch.stopSaveTimer();
}

// Autorange switched off keeps the range the card measures in: the record
// says so, so the next sync (a card's return, a restore's reading) sends
// that range and not the one last asked for before autorange chose another.
TEST_F(ChannelSettingsFile, AutorangeSwitchedOffKeepsTheRangeInForce) {
    writeFile(file, "range: 3\nautorange: 1\n");
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.loadSettings();
    ch.onRangeReply(2);   // autorange's choice
    log->take();
    ch.setAutorange(false);
    const std::string rangeTwo = "181#0200000000000000";
    const auto sent = log->take();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& f) { return f.substr(0, 4) == "181#"; }), 1);
    EXPECT_TRUE(contains(sent, rangeTwo)) << ::testing::PrintToString(sent);
    EXPECT_EQ(ch.getSettingsFile().value("range:"), "2");
    EXPECT_EQ(ch.getSettingsFile().value("autorange:"), "0");
    ch.setLinkOpening();
    ch.onCardReady();   // the card came back: the record again
    ch.stopSaveTimer();
    const auto synced = log->take();
    EXPECT_TRUE(contains(synced, rangeTwo)) << ::testing::PrintToString(synced);
    EXPECT_FALSE(contains(synced, "181#0300000000000000")) << ::testing::PrintToString(synced);
    // Off again while off changes nothing in the record.
    ch.onRangeReply(1);
    ch.setAutorange(false);
    EXPECT_EQ(ch.getSettingsFile().value("range:"), "2");
    EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
    EXPECT_EQ(settingIn(file, "range:"), "2");
    EXPECT_EQ(settingIn(file, "autorange:"), "0");
}

// Autorange switched off before the card has reported the range last asked
// of it (a fixed range just asked for, autorange's own step) keeps that
// range: the last range frame the card gets and the record's range are the
// one asked last, so that the next start applies the range in force.  A
// range asked of a card that went since (lost, its processor loaded again)
// is not on its way any more: the card's own report is kept then.
TEST_F(ChannelSettingsFile, AutorangeOffKeepsTheRangeAskedLastThatTheCardHasNotReported) {
    struct Order {
        const char* name;
        bool fromAutorange;   // else from a fixed range 2 the card reported
        std::function<void(TestChannel&)> steps;
        int kept;
    };
    const Order orders[] = {
        {"range 1, off", false, [](TestChannel& ch) { ch.setRange(1); ch.setAutorange(false); }, 1},
        {"range 1, off", true, [](TestChannel& ch) { ch.setRange(1); ch.setAutorange(false); }, 1},
        {"range 1, AC, off", false,
         [](TestChannel& ch) { ch.setRange(1); ch.setMode(1); ch.setAutorange(false); }, 1},
        {"range 1, AC, off", true,
         [](TestChannel& ch) { ch.setRange(1); ch.setMode(1); ch.setAutorange(false); }, 1},
        {"range 1, on, off", false,
         [](TestChannel& ch) { ch.setRange(1); ch.setAutorange(true); ch.setAutorange(false); }, 1},
        {"ranges 1, 2, 1, the first two reported, off", false,
         [](TestChannel& ch) {
             ch.setRange(1);
             ch.setRange(2);
             ch.setRange(1);
             ch.onRangeReply(1);
             ch.onRangeReply(2);
             ch.setAutorange(false);
         },
         1},
        {"autorange steps up, off", true, [](TestChannel& ch) { ch.applyAutorange(1.0e9f); ch.setAutorange(false); }, 3},
        {"range 1, on, the card lost and back (the range in force its sync sent reported), on range 0, off", false,
         [](TestChannel& ch) {
             ch.setRange(1);
             ch.setAutorange(true);
             ch.markNoCard();
             ch.setLinkOpening();
             ch.onCardReady();
             ch.onRangeReply(2);
             ch.onRangeReply(0);
             ch.setAutorange(false);
         },
         0},
        {"range 0, on, the processor loaded again (range 1), off", false,
         [](TestChannel& ch) {
             ch.setRange(0);
             ch.setAutorange(true);
             ch.startLoadedProcessor();
             ch.onRangeReply(1);
             ch.setAutorange(false);
         },
         1},
    };
    TestChannel::setSettingPause(std::chrono::milliseconds(0));   // no card to wait for
    for (const Order& order : orders) {
        SCOPED_TRACE(std::string(order.fromAutorange ? "from autorange 2: " : "from range 2: ") + order.name);
        writeFile(file, order.fromAutorange ? "range: 3\nautorange: 1\n" : "range: 2\nautorange: 0\n");
        TestChannel ch(2);
        auto log = ch.attachFakeLink();
        ch.loadSettings();
        ch.stopSaveTimer();
        ch.onRangeReply(2);   // the fixed range, or autorange's choice
        log->take();
        order.steps(ch);
        ch.stopSaveTimer();
        std::string lastRange;
        for (const std::string& f : log->take())
            if (f.substr(0, 4) == "181#") lastRange = f;
        EXPECT_EQ(lastRange, "181#0" + std::to_string(order.kept) + "00000000000000");
        EXPECT_EQ(ch.getSettingsFile().value("range:"), std::to_string(order.kept));
        EXPECT_EQ(ch.getSettingsFile().value("autorange:"), "0");
    }
    TestChannel::setSettingPause(std::chrono::milliseconds(20));   // the default
}

TEST_F(ChannelSettingsFile, BadValues) {
    writeFile(file,
              "cdacrange: 150\n"
              "udacrange: 50\n"
              "tempunits: abc\n"
              "bogus: 7\n"
              "triggerlevel: 12.5\n"
              "waveformscale: 2x\n"
              "maxhold:\n"
              "1\n");
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    std::vector<float> levels;
    ch.signalTriggerLevelChanged().connect([&](int, bool, float l) { levels.push_back(l); });
    ch.loadSettings();
    EXPECT_EQ(ch.getCdacScaling(), 30);
    EXPECT_EQ(ch.getUdacScaling(), 30);
    EXPECT_EQ(ch.getTemperatureUnits(), 0);   // not a number reads as 0
    EXPECT_EQ(ch.getWaveformScale(), 2);      // read as far as it goes
    EXPECT_TRUE(ch.isMaxHoldEnabled());       // a key without value takes the next word
    EXPECT_FLOAT_EQ(ch.getTriggerLevel(), 12.5f);
    EXPECT_EQ(levels, std::vector<float>{12.5f});
    for (const std::string& f : log->take()) EXPECT_NE(f.substr(0, 6), "182#05") << "trigger level sent";
    ch.stopSaveTimer();

    writeFile(file, "cdacrange: 50\nudacrange: 100\n");
    TestChannel other(2);
    other.loadSettings();
    EXPECT_EQ(other.getCdacScaling(), 50);
    EXPECT_EQ(other.getUdacScaling(), 100);
    other.stopSaveTimer();
}

TEST_F(ChannelSettingsFile, DefaultsWhenTheFileIsMissing) {
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.loadSettings();
    ch.setMaxHoldEnabled(true);
    ch.setCdacScaling(100);
    ch.setFluxUnits(3);
    log->take();
    ch.reloadSettings();   // still no file: the defaults, whole
    EXPECT_FALSE(ch.isMaxHoldEnabled());
    EXPECT_EQ(ch.getCdacScaling(), 30);
    EXPECT_EQ(ch.getFluxUnits(), 0);
    EXPECT_EQ(ch.getZeroMode(), 4);
    EXPECT_TRUE(ch.isAutorange());
    const std::vector<std::string> frames = log->take();
    EXPECT_TRUE(contains(frames, "180#0000")) << "mode 0 with filter 0";
    // The analog outputs: corrected mode 0 and 3 V, uncorrected mode 0 and 3 V, in order.
    std::vector<std::string> dac;
    for (const std::string& f : frames)
        if (f.substr(0, 4) == "189#" && f.substr(4, 2) != "08" && f.substr(4, 2) != "09") dac.push_back(f);
    EXPECT_EQ(dac, (std::vector<std::string>{"189#000000", "189#01001E", "189#030000", "189#04001E"}));
    // No file: the next tick writes the defaults.
    EXPECT_TRUE(ch.isSettingsDirty());
    ch.stopSaveTimer();
    ch.saveSettingsIfDirty();
    EXPECT_FALSE(ch.isSettingsDirty());
    EXPECT_EQ(settingIn(file, "cdacrange:"), "30");
}

TEST_F(ChannelSettingsFile, SaveTimerWritesOnlyWhenDirty) {
    TestChannel ch(2);
    ch.loadSettings();   // no file: the defaults
    ch.stopSaveTimer();
    ch.saveSettingsNow();
    std::remove(file.c_str());
    ch.saveSettingsIfDirty();
    EXPECT_FALSE(std::ifstream(file).good());
    ch.setHoldActive(true);
    ch.saveSettingsIfDirty();
    EXPECT_NE(readFile(file).find("holdactive: 1\n"), std::string::npos);
    // saveSettingsNow writes whatever the flag says, and clears it: what it
    // wrote is not written again (over a profile's file put in its place).
    ch.setHoldActive(false);
    ch.saveSettingsNow();
    EXPECT_NE(readFile(file).find("holdactive: 0\n"), std::string::npos);
    EXPECT_FALSE(ch.isSettingsDirty());
    EXPECT_FALSE(ch.isSaveTimerActive());
    std::remove(file.c_str());
    ch.saveSettingsNow();
    EXPECT_NE(readFile(file).find("holdactive: 0\n"), std::string::npos) << "written when clean too";
}

// A change made while the file is being written marks the settings dirty
// again, so the next tick writes it.
TEST_F(ChannelSettingsFile, ChangeDuringTheWriteIsNotLost) {
    TestChannel ch(2);
    ch.loadSettings();
    ch.stopSaveTimer();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) ch.saveSettingsIfDirty();
    });
    for (int i = 0; i < 400; ++i) ch.setPeakHoldEnabled(i % 2 == 0);
    ch.setPeakHoldEnabled(true);
    done = true;
    writer.join();
    ch.saveSettingsIfDirty();
    EXPECT_NE(readFile(file).find("peakhold: 1\n"), std::string::npos);
}

// Disk full or no descriptor left: the old file stays whole, the failure is
// reported once (console and error queue, through the sink), and the tick
// writes the change as soon as it can, with no other change in between.
TEST_F(ChannelSettingsFile, AFailedSaveIsReportedOnceAndTriedAgainUntilItSucceeds) {
    using testsupport::FailingWrites;
    for (FailingWrites::Kind kind : {FailingWrites::FileSizeLimit, FailingWrites::NoDescriptors}) {
        SCOPED_TRACE(FailingWrites::name(kind));
        std::vector<std::string> reports;
        SaveStatus::setSink([&](const std::string& detail) { reports.push_back(detail); });
        TestChannel ch(2);
        ch.loadSettings();
        ch.stopSaveTimer();
        ASSERT_TRUE(ch.saveSettingsNow());
        const std::string before = readFile(file);
        const int unit = ch.getFluxUnits() + 1;
        ch.setFluxUnits(unit);
        {
            FailingWrites full(kind);
            EXPECT_FALSE(ch.saveSettingsIfDirty());
            EXPECT_FALSE(ch.saveSettingsIfDirty());
        }
        EXPECT_EQ(readFile(file), before);
        EXPECT_TRUE(ch.isSettingsDirty());
        EXPECT_EQ(reports, std::vector<std::string>{"settings file ch2 not saved: " + FailingWrites::reason(kind)});
        EXPECT_TRUE(ch.saveSettingsIfDirty());
        EXPECT_EQ(settingIn(file, "fluxunits:"), std::to_string(unit));
        EXPECT_FALSE(ch.isSettingsDirty());
        EXPECT_EQ(reports.size(), 1u);
        SaveStatus::setSink(nullptr);
    }
}

// The card reports its mode and range; the record keeps what the user set.
// A card that restarts while its record is applied (it runs DC, and answers
// the greeting that follows) is brought to the record again at its
// card-ready, and the file keeps the user's AC mode and output whatever the
// card ran meanwhile.
TEST_F(ChannelSettingsFile, ACardLostWhileItsRecordIsAppliedLosesNothing) {
    writeFile(file, "mode: 1\nfreqrange: 1\ncdacmode: 1\nrange: 1\nautorange: 0\n");
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.setFluxUnits(1);   // before the file is read: kept over it
    bool restarted = false;
    ch.signalCdacModeChanged().connect([&](int, int) {
        if (restarted) return;
        restarted = true;
        ch.markNoCard();
        ch.onModeReply(0, 0, 610.0f);   // the restarted card runs DC
    });
    ch.loadSettings();
    ch.onHelloReply();
    ch.stopSaveTimer();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(ch.getMode(), 0) << "what the card reports";
    log->take();
    ch.setLinkOpening();
    ch.onCardReady();   // its card-ready: the record again
    ch.stopSaveTimer();
    EXPECT_TRUE(contains(log->take(), "180#0101")) << "AC with filter 1 sent again";
    EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"mode:", "1"}, {"freqrange:", "1"}, {"cdacmode:", "1"}, {"range:", "1"}, {"autorange:", "0"},
             {"fluxunits:", "1"}})
        EXPECT_EQ(settingIn(file, key), value) << key;
}

// The diagnostic option 7 with the card synced, then the card lost: a change
// made then is in the record, written by the stop and kept by the card's
// next card-ready.
TEST_F(ChannelSettingsFile, AChangeAfterTheFileWasReadAgainIsKept) {
    writeFile(file, "fluxunits: 0\ntempunits: 0\n");
    TestChannel ch(2);
    ch.attachFakeLink();
    ch.loadSettings();
    ch.setLinkSynced();
    ch.reloadSettings();
    ch.markNoCard();
    ch.setFluxUnits(1);
    ch.loadSettings();   // its card-ready, back
    ch.stopSaveTimer();
    EXPECT_EQ(ch.getFluxUnits(), 1);
    EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
    EXPECT_EQ(settingIn(file, "fluxunits:"), "1");
    EXPECT_EQ(settingIn(file, "tempunits:"), "0");
}

// A range request is taken whole or changes nothing.  One the probe has
// not (a class 0 probe has range 3 only) leaves autorange on, and the stop
// leaves the user's file as it is; one taken goes into the file with
// autorange off.
TEST_F(ChannelSettingsFile, ARangeRequestIsTakenWholeOrChangesNothing) {
    const std::string users = "range: 3\nautorange: 1\n";
    for (const bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "fits" : "does not fit");
        writeFile(file, users);
        TestChannel ch(2);
        if (!fits) {
            const char classZero[7] = {2, 0, 0, 0, 0, 1, 0};
            ch.getProbe().onProbeData(6, classZero);
        }
        std::vector<int> errors;
        ch.signalError().connect([&](int, int code) { errors.push_back(code); });
        EXPECT_EQ(ch.setRange(1), fits);
        EXPECT_EQ(ch.isAutorange(), !fits);
        EXPECT_EQ(errors, fits ? std::vector<int>{} : std::vector<int>{11});
        EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
        if (fits) {
            EXPECT_EQ(settingIn(file, "range:"), "1");
            EXPECT_EQ(settingIn(file, "autorange:"), "0");
        } else {
            EXPECT_EQ(readFile(file), users);
        }
    }
}

// No signal is raised while the file's data lock is held: a slot of a
// setter's signal may save the file while the record is applied, at a
// card-ready as at a first reading.
TEST_F(ChannelSettingsFile, ASlotMaySaveTheFileWhileTheRecordIsApplied) {
    writeFile(file, "cdacmode: 1\n");
    TestChannel ch(2);
    ch.attachFakeLink();
    std::atomic<int> saves{0};
    ch.signalCdacModeChanged().connect([&](int, int) {
        ch.saveSettingsNow();
        ++saves;
    });
    for (int round = 0; round < 2; ++round) {
        ch.setLinkOpening();
        auto ready = std::async(std::launch::async, [&] { ch.onCardReady(); });
        ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        ch.stopSaveTimer();
    }
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(settingIn(file, "cdacmode:"), "1");
}

// A fixed range asked for before the card answered (no link yet) is
// acknowledged into the record: the file keeps it, and the card gets it
// once its probe allows it, at the probe's settling when the probe the card
// reported first did not (never acknowledged and dropped for the range the
// instrument picked meanwhile).
TEST_F(ChannelSettingsFile, ARangeAskedBeforeTheCardAnsweredIsKeptAndTakenWhenItCan) {
    writeFile(file, "range: 3\nautorange: 0\n");
    TestChannel ch(2);
    ch.readSettingsRecord();   // the start-up: the file read, no card yet
    ASSERT_TRUE(ch.setRange(1));
    auto log = ch.attachFakeLink();
    ch.setLinkOpening();
    const char classZero[7] = {2, 0, 0, 0, 0, 1, 0};   // range 3 only
    ch.getProbe().onProbeData(6, classZero);
    std::vector<int> errors;
    ch.signalError().connect([&](int, int code) { errors.push_back(code); });
    ch.onCardReady();
    ch.stopSaveTimer();
    EXPECT_EQ(errors, std::vector<int>{}) << "no request of the user's refused";
    EXPECT_FALSE(ch.setRange(0));
    EXPECT_EQ(errors, std::vector<int>{11}) << "one refused: one error";
    ch.setLinkOpening();
    ch.onCardReady();   // the record's range applied again: still no error
    ch.stopSaveTimer();
    EXPECT_EQ(errors, std::vector<int>{11});
    const std::string rangeOne = "181#0100000000000000";
    EXPECT_FALSE(contains(log->take(), rangeOne)) << "range 1 does not fit this probe";
    EXPECT_EQ(ch.getSettingsFile().value("range:"), "1");
    const char classThree[7] = {2, 0, 0, 0, 0, 1, 3};
    ch.getProbe().onProbeData(6, classThree);
    ch.settleProbe();
    const auto settled = log->take();
    EXPECT_TRUE(contains(settled, rangeOne)) << "taken once the probe allows it" << ::testing::PrintToString(settled);
    EXPECT_FALSE(ch.isAutorange());
    EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
    EXPECT_EQ(settingIn(file, "range:"), "1");
    EXPECT_EQ(settingIn(file, "autorange:"), "0");
}

// The range the instrument picks when a probe settles is its own, not a
// user's change: a file not read yet keeps its range.
TEST_F(ChannelSettingsFile, TheRangeAProbeSettlesOnIsNotKeptOverTheFile) {
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    writeFile(file, "range: 1\nautorange: 0\n");
    const char classZero[7] = {2, 0, 0, 0, 0, 1, 0};   // a class 0 probe has range 3 only
    ch.getProbe().onProbeData(6, classZero);
    ch.settleProbe();
    EXPECT_NE(log->take(), std::vector<std::string>{}) << "the settle sends its range and gains";
    EXPECT_TRUE(ch.saveSettingsFile(SettingsSave::kLast));
    EXPECT_EQ(readFile(file), "range: 1\nautorange: 0\n");
}

// The file is replaced whole: no temporary file stays behind.
TEST_F(ChannelSettingsFile, WrittenAtomically) {
    TestChannel ch(2);
    ch.loadSettings();
    ch.stopSaveTimer();
    ch.saveSettingsFile(SettingsSave::kNow);
    ch.setTimeUnits(1);
    ch.saveSettingsFile(SettingsSave::kNow);
    EXPECT_NE(readFile(file).find("timeunits: 1\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::dataFile("")))
        if (entry.path().filename().string().find("ch2") != std::string::npos)
            names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ch2"});
}

}  // namespace

// Settings a user changed before the file was first read (over SCPI, JSON or
// the keys, while the card had not reported ready yet) are kept over the
// file's values and written; the file gives every other setting.
TEST_F(ChannelSettingsFile, ChangesMadeBeforeTheFirstReadingAreKeptOverTheFile) {
    writeFile(file,
              "mode: 0\nrange: 2\nautorange: 1\nfreqrange: 2\ncdacmode: 1\ncdacrange: 50\nmaxhold: 1\n"
              "holdactive: 0\nfluxunits: 0\ntempunits: 2\nzeromode: 1\nclupperthresh: 100\n"
              "cllowerthresh: 20\nwaveformscale: 2\ntriggerlevel: 5\n");
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.setFluxUnits(1);
    ch.setHoldActive(true);
    ch.setMaxHoldEnabled(false);
    ch.setZeroMode(0);
    ch.setCdacScaling(100);
    ch.setWaveformScale(4);
    ch.setTriggerLevel(-2.5f);
    ch.getClassifierController().setUpperThreshold(80.0f);
    ch.setAutorange(true);
    ch.setAutorange(false);   // the last change counts
    ch.setMode(1);
    log->take();
    ch.loadSettings();
    ch.stopSaveTimer();

    EXPECT_EQ(ch.getFluxUnits(), 1);
    EXPECT_TRUE(ch.isHoldActive());
    EXPECT_FALSE(ch.isMaxHoldEnabled());
    EXPECT_EQ(ch.getZeroMode(), 0);
    EXPECT_EQ(ch.getCdacScaling(), 100);
    EXPECT_EQ(ch.getWaveformScale(), 4);
    EXPECT_FLOAT_EQ(ch.getTriggerLevel(), -2.5f);
    EXPECT_FLOAT_EQ(ch.getClassifierController().getUpperThreshold(), 80.0f);
    EXPECT_FALSE(ch.isAutorange());
    // From the file: what was not changed.
    EXPECT_EQ(ch.getCdacMode(), 1);
    EXPECT_EQ(ch.getTemperatureUnits(), 2);
    EXPECT_FLOAT_EQ(ch.getClassifierController().getLowerThreshold(), 20.0f);
    // The user's mode goes to the card with the file's frequency range.
    const std::vector<std::string> frames = log->take();
    EXPECT_TRUE(contains(frames, "180#0102")) << ::testing::PrintToString(frames);
    EXPECT_FALSE(contains(frames, "180#0002"));

    // Written with the next save.
    EXPECT_TRUE(ch.isSettingsFileRead());
    EXPECT_TRUE(ch.isSettingsDirty());
    ch.saveSettingsIfDirty();
    const std::string written = readFile(file);
    for (const char* line : {"fluxunits: 1\n", "holdactive: 1\n", "maxhold: 0\n", "zeromode: 0\n", "cdacrange: 100\n",
                             "waveformscale: 4\n", "triggerlevel: -2.5\n", "clupperthresh: 80\n", "autorange: 0\n",
                             "cdacmode: 1\n", "tempunits: 2\n", "cllowerthresh: 20\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;

    // Once the file has been read, reading it again (option 7) gives the
    // file's values again.
    writeFile(file, "fluxunits: 0\nzeromode: 1\n");
    ch.setFluxUnits(2);
    ch.reloadSettings();
    ch.stopSaveTimer();
    EXPECT_EQ(ch.getFluxUnits(), 0);
    EXPECT_EQ(ch.getZeroMode(), 1);
}

TEST_F(ChannelSettingsFile, ChangesMadeBeforeTheFirstReadingFollowTheDefaultsWhenThereIsNoFile) {
    TestChannel ch(2);
    auto log = ch.attachFakeLink();
    ch.setMaxHoldEnabled(true);
    ch.setCdacScaling(100);
    ch.setAutorange(false);
    ch.setMode(1);
    log->take();
    ch.loadSettings();
    ch.stopSaveTimer();
    EXPECT_TRUE(ch.isMaxHoldEnabled());
    EXPECT_EQ(ch.getCdacScaling(), 100);
    EXPECT_FALSE(ch.isAutorange());
    EXPECT_EQ(ch.getZeroMode(), 4);   // a default
    const std::vector<std::string> frames = log->take();
    EXPECT_TRUE(contains(frames, "180#0100")) << ::testing::PrintToString(frames);
    EXPECT_FALSE(contains(frames, "180#0000")) << "the default mode, which the user's replaced";
    EXPECT_TRUE(ch.isSettingsDirty());
}

// A change made while the record is being applied takes effect at once,
// and is applied again at the end: the record's value, applied further on,
// does not undo it.
TEST_F(ChannelSettingsFile, AChangeMadeWhileTheRecordIsAppliedIsNotUndoneByIt) {
    writeFile(file, "zeromode: 1\nwaveformscale: 2\n");
    TestChannel ch(2);
    ch.attachFakeLink();   // paced: 100 ms after each key
    TestChannel::setSettingPause(std::chrono::milliseconds(100));
    std::promise<void> applying;
    std::atomic<bool> told{false};
    ch.signalZeroModeChanged().connect([&](int, int mode) {
        if (mode == 1 && !told.exchange(true)) applying.set_value();
    });
    std::atomic<bool> applied{false};
    std::thread loader([&] {
        ch.loadSettings();
        applied = true;
    });
    applying.get_future().wait();
    ch.setWaveformScale(3);
    EXPECT_EQ(ch.getWaveformScale(), 3);
    EXPECT_FALSE(applied) << "the change waited for the application";
    loader.join();
    TestChannel::setSettingPause(std::chrono::milliseconds(20));   // the default
    ch.stopSaveTimer();
    EXPECT_EQ(ch.getWaveformScale(), 3);
    EXPECT_EQ(ch.getZeroMode(), 1);
    EXPECT_EQ(ch.getSettingsFile().value("waveformscale:"), "3");
}
