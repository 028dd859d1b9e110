#include "runtime/FileIoManager.h"

#include "ScriptFixture.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testsupport::exists;
using testsupport::lines;
using testsupport::readFile;
using testsupport::writeFile;

// The channels' units and kinds for the headers, and the readings of the
// rows: a reading of 0 in DC, in every unit alike, until a test says more.
class FakeSource : public DataLogSource {
public:
    bool threeChannel = true;
    bool present[3] = {true, true, true};
    DataLogChannel channels[3];
    DataLogReading readings[3];

    FakeSource() {
        for (int i = 0; i < 3; ++i) setFlux(i, 0.0, "%02.4f");
    }
    bool isThreeChannelModel() override { return threeChannel; }
    bool readChannel(unsigned slot, DataLogChannel& out) override {
        if (slot < 1 || slot > 3 || !present[slot - 1]) return false;
        out = channels[slot - 1];
        return true;
    }
    // Slot index i reads value with format, the same in every unit.
    void setFlux(int i, double value, const char* format) {
        readings[i].present = true;
        for (int unit = 0; unit < 4; ++unit) {
            readings[i].flux[unit] = value;
            readings[i].fluxFormat[unit] = format;
        }
    }
    // A row of the readings as they are now.
    DataLogRow row() const {
        DataLogRow r;
        for (int i = 0; i < 3; ++i) r.channels[i] = readings[i];
        return r;
    }
};

// Splits "YYYY-MM-DD HH:MM:SS.mmm,rest" into its time and rest; false when
// the timestamp is not of that shape.
bool splitRow(const std::string& line, struct tm& stamp, std::string& rest) {
    if (line.size() < 24 || line[19] != '.' || line[23] != ',') return false;
    for (int i = 20; i < 23; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    stamp = {};
    const char* end = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &stamp);
    if (end != line.c_str() + 19) return false;
    rest = line.substr(24);
    return true;
}

// A wall clock of the test's, in milliseconds since the epoch.
std::atomic<long long> testClockMs{0};
struct timespec testClock() {
    const long long ms = testClockMs.load();
    struct timespec t {};
    t.tv_sec = static_cast<std::time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return t;
}

// A row's stamp in milliseconds since the epoch.
long long stampMs(const std::string& line) {
    struct tm stamp;
    std::string rest;
    EXPECT_TRUE(splitRow(line, stamp, rest)) << line;
    stamp.tm_isdst = -1;
    return static_cast<long long>(mktime(&stamp)) * 1000 + std::stoll(line.substr(20, 3));
}

class FileIoManagerTest : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox{false};
    FakeSource source;
    std::unique_ptr<FileIoManager> manager;

    void SetUp() override { makeManager(); }
    void TearDown() override { manager.reset(); }

    void makeManager() {
        manager = std::make_unique<FileIoManager>();
        manager->setDataLogSource(&source);
    }
    std::string internalLog(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "/data%04d.csv", n);
        return sandbox.file("/var/www/datalogs") + name;
    }
    std::string counters() { return readFile(sandbox.file("/var/lib/tarvel/fileio")); }
    void mounts(const std::string& text) { writeFile(sandbox.file("/proc/mounts"), text); }
};

// ---------------------------------------------------------------- data logs

TEST_F(FileIoManagerTest, ThreeChannelLogWritesTheHeaderAndRowsOfTheLoggedSlots) {
    source.channels[0].mode = 1;
    source.channels[0].fluxUnits = 0;
    source.setFlux(0, 1.23456, "%02.4f");
    DataLogReading& ch1 = source.readings[0];
    ch1.mode = 1;
    ch1.frequencyValid = true;
    ch1.frequency[0] = 50.0;
    source.channels[1].temperatureValid = true;   // not logged: its status is 0
    source.channels[2].fluxUnits = 1;
    source.channels[2].temperatureValid = true;
    source.channels[2].temperatureUnits = 1;
    DataLogReading& ch3 = source.readings[2];
    ch3.flux[1] = 0.0012;
    ch3.fluxFormat[1] = "%1.5f";
    ch3.temperatureValid = true;
    ch3.temperature[1] = 23.46;

    manager->startLogging(FileIoManager::kInternal, 2, 0, 2);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kLoggingInternally);
    std::time_t before = platform::now();
    manager->writeRow(source.row());
    ch3.temperature[1] = -5.0;
    manager->writeRow(source.row());
    std::time_t after = platform::now();
    EXPECT_EQ(manager->getRowCount(), 2);
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0001.csv");
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    manager->writeRow(source.row());   // nothing runs: nothing written

    std::vector<std::string> file = lines(readFile(internalLog(1)));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0], "Timestamp,CH1 Flux G AC,CH1 Freq Hz,CH3 Flux T DC,CH3 Temp C,");
    struct tm stamp;
    std::string rest;
    ASSERT_TRUE(splitRow(file[1], stamp, rest)) << file[1];
    EXPECT_EQ(rest, "1.2346, 50.0,0.00120,23.5,");
    stamp.tm_isdst = -1;
    std::time_t t = mktime(&stamp);
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, after + 1);
    ASSERT_TRUE(splitRow(file[2], stamp, rest)) << file[2];
    EXPECT_EQ(rest, "1.2346, 50.0,0.00120,-5.0,");
    EXPECT_EQ(counters(), "screenshotcounter: 0\ndatalogcounter: 1\n");
}

struct SingleCase {
    int mode;
    int fluxUnits;
    int timeUnits;
    bool temperatureValid;
    int temperatureUnits;
    const char* header;
    const char* row;
};

TEST_F(FileIoManagerTest, SingleChannelLogHasNoPrefixAndFollowsModeAndUnitsAtItsStart) {
    const SingleCase cases[] = {
        {1, 2, 1, false, 0, "Timestamp,Flux Oe AC,Period Sec,", "2.0000,0.02000000,"},
        {0, 3, 1, false, 0, "Timestamp,Flux A/m DC,", "2.0000,"},   // DC right after AC: no frequency
        {1, 0, 0, true, 2, "Timestamp,Flux G AC,Freq Hz,Temp K,", "2.0000, 50.0,300.0,"},
        {0, 1, 0, true, 0, "Timestamp,Flux T DC,Temp F,", "2.0000,300.0,"},
    };
    int number = 0;
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.header);
        DataLogChannel& ch = source.channels[1];
        ch.mode = c.mode;
        ch.fluxUnits = c.fluxUnits;
        ch.timeUnits = c.timeUnits;
        ch.temperatureValid = c.temperatureValid;
        ch.temperatureUnits = c.temperatureUnits;
        source.setFlux(1, 2.0, "%02.4f");
        DataLogReading& r = source.readings[1];
        r.mode = c.mode;
        r.frequencyValid = true;
        r.frequency[0] = 50.0;
        r.frequency[1] = 0.02;
        r.temperatureValid = true;
        for (double& t : r.temperature) t = 300.0;
        source.threeChannel = false;
        manager->startLoggingSingleChannel(FileIoManager::kInternal, 2);
        manager->writeRow(source.row());
        manager->stopLogging();
        std::vector<std::string> file = lines(readFile(internalLog(++number)));
        ASSERT_EQ(file.size(), 2u);
        EXPECT_EQ(file[0], c.header);
        EXPECT_EQ(file[1].substr(24), c.row) << file[1];
    }
}

TEST_F(FileIoManagerTest, TemperatureThatTurnsInvalidLeavesAnEmptyFieldAndAbsentOneHasNoColumn) {
    source.channels[0].temperatureValid = true;
    source.readings[0].temperatureValid = true;
    source.readings[0].temperature[0] = 21.0;
    source.channels[1].temperatureValid = false;
    manager->startLogging(FileIoManager::kInternal, 2, 2, 0);
    manager->writeRow(source.row());
    source.readings[0].temperatureValid = false;
    source.readings[1].temperatureValid = true;   // too late for a column
    manager->writeRow(source.row());
    source.readings[1].present = false;           // no reading: empty fields
    manager->writeRow(source.row());
    manager->stopLogging();
    std::vector<std::string> file = lines(readFile(internalLog(1)));
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(file[0], "Timestamp,CH1 Flux G DC,CH1 Temp F,CH2 Flux G DC,");
    EXPECT_EQ(file[1].substr(24), "0.0000,21.0,0.0000,");
    EXPECT_EQ(file[2].substr(24), "0.0000,,0.0000,");
    EXPECT_EQ(file[3].substr(24), "0.0000,,,");
}

// Each reading stands in the row of its moment; in the next row too only
// while its channel's readings keep pace (its card out of step with the
// pacing one), never in a third, nor again after a row without it.  A row
// left without a reading is not written.  Readings print as their numbers.
TEST_F(FileIoManagerTest, AReadingStandsInTheRowOfItsMomentAndTheNextAtMost) {
    struct Step {
        std::uint64_t numbers[3];
        bool keepsPace[3];
        const char* row;   // nullptr: no row written
    };
    const Step steps[] = {
        {{1, 1, 1}, {true, true, true}, "1,1,1,"},
        {{2, 1, 1}, {true, true, true}, "2,1,1,"},
        {{3, 1, 2}, {true, true, true}, "3,,2,"},
        // Slot 3's readings are held back (a range change): no second row.
        {{4, 2, 2}, {true, true, false}, "4,2,,"},
        {{4, 3, 3}, {true, true, true}, "4,3,3,"},
        {{4, 3, 3}, {true, true, true}, ",3,3,"},
        {{4, 3, 3}, {true, true, true}, nullptr},
        {{5, 3, 4}, {true, true, true}, "5,,4,"},
        // Slot 2's reading was in no row: its first.  Slot 3's stood in the
        // row before the last only: not again.
        {{6, 3, 4}, {true, true, true}, "6,,4,"},
        {{7, 3, 4}, {true, true, true}, "7,,,"},
        {{8, 5, 5}, {true, true, true}, "8,5,5,"},
        // Slot 2's readings held back: its reading stands in no row after
        // the one of its moment, also once they keep pace again.
        {{9, 5, 5}, {true, false, true}, "9,,5,"},
        {{10, 5, 6}, {true, true, true}, "10,,6,"},
    };
    manager->startLogging(FileIoManager::kInternal, 2, 2, 2);
    int written = 0;
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        for (int i = 0; i < 3; ++i) {
            source.setFlux(i, static_cast<double>(step.numbers[i]), "%.0f");
            source.readings[i].number = step.numbers[i];
            source.readings[i].keepsPace = step.keepsPace[i];
        }
        EXPECT_EQ(manager->writeRow(source.row()), step.row != nullptr);
        if (step.row) expected.push_back(step.row);
        written += step.row ? 1 : 0;
        EXPECT_EQ(manager->getRowCount(), written);
    }
    manager->stopLogging();
    // A log started anew takes each reading afresh.
    manager->startLogging(FileIoManager::kInternal, 2, 2, 2);
    manager->writeRow(source.row());
    manager->stopLogging();

    std::vector<std::string> rows = lines(readFile(internalLog(1)));
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i + 1].substr(24), expected[i]) << "row " << i;
    rows = lines(readFile(internalLog(2)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(24), "10,5,6,");
}

// Each row is stamped later than the one before, in the order the rows go
// into the file, whatever the clock said to their writers: a row of the
// millisecond of the last (two writers at once), or one whose moment the
// clock puts before the last row's (a writer that read the clock before
// another wrote), takes the millisecond after the last.  A row handed in
// late is stamped with its own moment.  A clock set back by a second or
// more is followed.  A new log has no row before its first.
TEST_F(FileIoManagerTest, EachRowIsStampedAfterTheOneBeforeIt) {
    struct tm day = {};
    day.tm_year = 2031 - 1900;
    day.tm_mon = 0;
    day.tm_mday = 15;
    day.tm_hour = 10;
    day.tm_isdst = -1;
    const long long base = static_cast<long long>(mktime(&day)) * 1000 + 250;
    struct Step {
        long long clock;   // ms after base
        long long ago;     // the row's moment, this many ms before
        long long stamp;   // ms after base
    };
    const Step steps[] = {
        {0, 0, 0},
        {0, 0, 1},
        {0, 0, 2},
        {1, 0, 3},
        {10, 0, 10},
        {500, 300, 200},
        {500, 0, 500},
        {499, 0, 501},
        {500, 250, 502},
        {-400, 0, 503},
        {-600, 0, -600},
        {-600, 0, -599},
    };
    manager->setWallClock(&testClock);
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    for (const Step& step : steps) {
        testClockMs = base + step.clock;
        DataLogRow row = source.row();
        row.agoNs = step.ago * 1000000;
        ASSERT_TRUE(manager->writeRow(row));
    }
    manager->stopLogging();
    // A new log's first row takes the clock's time, whatever the last row
    // of the log before it was stamped: the clock set back, the same
    // millisecond, less than a second before.
    const struct {
        bool single;       // a single-channel start
        long long clock;   // ms after base
    } next[] = {{false, -5000}, {false, -5000}, {true, -5000}, {true, -5400}, {false, -5400}};
    for (const auto& log : next) {
        testClockMs = base + log.clock;
        if (log.single)
            manager->startLoggingSingleChannel(FileIoManager::kInternal, 2);
        else
            manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
        ASSERT_TRUE(manager->writeRow(source.row()));
        manager->stopLogging();
    }

    const std::vector<std::string> rows = lines(readFile(internalLog(1)));
    ASSERT_EQ(rows.size(), std::size(steps) + 1);
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(stampMs(rows[i + 1]) - base, steps[i].stamp) << "row " << i << ": " << rows[i + 1];
    for (std::size_t i = 0; i < std::size(next); ++i) {
        const std::vector<std::string> file = lines(readFile(internalLog(static_cast<int>(i) + 2)));
        ASSERT_EQ(file.size(), 2u) << "log " << i + 2;
        EXPECT_EQ(stampMs(file[1]) - base, next[i].clock) << "log " << i + 2 << ": " << file[1];
    }
}

TEST_F(FileIoManagerTest, ReportFormatsThatAreNotOneFloatConversionAreNotUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"%02.4f", "1.2346"}, {"V=%.2f%%", "V=1.23%"}, {"%+8.3e", "+1.235e+00"}, {"%lf", "1.234560"},
        {"%s", "1.234560"},   {"%d", "1.234560"},     {"%f %f", "1.234560"},  {"%n%f", "1.234560"},
        {"%*f", "1.234560"},  {"", "1.234560"},       {"%", "1.234560"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        source.setFlux(0, 1.23456, c.first);
        manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
        manager->writeRow(source.row());
        manager->stopLogging();
        std::vector<std::string> file = lines(readFile(internalLog(++number)));
        ASSERT_EQ(file.size(), 2u);
        EXPECT_EQ(file[1].substr(24), std::string(c.second) + ",");
    }
}

TEST_F(FileIoManagerTest, StartWithoutAReadyProbeThrowsAndCreatesNothing) {
    EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 0, 1, 3), LocalExceptionNoProbe);
    EXPECT_THROW(manager->startLoggingSingleChannel(FileIoManager::kInternal, 1), LocalExceptionNoProbe);
    source.present[0] = false;   // status 2 but no channel model to read
    EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 2, 0, 0), LocalExceptionNoProbe);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    EXPECT_FALSE(exists(internalLog(1)));
    EXPECT_FALSE(exists(sandbox.file("/var/lib/tarvel/fileio")));
    manager->startLogging(FileIoManager::kInternal, 0, 2, 0);   // the counter was not used up
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0001.csv");

    FileIoManager unconnected;   // no source installed: no channel has a ready probe
    EXPECT_THROW(unconnected.startLogging(FileIoManager::kInternal, 2, 2, 2), LocalExceptionNoProbe);
}

TEST_F(FileIoManagerTest, StartWhileALogRunsIsRefusedAndLeavesTheRunningLogAlone) {
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    manager->writeRow(source.row());
    try {
        manager->startLogging(FileIoManager::kInternal, 0, 2, 0);
        ADD_FAILURE() << "a second log started";
    } catch (const LocalExceptionLogRunning& e) {
        EXPECT_EQ(e.destination, FileIoManager::kInternal);
    }
    EXPECT_THROW(manager->startLoggingSingleChannel(FileIoManager::kUsbDrive, 2), LocalExceptionLogRunning);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kLoggingInternally);
    manager->writeRow(source.row());
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0001.csv");
    EXPECT_EQ(lines(readFile(internalLog(1))).size(), 3u);
    EXPECT_FALSE(exists(internalLog(2)));
}

TEST_F(FileIoManagerTest, LogClosesAfterItsMillionthRow) {
    source.setFlux(0, 0.0, "%.0f");
    std::vector<int> states;   // at each signalled change
    manager->signalLoggingStateChanged().connect([&] { states.push_back(manager->getLoggingState()); });
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    for (int i = 0; i < FileIoManager::kMaxRows - 1; ++i) manager->writeRow(source.row());
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kLoggingInternally);
    manager->writeRow(source.row());
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    EXPECT_EQ(states, (std::vector<int>{FileIoManager::kLoggingInternally, FileIoManager::kOff}));
    manager->writeRow(source.row());
    EXPECT_EQ(manager->getRowCount(), FileIoManager::kMaxRows);
    std::string text = readFile(internalLog(1));
    EXPECT_EQ(static_cast<long>(std::count(text.begin(), text.end(), '\n')), FileIoManager::kMaxRows + 1L);
}

TEST_F(FileIoManagerTest, RowsWrittenWhileOtherThreadsStartAndStopAreNeverTorn) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) manager->writeRow(source.row());
    });
    for (int i = 0; i < 30; ++i) {
        manager->startLogging(FileIoManager::kInternal, 2, 2, 2);
        testsupport::waitUntil([&] { return manager->getRowCount() >= 3; });
        if (i % 3 == 2)
            manager->discardLog();
        else
            manager->stopLogging();
    }
    done = true;
    writer.join();
    int kept = 0;
    for (int n = 1; n <= 30; ++n) {
        SCOPED_TRACE(n);
        if (n % 3 == 0) {
            EXPECT_FALSE(exists(internalLog(n)));
            continue;
        }
        std::string text = readFile(internalLog(n));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> file = lines(text);
        ASSERT_GE(file.size(), 4u);
        for (std::size_t i = 1; i < file.size(); ++i) EXPECT_EQ(file[i].substr(23), ",0.0000,0.0000,0.0000,");
        ++kept;
    }
    EXPECT_EQ(kept, 20);
}

TEST_F(FileIoManagerTest, DiscardDeletesOnlyARunningLog) {
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    manager->writeRow(source.row());
    manager->stopLogging();
    manager->discardLog();   // nothing runs: the finished log stays
    EXPECT_TRUE(exists(internalLog(1)));

    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    manager->writeRow(source.row());
    manager->discardLog();
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    EXPECT_FALSE(exists(internalLog(2)));
    EXPECT_TRUE(exists(internalLog(1)));
    manager->writeRow(source.row());
    EXPECT_FALSE(exists(internalLog(2)));
}

TEST_F(FileIoManagerTest, InternalLogFolderMissingIsAFileCreateFailure) {
    rmdir(sandbox.file("/var/www/datalogs").c_str());
    EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 2, 0, 0), LocalExceptionFileCreateFailure);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    EXPECT_FALSE(exists(sandbox.file("/var/www/datalogs")));   // not created
}

// ---------------------------------------------------------------- deletion

TEST_F(FileIoManagerTest, DeleteInternalLogTakesPlainNamesInsideTheLogFolderOnly) {
    std::string folder = sandbox.file("/var/www/datalogs");
    writeFile(folder + "/data0001.csv", "x");
    writeFile(folder + "/data..csv", "x");
    mkdir((folder + "/sub").c_str(), 0755);
    writeFile(folder + "/sub/data0002.csv", "x");
    writeFile(sandbox.file("/var/www/index.html"), "x");
    writeFile(sandbox.file("/var/lib/tarvel/bp"), "x");

    const struct {
        int destination;
        const char* name;
        bool deleted;
        const char* file;   // what must be gone, or still there
    } cases[] = {
        {0, "data0001.csv", false, "/var/www/datalogs/data0001.csv"},
        {2, "data0001.csv", false, "/var/www/datalogs/data0001.csv"},
        {1, "../index.html", false, "/var/www/index.html"},
        {1, "../../lib/tarvel/bp", false, "/var/lib/tarvel/bp"},
        {1, "sub/data0002.csv", false, "/var/www/datalogs/sub/data0002.csv"},
        {1, "/var/lib/tarvel/bp", false, "/var/lib/tarvel/bp"},
        {1, "data..csv", false, "/var/www/datalogs/data..csv"},
        {1, "..", false, "/var/www/datalogs"},
        {1, ".", false, "/var/www/datalogs"},
        {1, "", false, "/var/www/datalogs"},
        {1, "nosuch.csv", false, "/var/www/datalogs"},
        {1, "data0001.csv", true, "/var/www/datalogs/data0001.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager->deleteInternalLog(c.destination, c.name), c.deleted);
        EXPECT_EQ(exists(sandbox.file(c.file)), !c.deleted);
    }
}

// The running log goes on writing to its file: deleting never takes it
// away (the other logs go, and the caller learns which file was kept).
TEST_F(FileIoManagerTest, DeletingLogsKeepsTheRunningLogsFile) {
    const std::string folder = sandbox.file("/var/www/datalogs");
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    manager->stopLogging();
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);   // data0002.csv runs
    symlink("data0002.csv", (folder + "/link.csv").c_str());
    writeFile(folder + "/other.csv", "x\n");

    bool kept = false;
    EXPECT_FALSE(manager->deleteInternalLog(FileIoManager::kInternal, "data0002.csv", &kept));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(manager->deleteInternalLog(FileIoManager::kInternal, "data0001.csv", &kept));
    EXPECT_FALSE(kept);
    EXPECT_FALSE(exists(internalLog(1)));

    EXPECT_EQ(manager->deleteAllInternalLogs(), "data0002.csv");
    EXPECT_TRUE(exists(internalLog(2)));
    EXPECT_FALSE(exists(folder + "/other.csv"));
    EXPECT_FALSE(exists(folder + "/link.csv")) << "a link to the log is not the log";
    manager->writeRow(source.row());
    EXPECT_EQ(lines(readFile(internalLog(2))).size(), 2u) << "the log goes on in its file";

    // Once the log stopped, its file goes like the others.
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0002.csv");
    EXPECT_EQ(manager->deleteAllInternalLogs(), "");
    EXPECT_FALSE(exists(internalLog(2)));
}

// A stop names the log it ended: none when no log was started since the
// last stop, also after a start that failed (its file never came to be).
TEST_F(FileIoManagerTest, AStopWithNoLogToEndNamesNoFile) {
    EXPECT_EQ(manager->stopLogging(), "");
    {
        testsupport::FailingWrites full(testsupport::FailingWrites::FileSizeLimit, 0);
        EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 2, 0, 0), LocalExceptionFileCreateFailure);
    }
    EXPECT_EQ(manager->stopLogging(), "") << "the refused start left no log";
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0002.csv");
    EXPECT_EQ(manager->stopLogging(), "") << "stopped already";
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    manager->discardLog();
    EXPECT_EQ(manager->stopLogging(), "") << "cancelled";
}

// ---------------------------------------------------------------- counters

TEST_F(FileIoManagerTest, CountersFileNumbersTheNextLogAndIsRewrittenWhole) {
    const struct {
        const char* file;
        const char* nextLog;
        const char* after;
    } cases[] = {
        {"screenshotcounter: 7\ndatalogcounter: 41\n", "/datalogs/data0042.csv",
         "screenshotcounter: 7\ndatalogcounter: 42\n"},
        {"datalogcounter: 9999\n", "/datalogs/data10000.csv", "screenshotcounter: 0\ndatalogcounter: 10000\n"},
        {"other: 3 datalogcounter: 5\n", "/datalogs/data0006.csv", "screenshotcounter: 0\ndatalogcounter: 6\n"},
        // reading stops at the first value that is not an integer
        {"datalogcounter: 5\nscreenshotcounter: x\ndatalogcounter: 99\n", "/datalogs/data0006.csv",
         "screenshotcounter: 0\ndatalogcounter: 6\n"},
        {"", "/datalogs/data0001.csv", "screenshotcounter: 0\ndatalogcounter: 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(sandbox.file("/var/lib/tarvel/fileio"), c.file);
        makeManager();
        manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
        EXPECT_EQ(manager->stopLogging(), c.nextLog);
        EXPECT_EQ(counters(), c.after);
    }
}

TEST_F(FileIoManagerTest, AFailedStartUsesUpItsNumber) {
    mounts("");
    EXPECT_THROW(manager->startLogging(FileIoManager::kUsbDrive, 2, 0, 0), LocalExceptionNoUsbDrive);
    EXPECT_FALSE(exists(sandbox.file("/var/lib/tarvel/fileio")));
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    EXPECT_EQ(manager->stopLogging(), "/datalogs/data0002.csv");
    EXPECT_EQ(counters(), "screenshotcounter: 0\ndatalogcounter: 2\n");
}

// ---------------------------------------------------------------- full disk

using testsupport::FailingWrites;

// A row that cannot be written stops the log: the file keeps the whole rows
// written before it (a part of the failed row is cut off again), the count
// counts those only, and the failure is signalled once, with its reason,
// which getLogFailure gives once the signal's listeners have run (a client
// told the reason finds the error they queued).
TEST_F(FileIoManagerTest, ARowThatCannotBeWrittenStopsTheLog) {
    int log = 0;
    for (off_t room : {0, 10}) {   // left in the file: nothing, or part of a row
        SCOPED_TRACE(room);
        makeManager();
        std::vector<std::string> failures;
        std::vector<std::string> toldMeanwhile;
        manager->signalLogFailed().connect([&](int destination, std::string name, std::string reason) {
            failures.push_back(std::to_string(destination) + " " + name + " " + reason);
            // A listener queues the error: nobody is told the reason before.
            toldMeanwhile.push_back(manager->getLogFailure());
        });
        manager->startLogging(FileIoManager::kInternal, 2, 0, 2);
        ++log;
        manager->writeRow(source.row());
        manager->writeRow(source.row());
        const std::string before = readFile(internalLog(log));
        {
            FailingWrites full(FailingWrites::FileSizeLimit, static_cast<rlim_t>(before.size() + room));
            manager->writeRow(source.row());
            manager->writeRow(source.row());
        }
        manager->writeRow(source.row());   // the log has stopped: nothing more
        EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
        EXPECT_EQ(manager->getRowCount(), 2);
        EXPECT_EQ(readFile(internalLog(log)), before);
        const std::string name = "/datalogs/data000" + std::to_string(log) + ".csv";
        EXPECT_EQ(failures, std::vector<std::string>{"1 " + name + " " + FailingWrites::reason(FailingWrites::FileSizeLimit)});
        EXPECT_EQ(toldMeanwhile, std::vector<std::string>{""});
        EXPECT_EQ(manager->getLogFailure(), FailingWrites::reason(FailingWrites::FileSizeLimit));
        EXPECT_EQ(manager->stopLogging(), name);

        // The next log starts afresh.
        manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
        ++log;
        EXPECT_EQ(manager->getLogFailure(), "");
        manager->writeRow(source.row());
        EXPECT_EQ(manager->getRowCount(), 1);
        manager->stopLogging();
    }
}

// Whoever starts or stops a log (and a write failure), the change is
// signalled after it is made; a start that fails or finds a log running
// changes nothing and says nothing.
TEST_F(FileIoManagerTest, EveryChangeOfTheLoggingStateIsSignalled) {
    std::vector<int> states;   // at each signalled change
    manager->signalLoggingStateChanged().connect([&] { states.push_back(manager->getLoggingState()); });
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 2, 0, 0), LocalExceptionLogRunning);   // no change
    manager->stopLogging();
    EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 0, 0, 0), LocalExceptionNoProbe);
    manager->startLoggingSingleChannel(FileIoManager::kInternal, 2);
    manager->discardLog();
    manager->startLogging(FileIoManager::kInternal, 2, 0, 0);
    {
        FailingWrites full(FailingWrites::FileSizeLimit, 0);
        manager->writeRow(source.row());
    }
    const int on = FileIoManager::kLoggingInternally;
    const int off = FileIoManager::kOff;
    EXPECT_EQ(states, (std::vector<int>{on, off, on, off, on, off}));
}

TEST_F(FileIoManagerTest, AHeaderThatCannotBeWrittenFailsTheStart) {
    {
        FailingWrites full(FailingWrites::FileSizeLimit, 0);
        EXPECT_THROW(manager->startLogging(FileIoManager::kInternal, 2, 0, 0), LocalExceptionFileCreateFailure);
    }
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
    EXPECT_FALSE(exists(internalLog(1)));
    manager->writeRow(source.row());
    EXPECT_EQ(manager->getRowCount(), 0);
}

// The counters file is saved again until it is: a number in use is never
// handed out again after a restart.
TEST_F(FileIoManagerTest, CountersThatCannotBeSavedAreReportedOnceAndSavedLater) {
    std::vector<std::string> reports;
    SaveStatus::setSink([&](const std::string& detail) { reports.push_back(detail); });
    source.threeChannel = false;
    {
        // Room for the single channel's header (21 bytes), not for the counters (39).
        FailingWrites full(FailingWrites::FileSizeLimit, 30);
        manager->startLoggingSingleChannel(FileIoManager::kInternal, 2);
        manager->stopLogging();
        manager->startLoggingSingleChannel(FileIoManager::kInternal, 2);
        EXPECT_FALSE(manager->saveCountersIfDirty());
        manager->stopLogging();
    }
    EXPECT_FALSE(exists(sandbox.file("/var/lib/tarvel/fileio")));
    EXPECT_EQ(reports, std::vector<std::string>{"counters file fileio not saved: " +
                                                 FailingWrites::reason(FailingWrites::FileSizeLimit)});
    EXPECT_TRUE(manager->saveCountersIfDirty());
    EXPECT_EQ(counters(), "screenshotcounter: 0\ndatalogcounter: 2\n");
    SaveStatus::setSink(nullptr);
}

// ---------------------------------------------------------------- USB drive

TEST_F(FileIoManagerTest, UsbDriveIsTheMountPointOfDevSdb1InTheMountsFile) {
    const struct {
        const char* mounts;
        bool found;
        const char* mountPoint;
    } cases[] = {
        {"/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/usb vfat rw 0 0\n", true, "/media/usb"},
        {"/dev/sdb1 /mnt/stick vfat rw 0 0\n/dev/sdb1 /media/second vfat rw 0 0\n", true, "/mnt/stick"},
        {"/dev/sda1 / ext4 rw 0 0\n", false, "/mnt/stick"},
        {"/dev/sdb10 /media/other vfat rw 0 0\n", false, "/mnt/stick"},
        {" /dev/sdb1 /media/indented vfat rw 0 0\n", false, "/mnt/stick"},
        {"/dev/sdb1 /media/../../var/lib vfat rw 0 0\n", false, "/mnt/stick"},
        {"/dev/sdb1\n", false, "/mnt/stick"},
        {"", false, "/mnt/stick"},
    };
    EXPECT_EQ(manager->getMountPoint(), "/tmp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mounts);
        mounts(c.mounts);
        EXPECT_EQ(manager->findUsbDrive(), c.found);
        EXPECT_EQ(manager->getMountPoint(), c.mountPoint);
    }
}

TEST_F(FileIoManagerTest, UnreadableMountsFileMeansNoDrive) {
    std::remove(sandbox.file("/proc/mounts").c_str());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager->findUsbDrive());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open /proc/mounts for reading\n");
    EXPECT_EQ(manager->getMountPoint(), "/tmp");
}

TEST_F(FileIoManagerTest, UsbLogGoesBelowTheMountPointInFoldersWithSearchPermission) {
    mounts("/dev/sdb1 /media/usb vfat rw 0 0\n");
    manager->startLogging(FileIoManager::kUsbDrive, 0, 2, 0);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kLoggingToUsb);
    manager->writeRow(source.row());
    EXPECT_EQ(manager->stopLogging(), "/tvl4700/data/data0001.csv");
    std::vector<std::string> file = lines(readFile(sandbox.file("/media/usb/tvl4700/data/data0001.csv")));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0], "Timestamp,CH2 Flux G DC,");
    for (const char* dir : {"/media/usb/tvl4700", "/media/usb/tvl4700/data"}) {
        struct stat st;
        ASSERT_EQ(stat(sandbox.file(dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0111, 0111u) << dir;
        EXPECT_EQ(st.st_mode & 0022, 0u) << dir;
    }
}

TEST_F(FileIoManagerTest, UsbLogFailures) {
    mounts("");
    EXPECT_THROW(manager->startLogging(FileIoManager::kUsbDrive, 2, 0, 0), LocalExceptionNoUsbDrive);
    mounts("/dev/sdb1 /media/gone vfat rw 0 0\n");   // mount point missing: the folder cannot be made
    EXPECT_THROW(manager->startLogging(FileIoManager::kUsbDrive, 2, 0, 0), LocalExceptionMkdirFailure);
    EXPECT_FALSE(exists(sandbox.file("/media/gone")));
    mounts("/dev/sdb1 /media/usb vfat rw 0 0\n");
    mkdir(sandbox.file("/media/usb/tvl4700").c_str(), 0755);
    writeFile(sandbox.file("/media/usb/tvl4700/data"), "a file where the folder belongs");
    EXPECT_THROW(manager->startLoggingSingleChannel(FileIoManager::kUsbDrive, 2), LocalExceptionMkdirFailure);
    EXPECT_EQ(manager->getLoggingState(), FileIoManager::kOff);
}

}  // namespace
