// The settings records of the meter and its channels through profiles: a
// restore replaces every record at once or none (a script that fails, slow,
// on a full disk, a stop meanwhile), the units stay one value, and a saved
// profile holds one version of the files.
#include "MeterOfTestChannels.h"
#include "MeterTestSupport.h"

#include "channel/ChannelModel.h"
#include "channel/ClassifierController.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "support/Hooked.h"
#include "support/Turns.h"
#include "runtime/Logger.h"
#include "runtime/TvlError.h"
#include "status/ScpiErrorQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using metertest::TestMeter;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Files = std::map<std::string, std::string>;   // name -> bytes; absent files are left out

const char* const kNames[] = {"bp", "ch1", "ch2", "ch3"};

const auto* const kErrorQueueOfTheRun = ::testing::AddGlobalTestEnvironment(new metertest::ErrorQueueOfTheRun);

// A function of the test's run on the thread of a profile script once the
// script has ended, before the script's end is judged (the scripts' group,
// platform::setGroupCommandEndHook), while this lives.
struct AtScriptEnd : testsupport::Hooked<std::atomic<int>&> {
    explicit AtScriptEnd(Action action) : Hooked(platform::setGroupCommandEndHook, std::move(action)) {}
};

// The user's files: channel 3 on a fixed range, channel 2 in AC; no file for
// channel 1 yet (the units are the defaults).
const Files kUserFiles = {
    {"bp", "gpibaddress: 6\nlcdlevel: 4\n"},
    {"ch2", "mode: 1\nrange: 3\nautorange: 1\nfreqrange: 1\nfluxunits: 0\ntempunits: 1\n"},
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
        meter.loadSettings();   // the start-up reads every file into its record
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
    SettingsFile& record(const std::string& name) {
        return name == "bp" ? meter.getSettingsFile() : channel(name[2] - '0').getSettingsFile();
    }
    // The records' texts, by file.
    Files records() {
        Files texts;
        for (const char* name : kNames) texts[name] = record(name).text();
        return texts;
    }
    // What the user's files hold, as records.
    void expectUsersSettings() {
        EXPECT_EQ(record("bp").value("gpibaddress:"), "6");
        EXPECT_EQ(record("bp").value("lcdlevel:"), "4");
        EXPECT_EQ(record("ch2").value("mode:"), "1");
        EXPECT_EQ(record("ch3").value("range:"), "2");
        EXPECT_EQ(record("ch3").value("autorange:"), "0");
        for (const char* ch : {"ch1", "ch2", "ch3"}) EXPECT_EQ(record(ch).value("tempunits:"), "1") << ch;
        EXPECT_EQ(meter.getGpibAddress(), 6);
        for (unsigned slot = 1; slot <= 3; ++slot) EXPECT_EQ(channel(slot).getTemperatureUnits(), 1);
    }
};

// A restore that fails changes no record and nothing in force: every file
// is written back from its record over whatever the script left (removed
// files, a profile's files, garbage), and the script's files are never read
// as the user's.  A full disk that makes the script fail makes the write
// back fail too: the next save writes it.
TEST_F(MeterSettingsFiles, AFailedRestoreChangesNothingAndWritesTheRecordsBack) {
    struct Case {
        const char* what;
        unsigned profile;
        const char* restoreScript;   // in place of the stand-in, or null
        bool fullDisk;
    };
    const Case cases[] = {
        {"a profile never saved", 5, nullptr, false},
        {"a script that replaces the files and fails", 1,
         "printf 'range: 3\\n' > ch3; printf 'mode: 0\\n' > ch2; printf 'tempunits: 2\\n' > ch1; exit 1\n", false},
        {"a script that empties, spoils and removes the files and fails", 1,
         ": > bp; printf 'garbage' > ch2; rm -f ch3; exit 4\n", false},
        {"factory settings on a full disk: refused before its script runs", 0, "touch ran; exit 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.restoreScript) replaceScript("tvl4700-restore-profile.sh", c.restoreScript);
        put({{"bp", "gpibaddress: 1\n"}, {"ch1", "tempunits: 0\n"}}, "profiles/0/");
        ScpiErrorQueue::instance()->clear();
        const Files before = records();
        {
            std::unique_ptr<testsupport::FailingWrites> full;
            if (c.fullDisk) full = std::make_unique<testsupport::FailingWrites>(testsupport::FailingWrites::FileSizeLimit);
            EXPECT_FALSE(meter.restoreProfile(c.profile));
        }
        EXPECT_EQ(newestError().substr(0, 4), "-250") << newestError();
        EXPECT_EQ(records(), before);
        expectUsersSettings();
        if (c.fullDisk) {
            EXPECT_EQ(newestError(), "-250 factory settings not restored: the settings files cannot be written");
            EXPECT_FALSE(testsupport::exists(path("ran"))) << "the script ran on a full disk";
            EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        }
        EXPECT_FALSE(testsupport::exists(path("restore.journal")));
        EXPECT_EQ(files(), before);
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        EXPECT_EQ(files(), before);
    }
}

// A restore whose script succeeded makes every record the profile's at once,
// with or without the cards (each card is brought to it at its card-ready);
// the first channel's file gives the units of every channel, and every
// channel's file is written with them.  A change after it is kept.
TEST_F(MeterSettingsFiles, ARestoreReplacesEveryRecordAtOnce) {
    const Files profile = {
        {"bp", "gpibaddress: 9\n"},
        {"ch1", "fluxunits: 2\n"},
        {"ch2", "mode: 1\nfreqrange: 2\nfluxunits: 0\n"},
        {"ch3", "range: 2\nautorange: 0\nholdactive: 1\nfluxunits: 1\n"},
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
        put(profile, c.folder);
        channel(2).setFluxUnits(3);   // before the restore: the profile wins
        ASSERT_TRUE(c.run(meter));
        EXPECT_EQ(meter.getGpibAddress(), 9);
        EXPECT_EQ(record("ch2").value("mode:"), "1");
        EXPECT_EQ(record("ch3").value("range:"), "2");
        EXPECT_EQ(record("ch1").value("tempunits:"), "1") << "a key the profile lacks: its default";
        for (unsigned slot = 1; slot <= 3; ++slot) EXPECT_EQ(channel(slot).getFluxUnits(), 2);
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        for (const char* ch : {"ch1", "ch2", "ch3"}) EXPECT_EQ(testsupport::settingIn(path(ch), "fluxunits:"), "2");
        channel(3).setTemperatureUnits(0);   // after it: kept
        for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).loadSettings();   // each card-ready
        EXPECT_TRUE(channel(3).isHoldActive());
        EXPECT_FALSE(channel(3).isAutorange());
        for (unsigned slot = 1; slot <= 3; ++slot) EXPECT_EQ(channel(slot).getTemperatureUnits(), 0);
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        EXPECT_EQ(testsupport::settingIn(path("ch1"), "tempunits:"), "0");
        put(kUserFiles);
    }
}

// A stop while a restore's script runs (slow, whether it would succeed or
// fail) ends the script and writes every record, the user's, over whatever
// it left: the restore changed nothing, in force or on disk, and says the
// stop ended it.  The stop does not wait for the script.
TEST_F(MeterSettingsFiles, AStopDuringARestoreWritesTheUsersRecordsOverTheScriptsFiles) {
    const Files profile = {{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}, {"ch2", "mode: 0\n"}};
    put(profile, "profiles/4/");
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status == 0 ? "a script that would succeed" : "a script that would fail");
        // The script moves the profile's meter file in, says so, and moves
        // the channels' in only when the test lets it (after the stop).
        replaceScript("tvl4700-restore-profile.sh",
                      "cp profiles/$1/bp bp.restore && mv bp.restore bp; touch copied\n"
                      "while [ ! -e go ]; do sleep 0.01; done\n"
                      "for f in ch1 ch2; do cp profiles/$1/$f $f.restore && mv $f.restore $f; done\n"
                      "exit " + std::to_string(status) + "\n");
        put(kUserFiles);
        TestMeter stopping(bus);   // a meter of its own: it stops
        stopping.loadSettings();
        stopping.setGpibAddress(3);   // the user's, noted before the restore
        const auto texts = [&] {
            Files t{{"bp", stopping.getSettingsFile().text()}};
            for (unsigned slot = 1; slot <= 3; ++slot)
                t["ch" + std::to_string(slot)] = stopping.getChannel(slot)->getSettingsFile().text();
            return t;
        };
        const Files before = texts();
        std::thread restore([&] { EXPECT_FALSE(stopping.restoreProfile(4)); });
        ASSERT_TRUE(testsupport::waitUntil([] { return std::ifstream(path("copied")).good(); },
                                           std::chrono::seconds(30)));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(stopping.saveDirtyFiles(SettingsSave::kLast));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(files(), before);
        writeFile(path("go"), "");
        restore.join();
        EXPECT_EQ(newestError(), "-250 profile 4 not restored: the program is stopping") << "the stop ended it";
        std::remove(path("copied").c_str());
        std::remove(path("go").c_str());
        EXPECT_EQ(files(), before) << "the restore, cut short, changed nothing";
        EXPECT_EQ(texts(), before);
        EXPECT_EQ(stopping.getGpibAddress(), 3);
    }
}

// A restore that comes once the stop has begun (a client's *RCL a moment
// after the signal) runs no script: the stop's writes are the last, and no
// profile file lands after them, nor a journal that no write would ever
// drop (the next start would take it for a restore cut short).  A profile
// save the same.  One that comes once the stop has written the error queue
// for the last time (here, after the stop) reports nothing, on the console
// or in the queue: the next start would not have the report the console
// told of.  (One under way when the stop comes reports before the queue is
// written: TheQueueTheStopWritesHoldsTheReportOfAProfileOperationItCutShort.)
TEST_F(MeterSettingsFiles, NoProfileScriptRunsOnceTheStopBegan) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}, {"ch2", "mode: 0\n"}}, "profiles/4/");
    for (const char* script : {"tvl4700-restore-profile.sh", "tvl4700-save-profile.sh"})
        replaceScript(script, "touch ran\nfor f in bp ch1 ch2; do cp profiles/4/$f $f.restore && mv $f.restore $f; done\n");
    meter.setGpibAddress(3);
    ScpiErrorQueue::instance()->clear();
    ASSERT_TRUE(meter.saveDirtyFiles(SettingsSave::kLast));
    const Files stopped = files();
    std::ostringstream console;
    Logger::instance()->setOutput(&console);
    EXPECT_FALSE(meter.restoreProfile(4));
    EXPECT_FALSE(meter.saveProfile(5));
    Logger::instance()->setOutput(nullptr);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(ScpiErrorQueue::instance()->size(), 0u) << newestError();
    EXPECT_FALSE(std::ifstream(path("ran")).good()) << "a profile script ran after the stop";
    EXPECT_EQ(files(), stopped);
    for (const char* left : {"restore.journal", "restore.journal.new"})
        EXPECT_FALSE(testsupport::exists(path(left))) << left;
    EXPECT_EQ(record("bp").value("gpibaddress:"), "3");
}

// A profile save or restore that the stop cuts short (its script ended by
// the stop) says so, on the console and in the error queue, and the stop
// writes the queue once it has: the next start reads the report, however
// late the operation's thread comes to it after its script's end.  Here it
// waits there until the stop has written the queue, at most 300 ms (the
// stop waits up to a second for it).
TEST_F(MeterSettingsFiles, TheQueueTheStopWritesHoldsTheReportOfAProfileOperationItCutShort) {
    put({{"bp", "gpibaddress: 9\n"}}, "profiles/4/");
    const std::string queue = metertest::ErrorQueueOfTheRun::file();
    struct Case {
        const char* what;
        const char* script;
        std::function<bool(MeterModel&)> run;
        const char* report;
    };
    const Case cases[] = {
        {"*RCL 4", "tvl4700-restore-profile.sh", [](MeterModel& m) { return m.restoreProfile(4); },
         "profile 4 not restored: the program is stopping"},
        {"*SAV 5", "tvl4700-save-profile.sh", [](MeterModel& m) { return m.saveProfile(5); },
         "profile 5 not saved: the program is stopping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replaceScript(c.script, "touch started\nwhile [ ! -e go ]; do sleep 0.01; done\n");
        TestMeter stopping(bus);   // a meter of its own: it stops
        stopping.loadSettings();
        ScpiErrorQueue::instance()->clear();
        ASSERT_TRUE(ScpiErrorQueue::instance()->saveIfDirty());
        const std::string before = std::string("before the stop of ") + c.what;
        ScpiErrorQueue::instance()->pushError(-200, before);   // the stop has a queue to write
        const AtScriptEnd late([&](std::atomic<int>&) {
            testsupport::waitUntil([&] { return readFile(queue).find(before) != std::string::npos; },
                                   std::chrono::milliseconds(300));
        });
        std::thread operation([&] { EXPECT_FALSE(c.run(stopping)); });
        ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::exists(path("started")); },
                                           std::chrono::seconds(30)));
        EXPECT_TRUE(stopping.saveDirtyFiles(SettingsSave::kLast));
        operation.join();
        std::remove(path("started").c_str());
        const std::string written = readFile(queue);
        EXPECT_NE(written.find(before), std::string::npos) << written;
        EXPECT_NE(written.find(c.report), std::string::npos) << written;
    }
}

// A profile script that succeeded makes its operation a success, also when
// the stop comes as it ends: a profile saved is reported saved, and a
// restore whose records were replaced before the stop came to the files is
// reported restored.  A restore whose files the stop reached first was not
// done (its records stay the user's), and says the stop cut it short.  The
// stop here runs on the operation's own thread, which holds the profile
// lock: it does not wait for itself.
TEST_F(MeterSettingsFiles, AScriptThatSucceededIsASuccessAlsoWhenTheStopComesAsItEnds) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}}, "profiles/4/");
    enum Stop { kScriptsClosed, kWholeStop };
    struct Case {
        const char* what;
        Stop stop;
        bool restore;
        const char* report;   // "" for none
    };
    const Case cases[] = {
        {"*SAV 5, the stop's close of the scripts", kScriptsClosed, false, ""},
        {"*SAV 5, the whole stop", kWholeStop, false, ""},
        {"*RCL 4, the stop's close of the scripts", kScriptsClosed, true, ""},
        {"*RCL 4, the whole stop", kWholeStop, true, "-250 profile 4 not restored: the program is stopping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path("profiles/5/bp").c_str());
        put(kUserFiles);
        TestMeter operating(bus);   // a meter of its own: it may stop
        operating.loadSettings();
        ScpiErrorQueue::instance()->clear();
        const AtScriptEnd stopComes([&](std::atomic<int>& group) {
            if (c.stop == kWholeStop)
                operating.saveDirtyFiles(SettingsSave::kLast);
            else
                platform::endCommandGroup(group, std::chrono::seconds(1));
        });
        const bool done = c.restore ? operating.restoreProfile(4) : operating.saveProfile(5);
        EXPECT_EQ(done, *c.report == '\0');
        EXPECT_EQ(newestError(), c.report);
        if (!c.restore) {
            EXPECT_EQ(testsupport::settingIn(path("profiles/5/bp"), "gpibaddress:"), "6") << "the profile saved";
        } else {
            EXPECT_EQ(operating.getGpibAddress(), done ? 9 : 6);
            EXPECT_EQ(operating.getChannel(1)->getFluxUnits(), done ? 2 : 0);
        }
    }
}

// A user's change that waits for its turn while a restore applies the
// profile's records gives up when the stop begins: it is not made on the
// records the stop left applied in part (here channel 1's limits in force
// still 0.5/0, the profile's 2/1 not yet applied: an upper limit of 0.7
// set then would be taken, and written beside the record's lower limit 1).
// The stop writes the records, the profile's, whole.
TEST_F(MeterSettingsFiles, AChangeWaitingForItsTurnWhenTheStopBeginsIsNotMade) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "clupperthresh: 2\ncllowerthresh: 1\n"}}, "profiles/2/");
    const testsupport::TurnsBackAtEnd goOnAfter;
    TestMeter stopping(bus);   // a meter of its own: it stops
    stopping.loadSettings();
    ClassifierController& limits = stopping.getChannel(1)->getClassifierController();
    limits.setUpperThreshold(0.5f);
    ASSERT_EQ(limits.getLowerThreshold(), 0.0f);
    std::thread user;
    std::atomic<bool> armed{true}, made{false};
    stopping.getChannel(1)->signalZeroModeChanged().connect([&](int, int) {
        if (!armed.exchange(false)) return;
        user = std::thread([&] {
            const commands::Command change(commands::Command::kChange);   // as a client's :CALC1:LIM:UPP 0.7
            if (!change) return;
            limits.setUpperThreshold(0.7f);
            made = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([] { return commands::testhooks::waitingForTurns() == 1; }));
        commands::beginStop();
    });
    stopping.restoreProfile(2);
    ASSERT_TRUE(user.joinable()) << "channel 1's record was not applied";
    user.join();
    EXPECT_FALSE(made);
    EXPECT_NE(limits.getUpperThreshold(), 0.7f);
    EXPECT_TRUE(stopping.saveDirtyFiles(SettingsSave::kLast));
    EXPECT_EQ(testsupport::settingIn(path("ch1"), "clupperthresh:"), "2");
    EXPECT_EQ(testsupport::settingIn(path("ch1"), "cllowerthresh:"), "1");
}

// A restore that the stop cuts short while it applies an AC record with a
// negative limit, its card having reported AC: the limits in force are
// still those of before, none of the record's, and the record keeps its own
// pair for the stop to write (a restart puts it in force, 0 for negative
// limits in AC).  Taken for the record's pair, the limits of before were
// noted over its negative one: upper 0 below lower 4.
TEST_F(MeterSettingsFiles, ARestoreTheStopCutsShortLeavesTheRecordsLimitsWhole) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "mode: 1\nclupperthresh: 0\ncllowerthresh: -6\n"}}, "profiles/2/");
    const testsupport::TurnsBackAtEnd goOnAfter;
    TestMeter stopping(bus);   // a meter of its own: it stops
    stopping.loadSettings();
    ChannelModel& ch1 = *stopping.getChannel(1);
    ch1.getClassifierController().setThresholds(16.0f, 4.0f);
    std::atomic<bool> armed{true};
    ch1.signalZeroModeChanged().connect([&](int, int) {
        if (!armed.exchange(false)) return;
        ch1.onModeReply(1, 0, 610.0f);   // its card: the AC it was just asked for
        commands::beginStop();
    });
    stopping.restoreProfile(2);
    ASSERT_FALSE(armed) << "channel 1's record was not applied";
    EXPECT_TRUE(stopping.saveDirtyFiles(SettingsSave::kLast));
    EXPECT_EQ(testsupport::settingIn(path("ch1"), "clupperthresh:"), "0");
    EXPECT_EQ(testsupport::settingIn(path("ch1"), "cllowerthresh:"), "-6");
}

// A restore queued behind a slow save (its script holds the profile lock)
// is a record being applied from the moment it is asked for: a user's
// change made meanwhile waits for it, and one whose turn does not come
// within its bound is refused, not made, so the restore does not undo a
// change answered as done.  In force and the record then agree: the
// profile's.
TEST_F(MeterSettingsFiles, AChangeThatWaitsPastItsBoundBehindAQueuedRestoreIsNotMade) {
    put({{"bp", "gpibaddress: 9\n"}}, "profiles/4/");
    replaceScript("tvl4700-save-profile.sh", "touch started; while [ ! -e go ]; do sleep 0.01; done\n");
    const testsupport::TurnsBackAtEnd boundsBackAfter;
    commands::testhooks::setTurnBounds(std::chrono::milliseconds(200), commands::kOperationWait);
    std::thread save([&] { EXPECT_TRUE(meter.saveProfile(5)); });
    ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::exists(path("started")); }, std::chrono::seconds(30)));
    std::thread restore([&] {
        const commands::Command asking(commands::Command::kChange);   // a client's *RCL 4
        EXPECT_TRUE(meter.restoreProfile(4));
    });
    ASSERT_TRUE(testsupport::waitUntil([] { return commands::testhooks::operationsUnderWay() == 1; }));
    bool made = true, refused = false;
    {
        const commands::Command change(commands::Command::kChange);   // another client's address
        refused = change.noTurn();
        made = static_cast<bool>(change);
        if (change) meter.setGpibAddress(3);
    }
    writeFile(path("go"), "");
    save.join();
    restore.join();
    std::remove(path("started").c_str());
    std::remove(path("go").c_str());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(made);
    EXPECT_EQ(meter.getGpibAddress(), 9);
    EXPECT_EQ(record("bp").value("gpibaddress:"), "9");
}

// A profile save that the stop cuts short (its script ended) is reported
// as not saved only when its profile is as it was before the save, or
// absent before and after: once the script has put the new profile in
// place, the profile holds the save and nothing is reported lost.  The
// profile is read as a restore takes it, also under the name a save cut
// between its two renames leaves it (.5.old), and whole: a profile changed
// otherwise (a file's bytes, a file more) is no longer the one before.
TEST_F(MeterSettingsFiles, ASaveTheStopCutsShortIsReportedOnlyWhenItsProfileIsAsBefore) {
    const std::string copy =
        "rm -rf profiles/.5.new; mkdir -p profiles/.5.new\n"
        "for f in bp ch1 ch2 ch3; do if [ -f $f ]; then cp $f profiles/.5.new/$f; fi; done\n";
    const std::string aside = "if [ -d profiles/5 ]; then mv -T profiles/5 profiles/.5.old; fi\n";
    const std::string swap = aside + "mv -T profiles/.5.new profiles/5\n";
    const std::string pause = "touch started; while [ ! -e go ]; do sleep 0.01; done\n";
    struct Case {
        const char* what;
        bool saved;            // a profile 5 (its meter's file, address 9) before the save
        std::string script;
        bool reported;
        const char* address;   // in the profile as a restore takes it ("" for none)
    };
    const Case cases[] = {
        {"cut as it copies", true, copy + pause + swap, true, "9"},
        {"cut as it copies, no profile before", false, copy + pause + swap, true, ""},
        {"cut between its two renames", true, copy + aside + pause + "mv -T profiles/.5.new profiles/5\n", true,
         "9"},
        {"cut once the new profile is in place", true, copy + swap + pause + "rm -rf profiles/.5.old\n", false, "3"},
        {"cut once the new profile is in place, no profile before", false, copy + swap + pause, false, "3"},
        {"cut once its meter's file is changed otherwise", true, "echo 'gpibaddress: 7' > profiles/5/bp\n" + pause,
         false, "7"},
        {"cut once a file is added to it", true, "cp ch2 profiles/5/ch2\n" + pause, false, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* left : {"profiles/5", "profiles/.5.old", "profiles/.5.new"})
            std::filesystem::remove_all(path(left));
        if (c.saved) put({{"bp", "gpibaddress: 9\n"}}, "profiles/5/");
        replaceScript("tvl4700-save-profile.sh", c.script);
        put(kUserFiles);
        TestMeter stopping(bus);   // a meter of its own: it stops
        stopping.loadSettings();
        stopping.setGpibAddress(3);
        ScpiErrorQueue::instance()->clear();
        bool done = false;
        std::thread save([&] { done = stopping.saveProfile(5); });
        ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::exists(path("started")); },
                                           std::chrono::seconds(30)));
        EXPECT_TRUE(stopping.saveDirtyFiles(SettingsSave::kLast));
        save.join();
        std::remove(path("started").c_str());
        EXPECT_EQ(done, !c.reported);
        EXPECT_EQ(newestError(), c.reported ? "-250 profile 5 not saved: the program is stopping" : "");
        const bool underItsName = std::filesystem::is_directory(path("profiles/5"));
        const std::string profile = underItsName ? "profiles/5" : "profiles/.5.old";
        EXPECT_EQ(testsupport::settingIn(path(profile + "/bp"), "gpibaddress:"), c.address);
    }
}

// The stop may run on the thread of the profile operation under way (here a
// slot of a setting its restore applies): that thread holds the profile
// lock, and the stop does not wait for itself.  Every record is its file
// (the profile's files hold the same units), so the stop writes nothing and
// ends at once; waiting for the operation to report, it would wait out its
// whole bound, a second.  No profile operation runs after it.
TEST_F(MeterSettingsFiles, AStopOnTheProfileOperationsOwnThreadDoesNotWaitForItself) {
    constexpr std::chrono::milliseconds kReportBound{1000};   // the stop's wait for an operation's report
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 2\n"}, {"ch2", "fluxunits: 2\n"}, {"ch3", "fluxunits: 2\n"}},
        "profiles/4/");
    TestMeter operating(bus);   // a meter of its own: it stops
    operating.loadSettings();
    ScpiErrorQueue::instance()->clear();
    ASSERT_TRUE(ScpiErrorQueue::instance()->saveIfDirty());
    std::optional<std::chrono::milliseconds> stopTook;
    operating.signalGpibAddressChanged().connect([&](int) {
        if (stopTook) return;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(operating.saveDirtyFiles(SettingsSave::kLast));
        stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
    EXPECT_TRUE(operating.restoreProfile(4)) << newestError();
    ASSERT_TRUE(stopTook) << "the restore applied no gpib address";
    // Waiting for itself, it would wait the whole bound: anything shorter
    // shows it did not (the stop writes nothing here, a few milliseconds).
    EXPECT_LT(stopTook->count(), (kReportBound * 9 / 10).count()) << "ms: the stop waited for the operation it runs in";
    EXPECT_FALSE(operating.saveProfile(5)) << "a profile saved after the stop";
}

// A program killed while a restore's script ran (its script killed with
// it, the files half replaced) starts with every file as it was when the
// restore began: the restore changed nothing.  The disk as the kill leaves
// it is taken while the script waits, and put back once it has ended.
TEST_F(MeterSettingsFiles, AProgramKilledDuringARestoreStartsWithTheUsersFiles) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "tempunits: 2\n"}, {"ch2", "mode: 0\n"}}, "profiles/4/");
    const Files before = records();
    replaceScript("tvl4700-restore-profile.sh",
                  "cp profiles/$1/bp bp && cp profiles/$1/ch1 ch1 && rm -f ch3; touch killed\n"
                  "while [ ! -e go ]; do sleep 0.01; done\nexit 1\n");
    std::thread restore([&] { EXPECT_FALSE(meter.restoreProfile(4)); });
    ASSERT_TRUE(testsupport::waitUntil([] { return std::ifstream(path("killed")).good(); },
                                       std::chrono::seconds(30)));
    const Files atTheKill = files();
    const Files journal = files("restore.journal/");
    EXPECT_EQ(journal, before) << "the journal keeps every file as it was held";
    EXPECT_NE(atTheKill, before) << "the script's files";
    writeFile(path("go"), "");
    restore.join();
    put(atTheKill);
    put(journal, "restore.journal/");
    for (const char* f : {"killed", "go"}) std::remove(path(f).c_str());

    TestMeter restarted(bus);
    restarted.loadSettings();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(restarted.getGpibAddress(), 6);
    EXPECT_EQ(restarted.getChannel(1)->getTemperatureUnits(), 1);
    EXPECT_FALSE(testsupport::exists(path("restore.journal")));
}

// A restore whose script spoils the files and fails on a disk that filled
// meanwhile cannot write the user's files back: the journal keeps their
// copies until they are the user's again.  Either a save writes them (the
// space freed) and the journal goes, or a program killed before starts
// with them put back from the journal, also when the disk is still full
// then (the records read from the copies, written by the next save).
TEST_F(MeterSettingsFiles, AWriteBackThatFailsKeepsTheJournalUntilTheFilesAreTheUsersAgain) {
    replaceScript("tvl4700-restore-profile.sh",
                  "touch started; while [ ! -e go ]; do sleep 0.01; done\n: > bp; rm -f ch3; exit 1\n");
    const Files before = records();
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, then started on a full disk" : "saved once there is room");
        std::unique_ptr<testsupport::FailingWrites> full;
        std::thread restore([&] { EXPECT_FALSE(meter.restoreProfile(1)); });
        ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::exists(path("started")); },
                                           std::chrono::seconds(30)));
        full = std::make_unique<testsupport::FailingWrites>(testsupport::FailingWrites::FileSizeLimit);
        writeFile(path("go"), "");
        restore.join();
        for (const char* f : {"started", "go"}) std::remove(path(f).c_str());
        EXPECT_EQ(newestError().substr(0, 4), "-250") << newestError();
        EXPECT_EQ(records(), before);
        EXPECT_NE(files(), before) << "what the script left";
        EXPECT_EQ(files("restore.journal/"), before);
        if (!killed) {
            full.reset();
            EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
            EXPECT_EQ(files(), before);
            EXPECT_FALSE(testsupport::exists(path("restore.journal")));
            continue;
        }
        TestMeter restarted(bus);
        restarted.loadSettings();
        EXPECT_EQ(restarted.getGpibAddress(), 6);
        EXPECT_FALSE(restarted.getChannel(3)->isAutorange());
        EXPECT_EQ(restarted.getChannel(3)->getSettingsFile().value("range:"), "2");
        EXPECT_TRUE(testsupport::exists(path("restore.journal/bp"))) << "its file could not be put back";
        full.reset();
        EXPECT_TRUE(restarted.saveDirtyFiles(SettingsSave::kChanged));
        EXPECT_EQ(files(), before);
        EXPECT_FALSE(testsupport::exists(path("restore.journal")));
    }
}

// A profile save killed before its end leaves its copies in the profile
// folder (profiles/.6.new, the profile it replaced as .3.old beside the new
// one): a start clears them.  A profile that exists only as .4.old (killed
// between the save's two renames) is still the profile, and stays.
TEST_F(MeterSettingsFiles, AStartClearsWhatAnInterruptedProfileSaveLeft) {
    for (const char* left : {"profiles/.6.new/bp", "profiles/3/bp", "profiles/.3.old/bp", "profiles/.4.old/bp"})
        writeFile(path(left), "gpibaddress: 9\n");
    TestMeter restarted(bus);
    restarted.loadSettings();
    EXPECT_FALSE(testsupport::exists(path("profiles/.6.new")));
    EXPECT_FALSE(testsupport::exists(path("profiles/.3.old")));
    EXPECT_TRUE(testsupport::exists(path("profiles/3/bp")));
    EXPECT_TRUE(testsupport::exists(path("profiles/.4.old/bp")));
}

// A unit a user sets (a client's command) while a restore runs waits for
// it, script included, and is then set on the restored records: it holds
// everywhere, in every channel and every file, never split and never
// replaced by the profile.
TEST_F(MeterSettingsFiles, AUnitSetDuringARestoreIsSetAfterItEverywhere) {
    put({{"bp", "gpibaddress: 9\n"}, {"ch1", "fluxunits: 1\n"}, {"ch2", "fluxunits: 1\n"}, {"ch3", "fluxunits: 1\n"}},
        "profiles/2/");
    replaceScript("tvl4700-restore-profile.sh",
                  "touch started; while [ ! -e go ]; do sleep 0.01; done\n"
                  "for f in bp ch1 ch2 ch3; do cp profiles/$1/$f $f; done\n");
    std::thread user;
    std::atomic<bool> unitSet{false};
    const auto setUnit = [&] {
        user = std::thread([&] {
            const commands::Command command(commands::Command::kChange);   // as a JSON client's
            for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).setFluxUnits(3);
            unitSet = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([] { return commands::testhooks::waitingForTurns() == 1; }));
        EXPECT_FALSE(unitSet);
    };
    std::atomic<bool> applying{false};
    channel(2).signalZeroModeChanged().connect([&](int, int) {
        if (applying.exchange(false)) setUnit();
    });
    for (const bool whileApplied : {false, true}) {
        SCOPED_TRACE(whileApplied ? "while the records are applied" : "while the script runs");
        for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).setFluxUnits(0);
        unitSet = false;
        std::thread restore([&] { EXPECT_TRUE(meter.restoreProfile(2)); });
        ASSERT_TRUE(testsupport::waitUntil([] { return std::ifstream(path("started")).good(); },
                                           std::chrono::seconds(30)));
        if (whileApplied) applying = true;
        else setUnit();
        writeFile(path("go"), "");
        restore.join();
        ASSERT_TRUE(user.joinable());
        user.join();
        EXPECT_TRUE(unitSet);
        std::remove(path("started").c_str());
        std::remove(path("go").c_str());
        EXPECT_TRUE(meter.saveDirtyFiles(SettingsSave::kChanged));
        for (unsigned slot = 1; slot <= 3; ++slot) {
            EXPECT_EQ(channel(slot).getFluxUnits(), 3) << slot;
            EXPECT_EQ(testsupport::settingIn(path("ch" + std::to_string(slot)), "fluxunits:"), "3") << slot;
        }
    }
}

// Two setters at once (SCPI and JSON, a client and the panel) leave the
// record and what is in force alike, at whichever came last: the flux unit
// (every channel's record and its unit), a fixed range against autorange
// switched on, two modes (the card's last mode frame too), and the meter's
// and a channel's settings that their setters put in force (the value, and
// the last announcement of it where a listener acts on it: the GPIB address).  The two run on
// two threads let go together, round after round; the rounds stop at the
// first disagreement.
TEST(TwoSettersAtOnce, LeaveTheRecordAndWhatIsInForceAlike) {
    testsupport::TempSandbox sandbox;
    ChannelModel::setSettingPause(std::chrono::milliseconds(0));
    metertest::MeterOfTestChannels<chtest::TestChannel> meter(testsupport::uniqueBusName("two"));
    meter.loadSettings();
    chtest::TestChannel& ch = meter.channel(1);
    const auto modeFrame = [&] {
        std::string last;
        for (const std::string& f : meter.frames(1))
            if (f.compare(0, 4, "160#") == 0) last = f.substr(4, 2);
        return last;
    };
    struct Race {
        const char* what;
        std::function<void(int round)> first, second;
        std::function<std::string()> disagreement;   // "" when the record and what is in force agree
    };
    // A setting of one file that its setter puts in force itself: the
    // model's value, and the last announcement (where one is made) of it.
    struct Setting {
        const char* key;
        SettingsFile& record;
        std::function<void(double)> set;
        std::function<double()> inForce;
        double first, second;
    };
    std::atomic<int> announced{0};
    meter.signalGpibAddressChanged().connect([&](int a) { announced = a; });
    ch.signalCdacScalingChanged().connect([&](int, int v) { announced = v; });
    ch.signalZeroModeChanged().connect([&](int, int v) { announced = v; });
    SettingsFile& bp = meter.getSettingsFile();
    SettingsFile& ch1 = ch.getSettingsFile();
    const auto asInt = [](auto setter) { return [setter](double v) { setter(static_cast<int>(v)); }; };
    const Setting settings[] = {
        {"lcdlevel:", bp, asInt([&](int v) { meter.setLcdLevel(v); }), [&] { return meter.getLcdLevel(); }, 3, 6},
        {"gpibaddress:", bp, asInt([&](int v) { meter.setGpibAddress(v); }), [&] { return meter.getGpibAddress(); },
         11, 16},
        {"vdacrange:", bp, asInt([&](int v) { meter.setVectorSumOutputScaling(v); }),
         [&] { return meter.getVectorSumOutputScaling(); }, 20, 50},
        {"timebase:", bp, asInt([&](int v) { meter.setTimebase(v); }), [&] { return meter.getTimebase(); }, 1, 4},
        {"minhold:", bp, asInt([&](int v) { meter.setVectorSumMinHoldEnabled(v != 0); }),
         [&] { return meter.isVectorSumMinHoldEnabled(); }, 0, 1},
        {"cdacrange:", ch1, asInt([&](int v) { ch.setCdacScaling(v); }), [&] { return ch.getCdacScaling(); }, 20, 50},
        {"zeromode:", ch1, asInt([&](int v) { ch.setZeroMode(v); }), [&] { return ch.getZeroMode(); }, 1, 2},
        {"peakhold:", ch1, asInt([&](int v) { ch.setPeakHoldEnabled(v != 0); }),
         [&] { return ch.isPeakHoldEnabled(); }, 0, 1},
        {"triggerlevel:", ch1, [&](double v) { ch.setTriggerLevel(static_cast<float>(v)); },
         [&] { return ch.getTriggerLevel(); }, 2.5, -7.25},
    };
    const std::set<std::string> announcedKeys = {"gpibaddress:", "cdacrange:", "zeromode:"};
    std::vector<Race> races = {
        {"two flux units", [&](int round) { meter.channel(1 + round % 3).setFluxUnits(1); },
         [&](int round) { meter.channel(1 + (round + 1) % 3).setFluxUnits(2); },
         [&]() -> std::string {
             for (unsigned slot = 1; slot <= 3; ++slot) {
                 const std::string recorded = meter.channel(slot).getSettingsFile().value("fluxunits:");
                 const int inForce = meter.channel(slot).getFluxUnits();
                 if (recorded != std::to_string(inForce))
                     return "channel " + std::to_string(slot) + " records " + recorded + ", works in " +
                            std::to_string(inForce);
             }
             return "";
         }},
        {"a fixed range and autorange", [&](int) { ch.setRange(2); }, [&](int) { ch.setAutorange(true); },
         [&]() -> std::string {
             const std::string recorded = ch.getSettingsFile().value("autorange:");
             return recorded == (ch.isAutorange() ? "1" : "0") ? "" : "autorange recorded " + recorded;
         }},
        {"two modes", [&](int) { ch.setMode(0); }, [&](int) { ch.setMode(1); },
         [&]() -> std::string {
             const std::string recorded = ch.getSettingsFile().value("mode:");
             const std::string sent = modeFrame();
             return sent == "0" + recorded ? "" : "mode recorded " + recorded + ", the card sent " + sent;
         }},
    };
    for (const Setting& setting : settings) {
        races.push_back({setting.key, [&setting](int) { setting.set(setting.first); },
                         [&setting](int) { setting.set(setting.second); },
                         [&setting, &announced, &announcedKeys]() -> std::string {
                             const std::string recorded = setting.record.value(setting.key);
                             const double inForce = setting.inForce();
                             if (std::stod(recorded) != inForce)
                                 return "recorded " + recorded + ", in force " + std::to_string(inForce);
                             if (announcedKeys.count(setting.key) && announced != inForce)
                                 return "announced " + std::to_string(announced.load()) + ", in force " +
                                        std::to_string(inForce);
                             return "";
                         }});
    }
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        // Each thread waits for its round's start, runs, and says it ran.
        std::atomic<int> round{-1};
        std::atomic<int> ran{0};
        constexpr int kRounds = 5000;
        const auto runner = [&](const std::function<void(int)>& set) {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) std::this_thread::yield();
                if (round.load() >= kRounds) return;
                set(r);
                ++ran;
            }
        };
        std::thread a(runner, race.first), b(runner, race.second);
        std::string found;
        int r = 0;
        for (; r < kRounds && found.empty(); ++r) {
            ran = 0;
            round = r;
            while (ran.load() < 2) std::this_thread::yield();
            found = race.disagreement();
        }
        round = kRounds;   // the runners end
        a.join();
        b.join();
        EXPECT_EQ(found, "") << "after " << r << " rounds";
    }
    ChannelModel::setSettingPause(std::chrono::milliseconds(0));
}

// A saved profile holds one version of the files: the texts are taken at
// one moment, and no save writes the files while the script copies them,
// however the units change meanwhile.
TEST_F(MeterSettingsFiles, ASavedProfileHoldsOneVersionOfTheFiles) {
    std::atomic<bool> done{false};
    std::thread user([&] {
        for (int i = 0; !done; ++i) {
            for (unsigned slot = 1; slot <= 3; ++slot) channel(slot).setFluxUnits(i % 4);
            meter.saveDirtyFiles(SettingsSave::kChanged);
        }
    });
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(meter.saveProfile(1));
        const std::string unit = testsupport::settingIn(path("profiles/1/ch1"), "fluxunits:");
        for (const char* ch : {"ch2", "ch3"})
            EXPECT_EQ(testsupport::settingIn(path(std::string("profiles/1/") + ch), "fluxunits:"), unit) << round;
    }
    done = true;
    user.join();
}

}  // namespace
