/*
 * Tests of the process-wide Logger, whose lines each fixture test captures in a string stream.
 * Each line is checked as a 19-character time, two blanks, the source padded to 20 and then the
 * message. The tests also check filtering by level, the clock the time comes from, and that text
 * is written literally. formatLine is tested apart from the singleton, over several time zones.
 */
#include "runtime/Logger.h"

#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <sstream>
#include <string>

namespace {

// Captures the logger's lines and restores its level and stream afterwards.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLevel = log->getLevel();
        // The level is saved before any test changes it, so TearDown can put it back for later
        // tests.
        log->setOutput(&out);
    }
    void TearDown() override {
        // The stream is detached before the fixture, and out with it, is destroyed.
        log->setOutput(nullptr);
        log->setLevel(savedLevel);
    }
    Logger* log = Logger::instance();
    std::ostringstream out;
    // The 1 is overwritten in SetUp.
    int savedLevel = 1;
};

}  // namespace

TEST_F(LoggerTest, LineHasTimeSourceAndMessageInFixedFields) {
    log->setLevel(2);
    log->log(1, "MainWindow", "Meter Initialization Complete");
    const std::string line = out.str();
    const std::string shape = "dddd-dd-dd dd:dd:dd";   // d: any digit
    ASSERT_GT(line.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i])
            << line;
    // After the 19-character time: two blanks, then "MainWindow" (10 characters) and 10 more
    // blanks to fill 20.
    EXPECT_EQ("  MainWindow          Meter Initialization Complete\n", line.substr(19));
}

TEST_F(LoggerTest, SourceNamesOfTwentyAndMoreAreWrittenWhole) {
    log->setLevel(1);
    log->log(1, "ABCDEFGHIJKLMNOPQRST", "msg");          // exactly 20: no blank before the message
    log->log(1, "ABCDEFGHIJKLMNOPQRSTUVWXY", "msg");     // 25: written whole
    log->log(1, "", "");
    std::istringstream lines(out.str());
    std::string a, b, c;
    std::getline(lines, a);
    std::getline(lines, b);
    std::getline(lines, c);
    // substr(21) skips the time and the two blanks.
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTmsg", a.substr(21));
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYmsg", b.substr(21));
    ASSERT_EQ(41u, c.size());                         // 19-character time, 2 + 20 blanks
    EXPECT_EQ(std::string(22, ' '), c.substr(19));
    // What the client lines' budget charges for a log line is its length.
    EXPECT_EQ(Logger::lineSize("ABCDEFGHIJKLMNOPQRSTUVWXY", "msg"), b.size() + 1);
    EXPECT_EQ(Logger::lineSize("", ""), c.size() + 1);
}

TEST_F(LoggerTest, TimeIsTheInstrumentClock) {
    testsupport::TempSandbox sandbox;
    const std::time_t hostNow = std::time(nullptr);
    struct tm wanted = {};
    wanted.tm_year = 2001 - 1900;
    // tm_mon counts from 0, so 1 is February; tm_isdst -1 lets mktime decide daylight saving.
    wanted.tm_mon = 1;
    wanted.tm_mday = 3;
    wanted.tm_hour = 4;
    wanted.tm_min = 5;
    wanted.tm_sec = 6;
    wanted.tm_isdst = -1;
    ASSERT_EQ(0, platform::setSystemTime(mktime(&wanted)));
    log->log(1, "Src", "text");
    platform::setSystemTime(hostNow);   // back to (about) the host's time
    // Only the tens digit of the minute is compared, since the clock may run on before the line is
    // written. rfind at position 0 tests for a prefix.
    EXPECT_EQ(0u, out.str().rfind("2001-02-03 04:0", 0)) << out.str();
}

TEST_F(LoggerTest, LevelsFilterMessages) {
    struct Case {
        int loggerLevel;
        int messageLevel;
        bool printed;
    } cases[] = {
        {1, 1, true}, {1, 2, false},   // default level: only start-up milestones
        {2, 1, true}, {2, 2, true}, {2, 3, false},
        {1, 0, true}, {1, -4, true},   // zero or negative always prints
    };
    for (const Case& c : cases) {
        // Clearing the stream makes its emptiness reflect this case alone.
        out.str("");
        log->setLevel(c.loggerLevel);
        log->log(c.messageLevel, "Src", "text");
        EXPECT_EQ(c.printed, !out.str().empty())
            << "logger level " << c.loggerLevel << ", message level " << c.messageLevel;
    }
}

TEST_F(LoggerTest, StartsAtLevelOne) {
    // A new Logger is used, since the fixture has already changed the singleton's level.
    Logger fresh;
    EXPECT_EQ(1, fresh.getLevel());
}

TEST_F(LoggerTest, MessagesAreNeverFormatStrings) {
    log->setLevel(1);
    log->log(1, "%s%n", "%d %s %n 100%");
    // "%s%n" is four characters, so 16 blanks pad it to 20.
    EXPECT_NE(std::string::npos, out.str().find("%s%n                %d %s %n 100%\n"));
}

TEST(LoggerFormat, UsesLocalTimeOfTheGivenInstant) {
    // 2026-12-10 23:05:07 UTC, in zones east and west of it: the date moves too.
    const std::time_t when = 1796943907;
    const struct {
        const char* zone;
        const char* line;
    } cases[] = {
        {"UTC0", "2026-12-10 23:05:07  Src                 hello\n"},
        {"ABC-2", "2026-12-11 01:05:07  Src                 hello\n"},
        {"XYZ+5", "2026-12-10 18:05:07  Src                 hello\n"},
    };
    for (const auto& c : cases) {
        // Under POSIX TZ rules, "ABC-2" is two hours east of UTC and "XYZ+5" five hours west.
        testsupport::TimeZone zone(c.zone);
        EXPECT_EQ(Logger::formatLine(when, "Src", "hello"), c.line) << c.zone;
    }
}
