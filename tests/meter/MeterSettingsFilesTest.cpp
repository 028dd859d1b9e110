// Settings files a model has not read (its card has not reported ready):
// profiles saved and restored, failed restores, the stop and the other saves
// leave them as the user made them, or add only the changes the user made
// before the reading.
#include "MeterTestSupport.h"

#include "channel/ChannelModel.h"
#include "platform/Platform.h"
#include "runtime/TvlError.h"
#include "status/ScpiErrorQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using metertest::TestMeter;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Files = std::map<std::string, std::string>;   // name -> bytes; absent files are left out

const char* const kNames[] = {"bp", "ch1", "ch2", "ch3"};

// The user's files: channel 3 on a fixed range, channel 2 in AC; no file for
// channel 1 yet.
const Files kUserFiles = {
    {"bp", "gpibaddress: 6\nlcdlevel: 4\n"},
    {"ch2", "mode: 1\nrange: 3\nautorange: 1\nfreqrange: 1\nfluxunits: 0\ntempunits: 0\n"},
    {"ch3", "mode: 0\nrange: 2\nautorange: 0\nfreqrange: 0\nfluxunits: 0\n"},
};

class MeterSettingsFiles : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox;
    std::string bus = testsupport::uniqueBusName("u");
    TestMeter meter{bus};

    void SetUp() override {
        ChannelModel::setSettingPause(std::chrono::milliseconds(0));
        put(kUserFiles);
        meter.loadSettings();   // the start-up reads the meter's file; the channels wait for their cards
    }
    void TearDown() override { ChannelModel::setSettingPause(std::chrono::milliseconds(0)); }

    static std::string path(const std::string& name) { return platform::dataFile(name); }
    static Files files(const std::string& folder = "") {
        Files present;
        for (const char* name : kNames) {
            std::ifstream in(path(folder + name));
            if (in) present[name] = readFile(path(folder + name));
        }
        return present;
    }
    static void put(const Files& files, const std::string& folder = "") {
        if (!folder.empty()) platform::makeDirs(path(folder));
        for (const char* name : kNames) std::remove(path(folder + name).c_str());
        for (const auto& [name, text] : files) writeFile(path(folder + name), text);
    }
    void replaceScript(const char* name, const std::string& body) {
        const std::string script = sandbox.file(std::string("/usr/sbin/") + name);
        writeFile(script, "#!/bin/sh\ncd \"$(dirname \"$0\")/../../var/lib/tarvel\" || exit 9\n" + body);
        chmod(script.c_str(), 0755);
    }
    static std::string newestError() {
        std::unique_ptr<TvlError> newest = ScpiErrorQueue::instance()->newest();
        return newest ? std::to_string(newest->getCode()) + " " + newest->getDetail() : "";
    }
    ChannelModel& channel(unsigned slot) { return *meter.getChannel(slot); }
};

// Saved or refused, a profile operation leaves the channel files the models
// have not read byte for byte as they were, and a saved profile holds them
// so.  The meter's file, read at start, is written from its model.
TEST_F(MeterSettingsFiles, AProfileOperationLeavesTheFilesNotReadAsTheyWere) {
    struct Case {
        const char* what;
        std::function<bool(MeterModel&)> run;
        const char* restoreScript;   // in place of the stand-in, or null
        bool succeeds;
    };
    const Case cases[] = {
        {"save", [](MeterModel& m) { return m.saveProfile(1); }, nullptr, true},
        {"restore of a profile never saved", [](MeterModel& m) { return m.restoreProfile(5); }, nullptr, false},
        {"restore whose script replaces the files and fails",
         [](MeterModel& m) { return m.restoreProfile(1); },
         "printf 'range: 3\\n' > ch3; printf 'mode: 0\\n' > ch2; printf 'range: 0\\n' > ch1; exit 1\n", false},
        {"factory settings whose script removes the files and fails", [](MeterModel& m) { return m.restoreDefaults(); },
         "rm -f bp ch1 ch2 ch3; exit 4\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(kUserFiles);
        if (c.restoreScript) replaceScript("tvl4700-restore-profile.sh", c.restoreScript);
        ScpiErrorQueue::instance()->clear();
        EXPECT_EQ(c.run(meter), c.succeeds);
        EXPECT_EQ(newestError().substr(0, 4), c.succeeds ? "" : "-250") << newestError();
        Files expected = kUserFiles;
        expected["bp"] = meter.settingsFileContents();
        EXPECT_EQ(files(), expected);
        if (c.succeeds) {
            EXPECT_EQ(files("profiles/1/"), expected);
        }
        // Neither the stop nor the save timers write them afterwards.
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        EXPECT_EQ(files(), expected);
        for (unsigned slot = 1; slot <= 3; ++slot) EXPECT_FALSE(channel(slot).isSettingsFileRead());
    }
}

// A change a user made before the reading goes into the file over its
// value, the file's other lines staying.  A save that is not the stop keeps
// recording, so that a change after it is written too; after the stop's
// save, nothing more is written.
TEST_F(MeterSettingsFiles, ASaveWritesOnlyTheChangesMadeBeforeTheReadingAndKeepsRecording) {
    ChannelModel& ch2 = channel(2);
    ChannelModel& ch3 = channel(3);
    ch2.setFluxUnits(1);
    ch3.setFluxUnits(2);
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
    Files expected = kUserFiles;
    expected["bp"] = meter.settingsFileContents();
    expected["ch2"] = "mode: 1\nrange: 3\nautorange: 1\nfreqrange: 1\nfluxunits: 1\ntempunits: 0\n";
    expected["ch3"] = "mode: 0\nrange: 2\nautorange: 0\nfreqrange: 0\nfluxunits: 2\n";
    EXPECT_EQ(files(), expected);

    ch2.setTemperatureUnits(2);
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    expected["ch2"] = "mode: 1\nrange: 3\nautorange: 1\nfreqrange: 1\nfluxunits: 1\ntempunits: 2\n";
    EXPECT_EQ(files(), expected);
    ch3.setFluxUnits(3);   // after the stop's save
    meter.setGpibAddress(2);
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
    EXPECT_EQ(files(), expected);
}

// A profile restored while the cards are missing is in force: the files
// are the profile's, byte for byte, and stay so through the stop and the
// save timers; each channel reads its file at its card-ready, with what the
// user changed after the restore.  The factory profile the same.
TEST_F(MeterSettingsFiles, ARestoreWithoutTheCardsIsReadAtTheCardReady) {
    const Files profile = {
        {"bp", "gpibaddress: 9\n"},
        {"ch1", "fluxunits: 2\n"},
        {"ch2", "mode: 1\nfreqrange: 2\nfluxunits: 0\n"},
        {"ch3", "range: 2\nautorange: 0\nholdactive: 1\n"},
    };
    struct Case {
        const char* what;
        const char* folder;
        std::function<bool(MeterModel&)> run;
    };
    const Case cases[] = {
        {"profile 1", "profiles/1/", [](MeterModel& m) { return m.restoreProfile(1); }},
        {"factory settings", "profiles/0/", [](MeterModel& m) { return m.restoreDefaults(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(kUserFiles);
        put(profile, c.folder);
        for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).markNoCard();   // read in the case before
        channel(2).setFluxUnits(1);   // before the restore: the profile wins
        ASSERT_TRUE(c.run(meter));
        EXPECT_EQ(meter.getGpibAddress(), 9);
        EXPECT_EQ(files(), profile);
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        meter.onSaveTimer();
        for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).saveSettingsIfDirty();
        Files saved = profile;
        saved["bp"] = meter.settingsFileContents();   // the meter's model has read its file
        EXPECT_EQ(files(), saved);

        channel(3).setTemperatureUnits(1);   // after it: kept over the profile's file
        for (unsigned slot = 1; slot <= 3; ++slot) {
            EXPECT_FALSE(channel(slot).isSettingsFileRead());
            channel(slot).loadSettings();   // its card-ready
        }
        EXPECT_EQ(channel(1).getFluxUnits(), 2);
        EXPECT_EQ(channel(2).getFluxUnits(), 0);
        EXPECT_TRUE(channel(3).isHoldActive());
        EXPECT_EQ(channel(3).getTemperatureUnits(), 1);
    }
}

// A stop while a profile is being restored: the settings in force were
// written before the script ran, so neither the save timers nor the stop
// write them again over the profile's files, not even after a card's report
// (a range autorange chose) changed a channel meanwhile.  Nothing is read or
// written after the stop.
TEST_F(MeterSettingsFiles, AStopDuringARestoreLeavesTheRestoredFiles) {
    for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).loadSettings();
    meter.setGpibAddress(3);
    channel(1).setFluxUnits(3);
    const Files profile = {{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}};
    put(profile, "profiles/4/");
    // The script copies the profile, says so, and ends when the test lets it.
    replaceScript("tvl4700-restore-profile.sh",
                  "rm -f ch2 ch3; cp profiles/$1/bp profiles/$1/ch1 . && touch copied\n"
                  "while [ ! -e go ]; do sleep 0.01; done\nexit 0\n");
    std::thread restore([&] { EXPECT_TRUE(meter.restoreProfile(4)); });
    ASSERT_TRUE(testsupport::waitUntil([] { return std::ifstream(path("copied")).good(); },
                                       std::chrono::seconds(30)));
    channel(1).markSettingsDirty();
    meter.markSettingsDirty();
    for (unsigned slot = 1; slot <= 3; ++slot) EXPECT_TRUE(channel(slot).saveSettingsIfDirty());
    meter.onSaveTimer();
    EXPECT_EQ(files(), profile) << "the save timers' ticks";
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    EXPECT_EQ(files(), profile);
    writeFile(path("go"), "");
    restore.join();
    std::remove(path("copied").c_str());
    std::remove(path("go").c_str());
    EXPECT_EQ(files(), profile);
}

// A restore takes each file in turn once its script has ended: a change
// acknowledged after a file took the profile is written by the stop, while
// a file the restore has not applied yet (channel 3's, long to read) stays
// the profile's.
TEST_F(MeterSettingsFiles, AStopDuringARestoreWritesTheChangesMadeAfterAFileTookTheProfile) {
    std::string slow = "zeromode: 1\n";
    for (int i = 0; i < 200; ++i) slow += "unknown: 0\n";   // 4 s
    const Files profile = {{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}, {"ch2", "fluxunits: 0\n"},
                           {"ch3", slow}};
    put(profile, "profiles/4/");
    replaceScript("tvl4700-restore-profile.sh", "cp profiles/$1/* .\n");
    ChannelModel::setSettingPause(std::chrono::milliseconds(20));
    std::thread restore([&] { meter.restoreProfile(4); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return channel(3).getZeroMode() == 1; }));
    ASSERT_EQ(channel(1).getFluxUnits(), 2) << "channel 1 has taken the profile";
    channel(1).setFluxUnits(3);
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    restore.join();
    Files expected = profile;
    expected["bp"] = meter.settingsFileContents();
    expected["ch1"] = "fluxunits: 3\n";
    EXPECT_EQ(files(), expected);
}

// No save waits for a reading: a stop while channel 1 reads a long file for
// the first time writes the other files at once, and channel 1's gets the
// changes made before its reading (none here: it stays as it is).  The
// reading, cut short by the stop, never gets to its last line.
TEST_F(MeterSettingsFiles, AStopDuringASlowFirstReadingWritesTheOtherFilesAtOnce) {
    std::string slow = "zeromode: 1\n";
    for (int i = 0; i < 200; ++i) slow += "unknown: 0\n";   // 4 s
    slow += "fluxunits: 1\n";
    writeFile(path("ch1"), slow);
    channel(2).loadSettings();
    channel(2).setFluxUnits(2);
    channel(3).setFluxUnits(3);
    meter.setGpibAddress(4);
    ChannelModel::setSettingPause(std::chrono::milliseconds(20));
    std::thread reading([&] { channel(1).loadSettings(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return channel(1).getZeroMode() == 1; }));
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    EXPECT_EQ(channel(1).getFluxUnits(), 0) << "the stop waited for the reading";
    reading.join();
    EXPECT_EQ(channel(1).getFluxUnits(), 0);
    EXPECT_EQ(readFile(path("ch1")), slow);
    EXPECT_NE(readFile(path("ch2")).find("fluxunits: 2\n"), std::string::npos);
    EXPECT_EQ(readFile(path("ch3")), "mode: 0\nrange: 2\nautorange: 0\nfreqrange: 0\nfluxunits: 3\n");
    EXPECT_NE(readFile(path("bp")).find("gpibaddress: 4\n"), std::string::npos);
}

// A stop that comes while a channel reads its file for the first time
// writes what the user changed before it, over the file's values: the
// reading has it, and the file does not yet.
TEST_F(MeterSettingsFiles, AStopDuringAFirstReadingWritesTheChangesKept) {
    ChannelModel& ch2 = channel(2);
    std::string slow = "zeromode: 1\n";
    for (int i = 0; i < 40; ++i) slow += "unknown: 0\n";
    writeFile(path("ch2"), slow + "fluxunits: 0\n");
    ch2.setFluxUnits(1);
    ChannelModel::setSettingPause(std::chrono::milliseconds(20));
    std::thread reading([&] { ch2.loadSettings(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ch2.getZeroMode() == 1; }));
    EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    const std::string written = readFile(path("ch2"));
    EXPECT_NE(written.find("fluxunits: 1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("zeromode: 1\n"), std::string::npos) << written;
    reading.join();
}

// The trigger channel's level is set on the other channels from its signal:
// a channel reading its file meanwhile does not hold it up (the slot holds
// the signal's lock, which the reading may need).
TEST_F(MeterSettingsFiles, TheTriggerLevelCopiedToAChannelReadingItsFileDoesNotWaitForIt) {
    ChannelModel& ch3 = channel(3);
    std::string slow = "zeromode: 1\n";
    for (int i = 0; i < 200; ++i) slow += "unknown: 0\n";
    writeFile(path("ch3"), slow);
    ChannelModel::setSettingPause(std::chrono::milliseconds(20));
    std::thread reading([&] { ch3.loadSettings(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ch3.getZeroMode() == 1; }));
    channel(2).setTriggerLevel(5.0f);   // channel 2 is the trigger channel
    EXPECT_FALSE(ch3.isSettingsFileRead()) << "waited for the reading";
    EXPECT_FLOAT_EQ(ch3.getTriggerLevel(), 5.0f);
    reading.join();
}

}  // namespace
