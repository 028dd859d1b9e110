// The line core shared by every transport: splitting, normalising, the
// unrecognised-command report, line lengths, operation complete, and the
// routines the handlers share.
#include "scpi/ScpiLineReader.h"

#include "ScpiTestSupport.h"
#include "runtime/Commands.h"
#include "runtime/Logger.h"
#include "support/Turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

using scpitest::ServerTest;
using Replies = std::vector<std::string>;

TEST_F(ServerTest, SplitsALineIntoCommandsInOrder) {
    EXPECT_EQ(ask("*ESE 36;*ESE?;*SRE 5;*SRE?"), (Replies{"36", "5"}));
    EXPECT_EQ(ask("*ese?"), Replies{"36"}) << "lower case matches the same leaves";
    EXPECT_EQ(ask(":SYST:VERS?;"), Replies{"1999.0"}) << "a trailing ';' adds no command";
    EXPECT_EQ(nextError(), "0,\"No error\"");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ask("*ESE?;;*ESE?; *ESE?"), (Replies{"36", "36"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ROOT: colon is last character in cmd\nunrecognized SCPI cmd: \n"
              "unrecognized SCPI cmd:  *ESE?\n");
    EXPECT_EQ(nextError(), "-100,\"Command error\"") << "the empty command, as received";
    EXPECT_EQ(nextError(), "-100,\"Command error;  *ESE?\"") << "a blank before the command";
    EXPECT_EQ(nextError(), "0,\"No error\"");
}

TEST_F(ServerTest, UnrecognisedCommandQueuesItAsReceivedAndSetsTheCommandErrorBit) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ask("meas:bogus? 1,2").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unrecognized SCPI cmd: meas:bogus? 1,2\n");
    EXPECT_EQ(reply(":SYST:ERR:NEW?"), "-100,\"Command error; meas:bogus? 1,2\"");
    EXPECT_EQ(reply("*ESR?"), "160") << "command error (32) and power on (128)";
    EXPECT_EQ(reply("*ESR?"), "0");
    EXPECT_EQ(reply("*STB?"), "4") << "the error queue holds entries";
}

TEST_F(ServerTest, LogsEachCommandAsRewrittenWithTheBackplaneBranchOfChannelFour) {
    std::ostringstream log;
    Logger::instance()->setOutput(&log);
    Logger::instance()->setLevel(2);
    testing::internal::CaptureStdout();
    ask("diag4:mux 1;:DIAG4:VDAC:MODE 1;:DIAG2:MUX 1;*idn?");
    testing::internal::GetCapturedStdout();
    Logger::instance()->setLevel(1);
    Logger::instance()->setOutput(nullptr);
    const std::string text = log.str();
    for (const char* expected : {"Received: :DIAG:BACK:MUX 1\n", "Received: :DIAG:VDAC:MODE 1\n",
                                 "Received: :DIAG2:MUX 1\n", "Received: :*IDN?\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

// The backplane's branch is what DIAG's node reads as channel 4 in the
// element's suffix (letters, then the digits of a channel without a leading
// zero), and nothing else: the command as rewritten, and what it reaches.
TEST_F(ServerTest, TheBackplaneBranchIsChannelFourAsTheNodeReadsIt) {
    const struct {
        const char* command;
        const char* rewritten;
        const char* reaches;  // "backplane", "card 1", "nothing" (a channel no board has), "unknown" (-100)
    } rows[] = {
        {":DIAG4:EEPR:LOAD", ":DIAG:BACK:EEPR:LOAD", "backplane"},
        {":DIAGNOSTIC4:EEPR:LOAD", ":DIAGNOSTIC:BACK:EEPR:LOAD", "backplane"},
        {":DIAGX4:EEPR:LOAD", ":DIAGX:BACK:EEPR:LOAD", "backplane"},   // a misspelt long form is one
        {":DIAG1:EEPR:LOAD", ":DIAG1:EEPR:LOAD", "card 1"},
        {":DIAG04:EEPR:LOAD", ":DIAG04:EEPR:LOAD", "nothing"},
        {":DIAG14:EEPR:LOAD", ":DIAG14:EEPR:LOAD", "nothing"},
        {":DIAG40:EEPR:LOAD", ":DIAG40:EEPR:LOAD", "nothing"},
        {":DIAG4X:EEPR:LOAD", ":DIAG4X:EEPR:LOAD", "unknown"},
        {":DIAG4?:EEPR:LOAD", ":DIAG4?:EEPR:LOAD", "unknown"},
        {":DIAG 4:EEPR:LOAD", ":DIAG 4:EEPR:LOAD", "unknown"},   // no element names channel 4 here
        {":DIAG-4:EEPR:LOAD", ":DIAG-4:EEPR:LOAD", "unknown"},
        {":DIAG1X4:EEPR:LOAD", ":DIAG1X4:EEPR:LOAD", "unknown"},
        {":DIAG4", ":DIAG4", "unknown"},
        // The DAC branches below DIAG keep the default channel.
        {":DIAG4:SDAC:MODE 1", ":DIAG:SDAC:MODE 1", "backplane"},
        {":DIAG-4:SDAC:MODE 1", ":DIAG-4:SDAC:MODE 1", "unknown"},
    };
    for (const auto& row : rows) {
        std::string command = row.command;
        ScpiServer::rewriteBackplaneChannel(command);
        EXPECT_EQ(command, row.rewritten);

        meter.backplaneFrames();
        for (unsigned slot = 1; slot <= 3; ++slot) meter.frames(slot);
        const std::size_t errors = services.errors->size();
        testing::internal::CaptureStdout();   // the unknown command's line
        const Replies replies = ask(row.command);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(replies, Replies{}) << row.command;
        std::string reached = services.errors->size() > errors ? "unknown" : "nothing";
        for (unsigned slot = 1; slot <= 3; ++slot)
            if (!meter.frames(slot).empty()) reached = "card " + std::to_string(slot);
        // (The backplane's memory load has each card read its options again.)
        if (!meter.backplaneFrames().empty()) reached = "backplane";
        EXPECT_EQ(reached, row.reaches) << row.command;
    }
}

// What a client sends reaches the console escaped: no escape sequence or
// bell of its own gets to the operator's terminal.  The error queue keeps
// the command as received.
TEST_F(ServerTest, ConsoleLinesShowTheClientsBytesEscaped) {
    std::ostringstream log;
    Logger::instance()->setOutput(&log);
    Logger::instance()->setLevel(2);
    testing::internal::CaptureStdout();
    ask("\x1b]0;title\x07");   // sets the title of an xterm
    const std::string out = testing::internal::GetCapturedStdout();
    Logger::instance()->setLevel(1);
    Logger::instance()->setOutput(nullptr);
    EXPECT_EQ(out, "unrecognized SCPI cmd: \\x1b]0\nunrecognized SCPI cmd: title\\x07\n");
    EXPECT_NE(log.str().find("Received: :\\x1b]0\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Received: :TITLE\\x07\n"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(nextError(), "-100,\"Command error; ?]0\"") << "replies show such a byte as '?'";
}

// A client that sends nothing but bad commands gets a few console lines a
// second, however many it sends; each still counts in the error queue.
TEST_F(ServerTest, ConsoleLinesOfAClientAreAFewASecond) {
    testing::internal::CaptureStdout();
    std::string line;
    for (int i = 0; i < 200; ++i) line += i % 2 ? "x;" : "1;;";   // the tree's line for an empty command counts too
    for (int i = 0; i < 5; ++i) ask(line);
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, console::Limiter::kLinesPerSecond * 2 + 1) << out;   // two windows at most
    EXPECT_EQ(nextError(), "-100,\"Command error; 1\"");
}

TEST_F(ServerTest, OperationCompleteWaitsForTheEndOfTheBusyStateAndAnswersOnce) {
    EXPECT_EQ(ask("*OPC?"), Replies{"1"});
    server->onMeterBusyChanged(true);
    EXPECT_TRUE(ask("*OPC?;*OPC?;*OPC").empty());
    EXPECT_EQ(reply("*ESR?"), "128") << "power on only: operation complete is pending";
    server->onMeterBusyChanged(true);   // a repeated state changes nothing
    EXPECT_TRUE(server->takeReplies().empty());
    server->onMeterBusyChanged(false);
    EXPECT_EQ(server->takeReplies(), Replies{"1"});
    EXPECT_EQ(reply("*ESR?"), "1");
    server->onMeterBusyChanged(true);
    server->onMeterBusyChanged(false);
    EXPECT_TRUE(server->takeReplies().empty()) << "nothing was pending";
}

// From the stop's beginning no command runs nor is answered: the rest of a
// line, a line refused whole and a later line change nothing and queue
// nothing; once the answers are closed, a late reply (the *OPC? asked
// before) goes nowhere.
TEST_F(ServerTest, FromTheStopNoCommandRunsAndNothingIsAnswered) {
    EXPECT_EQ(reply("*ESE 8;*ESE?"), "8");
    server->onMeterBusyChanged(true);
    EXPECT_TRUE(ask("*OPC?").empty());
    const testsupport::TurnsBackAtEnd goOnAfter;
    commands::beginStop();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ask("*ESE 16;*ESE?;:NO:SUCH").empty());
    server->processLine(std::string("*ESE 32\0", 8));
    server->refuseLongLine();
    testing::internal::GetCapturedStdout();
    commands::closeAnswers(std::chrono::milliseconds(0));
    server->onMeterBusyChanged(false);
    EXPECT_TRUE(server->takeReplies().empty());
    commands::testhooks::reopen();
    EXPECT_EQ(reply("*ESE?"), "8");
    EXPECT_EQ(nextError(), "0,\"No error\"");
}

// While a record is being applied all along (a profile script that hangs),
// what changes no setting runs at once: the status commands (*CLS, *ESE,
// *OPC, a status register's enable), the queries, an empty command and one
// no leaf takes (a command error, as at any time).  The line's first change
// waits out its bound and is refused with why; its later changes are
// refused at once, the line having waited once; the rest goes on.  Once the
// record has been applied a change runs as usual.
TEST_F(ServerTest, DuringARecordOnlyChangesWaitAndALineWaitsOnce) {
    EXPECT_EQ(reply("*ESE 8;*ESE?"), "8");
    EXPECT_EQ(reply("*ESR?"), "128") << "power on";
    const testsupport::TurnsBackAtEnd boundsBackAfter;
    commands::testhooks::setTurnBounds(std::chrono::milliseconds(20), commands::kOperationWait);
    const int cutShort = commands::testhooks::turnsCutShort();
    {
        testsupport::RecordBeingApplied restore;
        EXPECT_EQ(ask("*ese 16;*ESE?;:STAT:OPER:ENAB 7;:STAT:OPER:ENAB?;*SRE 4;*SRE?"), (Replies{"16", "7", "4"}));
        testing::internal::CaptureStdout();
        EXPECT_EQ(ask("*CLS;:UNIT:FLUX TESL;FOO;;:UNIT:TEMP F;:UNIT:ANGL RAD;*OPC;*ESR?;:UNIT:FLUX?"),
                  (Replies{"49", "GAUSS"}))
            << "*OPC's bit (1), the refusals' (16), the command errors' (32)";
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(commands::testhooks::turnsCutShort(), cutShort + 1) << "one wait for the whole line";
        EXPECT_EQ(nextError(), "-200,\"Execution error; :UNIT:FLUX TESL not run: settings were still being applied "
                               "after 10 s\"");
        EXPECT_EQ(nextError(), "-100,\"Command error; FOO\"");
        EXPECT_EQ(nextError(), "-100,\"Command error\"") << "the empty command";
        EXPECT_EQ(nextError(), "-200,\"Execution error; :UNIT:TEMP F not run: settings were still being applied "
                               "after 10 s\"");
        EXPECT_EQ(nextError(), "-200,\"Execution error; :UNIT:ANGL RAD not run: settings were still being applied "
                               "after 10 s\"");
        EXPECT_EQ(nextError(), "0,\"No error\"");

        // The next line waits anew.
        EXPECT_TRUE(ask(":UNIT:TIME SEC").empty());
        EXPECT_EQ(commands::testhooks::turnsCutShort(), cutShort + 2);
        EXPECT_EQ(nextError(), "-200,\"Execution error; :UNIT:TIME SEC not run: settings were still being applied "
                               "after 10 s\"");
    }
    EXPECT_EQ(ask(":UNIT:FLUX?;:UNIT:TEMP?;:UNIT:ANGL?;:UNIT:TIME?"), (Replies{"GAUSS", "CEL", "DEG", "HZ"}))
        << "nothing refused was made";
    EXPECT_EQ(reply(":UNIT:FLUX TESL;:UNIT:FLUX?"), "TESLA");
    EXPECT_EQ(nextError(), "0,\"No error\"");
}

// A request that arrives just as the busy state ends on another thread is
// answered exactly once, and never left pending once the meter is idle.
TEST_F(ServerTest, OperationCompleteRacingTheEndOfBusyIsAnsweredExactlyOnce) {
    constexpr int kRounds = 3000;
    std::atomic<int> round{-1};
    std::atomic<int> idle{0};
    std::thread busyThread([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() != r) std::this_thread::yield();
            server->onMeterBusyChanged(false);
            idle = r + 1;
        }
    });
    int wrong = 0;
    for (int r = 0; r < kRounds; ++r) {
        server->onMeterBusyChanged(true);
        round = r;
        server->processLine("*OPC?");
        while (idle.load() != r + 1) std::this_thread::yield();
        if (server->takeReplies() != Replies{"1"}) ++wrong;
    }
    busyThread.join();
    EXPECT_EQ(wrong, 0) << "rounds with the request lost or answered twice";
}

// Three servers (as the three transports) read the error queue while errors
// arrive and go: each reply is a whole entry, read from a copy.
TEST_F(ServerTest, ErrorQueueReadFromThreeServersAtOnce) {
    std::vector<std::unique_ptr<ScpiServerMemory>> servers;
    for (int i = 0; i < 3; ++i)
        servers.push_back(std::make_unique<ScpiServerMemory>(services.forServer(meter)));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 4000; ++i) {
            auto record = services.catalogue.lookup(-200);
            record->setDetail(":MEAS:FLUX? with no probe " + std::to_string(i));
            services.errors->push(std::move(record));
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> malformed{0};
    std::atomic<int> entries{0};
    for (auto& s : servers) {
        readers.emplace_back([&, server = s.get()] {
            while (!done || services.errors->size() > 0) {   // until produced and read
                for (const std::string& r : server->command(":SYST:ERR:NEW?;:SYST:ERR:NEXT?")) {
                    if (r[0] == '-') ++entries;
                    if (r != "0,\"No error\"" && r != "-350,\"Queue overflow\"" &&
                        r.rfind("-200,\"Execution error; :MEAS:FLUX? with no probe ", 0) != 0)
                        ++malformed;
                }
            }
        });
    }
    producer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(malformed, 0);
    EXPECT_GT(entries, 0) << "some entries were read";
}

TEST(ScpiLineReaderTest, CutsLinesAtCrOrLfAndDropsOverlongOnes) {
    ScpiLineReader lines;
    char buffer[ScpiServer::kLineBufferSize];
    auto next = [&](int max = ScpiServer::kLineBufferSize - 1) {
        const int n = lines.next(buffer, max);
        return n == ScpiLineReader::kNoLine    ? std::string("<more>")
               : n == ScpiLineReader::kTooLong ? std::string("<dropped>")
                                               : std::string(buffer, n);
    };
    lines.feed("*IDN?\r\n\r\n\n\r:MEAS:FLUX?\r*OPC?\n:SYST:ERR");
    EXPECT_EQ(next(), "*IDN?");
    EXPECT_EQ(next(), ":MEAS:FLUX?");
    EXPECT_EQ(next(), "*OPC?");
    EXPECT_EQ(next(), "<more>");
    lines.feed("?\n");
    EXPECT_EQ(next(), ":SYST:ERR?");

    lines.feed(std::string(254, 'a') + "\n");
    EXPECT_EQ(next(), std::string(254, 'a'));
    lines.feed(std::string(255, 'b') + "\n");
    EXPECT_EQ(next(), "<dropped>");
    EXPECT_EQ(next(), "<more>") << "the line end after a dropped part ends nothing";
    // A longer line is dropped whole, to its end, however it comes.
    lines.feed(std::string(255, 'c') + std::string(45, 'd') + "\r\n*ESE?\n");
    EXPECT_EQ(next(), "<dropped>");
    EXPECT_EQ(next(), "*ESE?");
    lines.feed(std::string(300, 'e'));
    EXPECT_EQ(next(), "<dropped>");
    lines.feed(std::string(600, 'f'));
    EXPECT_EQ(next(), "<more>") << "said once";
    lines.feed(":SYST:ERR?\n:MEAS:FLUX?\n");
    EXPECT_EQ(next(), ":MEAS:FLUX?");

    // A zero byte is the line's, as any other byte: it ends nothing.
    using namespace std::string_literals;
    lines.feed(":CALC1:LIM:LOW -2\0;:CALC1:LIM:UPP 9\r\n\0\n*ESE 1\0\0"s);
    EXPECT_EQ(next(), ":CALC1:LIM:LOW -2\0;:CALC1:LIM:UPP 9"s);
    EXPECT_EQ(next(), "\0"s);
    EXPECT_EQ(next(), "<more>");
    lines.feed("\n");
    EXPECT_EQ(next(), "*ESE 1\0\0"s);
    lines.feed(std::string(255, '\0') + "\n");
    EXPECT_EQ(next(), "<dropped>") << "a long line of zero bytes is a long line";
}

// The reader thread through the line reader: the longest line is taken
// whole; a longer one (a 300-character line, a ';'-chained line whose tail
// would make a command) runs none of its commands, and error -100 says why
// for each; the next line is read as usual.
TEST_F(ServerTest, ReaderLoopTakesLinesOfAtMost254CharactersAndDropsLongerOnesWhole) {
    server->start();
    const std::string longest = "*ESE" + std::string(249, ' ') + "7";
    const std::string tooLong = "*ESE" + std::string(250, ' ') + "9";
    const std::string split = std::string(255, 'x') + "*ESE" + std::string(40, ' ') + "5";
    const std::string chained = "*ESE 3;" + std::string(250, ' ') + ";*ESE 4";
    ASSERT_EQ(longest.size(), 254u);
    ASSERT_EQ(split.size(), 300u);
    server->feed(longest + "\r\n*ESE?\r\n" + tooLong + "\n*ESE?\n" + split + "\n*ESE?\n" + chained + "\n*ESE?\n");
    ASSERT_TRUE(server->waitForReplies(4));
    EXPECT_EQ(server->takeReplies(), (Replies{"7", "7", "7", "7"}));
    const std::string dropped = "-100,\"Command error; line of more than 254 characters dropped\"";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reply(":SYST:ERR:NEXT?"), dropped) << i;
    EXPECT_EQ(reply(":SYST:ERR:NEXT?"), "0,\"No error\"") << "dropped text is never a command";
}

// A zero byte anywhere in a line, through the reader loop: none of the
// line's commands runs, not even those before it, and one error -100 names
// the line, its bytes escaped, as the console line does; the next line is
// read as usual.
TEST_F(ServerTest, ReaderLoopRefusesALineHoldingAZeroByteWhole) {
    using namespace std::string_literals;
    const struct {
        std::string line;
        const char* shown;
    } rows[] = {
        {"*ESE 2\0;*ESE 3"s, "*ESE 2\\x00;*ESE 3"},
        {"*ESE 2;*ESE 3\0"s, "*ESE 2;*ESE 3\\x00"},
        {"\0*ESE 3"s, "\\x00*ESE 3"},
        {"*ESE 2;\0;*ESE 3"s, "*ESE 2;\\x00;*ESE 3"},
        {"\0"s, "\\x00"},
        {"*ese 2\0\x1b"s, "*ese 2\\x00\\x1b"},
    };
    server->start();
    testing::internal::CaptureStdout();
    std::string bytes = "*ESE 7\n";
    for (const auto& row : rows) bytes += row.line + "\n*ESE?\n";
    server->feed(bytes);
    ASSERT_TRUE(server->waitForReplies(std::size(rows)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server->takeReplies(), Replies(std::size(rows), "7"));
    std::string console;
    for (const auto& row : rows) {
        console += "SCPI line holding a zero byte dropped: " + std::string(row.shown) + "\n";
        EXPECT_EQ(nextError(), "-100,\"Command error; line holding a zero byte dropped: " + std::string(row.shown) + "\"")
            << row.shown;
    }
    EXPECT_EQ(out, console);
    EXPECT_EQ(nextError(), "0,\"No error\"") << "one error a line, and no command made of it";
    EXPECT_EQ(reply("*ESR?"), "160") << "command error (32) and power on (128)";
}

TEST_F(ServerTest, SharedRoutines) {
    EXPECT_EQ(ScpiServer::probeOffsetIndex(4, 3), 44);
    EXPECT_EQ(ScpiServer::probeOffsetIndex(0, 0), 45);
    EXPECT_EQ(ScpiServer::probeOffsetIndex(3, 3), 60);
    EXPECT_EQ(ScpiServer::probeOffsetIndex(5, 0), 93);
    EXPECT_EQ(ScpiServer::probeOffsetIndex(0, 4), 93);
    EXPECT_EQ(ScpiServer::probeOffsetIndex(-1, 0), 93);
    EXPECT_EQ(ScpiServer::probeRmsOffsetIndex(4, 0), 61);
    EXPECT_EQ(ScpiServer::probeRmsOffsetIndex(3, 3), 80);
    EXPECT_EQ(ScpiServer::shortFormLength("MEASure#"), 4);
    EXPECT_EQ(ScpiServer::shortFormLength("measure"), 0);

    server->sendFixed(1.5f);
    server->sendFixed(-2.25f, 1);
    EXPECT_EQ(server->takeReplies(), (Replies{"1.500000", "-2.2"}));

    meter.frames(1);
    server->setChannelParameter(1, 5, "GAIN");   // no value: refused, nothing sent
    server->setChannelParameter(1, 6, "GAIN 2.5 X");
    EXPECT_EQ(meter.frames(1), (Replies{"167#010640200000"}));
    EXPECT_EQ(server->takeReplies(), Replies{"missing argument"});

    meter.setThreeChannel(false);
    EXPECT_TRUE(server->isValidChannel(1));
    EXPECT_FALSE(server->isValidChannel(2));
    EXPECT_EQ(server->getChannelModel(1), meter.getChannel(2)) << "the single card sits in slot 2";
    EXPECT_EQ(server->getChannelModel(2), meter.getChannel(1));
    meter.setThreeChannel(true);
    EXPECT_TRUE(server->isValidChannel(3));
    EXPECT_FALSE(server->isValidChannel(0));
    EXPECT_FALSE(server->isValidChannel(4));
    EXPECT_EQ(server->getChannelModel(1), meter.getChannel(1));
}

}  // namespace
