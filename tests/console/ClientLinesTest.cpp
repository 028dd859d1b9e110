// The limits on clients' console lines, each source's and the budget they
// share, and the escaping of a client's bytes, with the clock given by the
// test.
#include "console/ClientLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using console::Budget;
using console::Limiter;
using console::Stream;

namespace {

struct Written {
    Stream stream;
    std::string text;
    bool operator==(const Written& o) const { return stream == o.stream && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Written& w) {
    return out << (w.stream == Stream::out ? "out:" : "err:") << w.text;
}

class ClientLines : public ::testing::Test {
protected:
    std::vector<Written> written;
    Limiter::Sink sink = [this](Stream s, std::string text) { written.push_back({s, std::move(text)}); };
    const Limiter::Clock::time_point t0 = Limiter::Clock::now();
};

TEST_F(ClientLines, ASourcePassesAFewTextsASecondAndCountsTheRest) {
    Limiter lines("JSON client on fd 9", 3, sink, nullptr);
    // Alternating texts, which the console would not fold: 1000 in 100 ms.
    for (int i = 0; i < 1000; ++i) lines.write(Stream::out, i % 2 ? "x\n" : "1\n", t0 + i * 100us);
    EXPECT_EQ(written, (std::vector<Written>{{Stream::out, "1\n"}, {Stream::out, "x\n"}, {Stream::out, "1\n"}}));
    EXPECT_EQ(lines.leftOut(), 997u);

    // The next second: the count first, then the text.
    written.clear();
    lines.write(Stream::err, "Error accepting client connection\n", t0 + 1s);
    EXPECT_EQ(written, (std::vector<Written>{{Stream::out, "(997 lines from JSON client on fd 9 left out)\n"},
                                             {Stream::err, "Error accepting client connection\n"}}));

    // A second begins with the first text after the last one ended: texts
    // spread out pass whole.
    written.clear();
    for (int i = 0; i < 10; ++i) lines.write(Stream::out, "slow\n", t0 + 3s + i * 400ms);
    EXPECT_EQ(written.size(), 10u);
    EXPECT_EQ(lines.leftOut(), 997u);
}

TEST_F(ClientLines, TheCountStillPendingIsWrittenAtTheSourcesEnd) {
    {
        Limiter lines("SCPI client on fd 4", 2, sink, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(lines.admit(10, t0 + i * 1ms), i < 2) << i;
        lines.flush();
        EXPECT_EQ(written, (std::vector<Written>{{Stream::out, "(1 line from SCPI client on fd 4 left out)\n"}}));
        lines.flush();   // nothing more to count
        EXPECT_EQ(written.size(), 1u);
        for (int i = 0; i < 5; ++i) lines.admit(10, t0 + 1ms);
    }
    EXPECT_EQ(written.back(), (Written{Stream::out, "(5 lines from SCPI client on fd 4 left out)\n"}))
        << "the destructor writes what is left";
}

// Lines written deep down while a client's input is handled count for that
// client, on that thread only.
TEST_F(ClientLines, ClientPrintGoesThroughTheLimiterOfTheScope) {
    Limiter lines("SCPI client on fd 5", 2, sink, nullptr);
    Limiter other("SCPI client on fd 6", 2, sink, nullptr);
    {
        console::ClientScope scope(lines);
        for (int i = 0; i < 4; ++i) console::clientPrint("%s: colon not present\n", "ROOT");
        {
            console::ClientScope inner(other);
            console::clientPrint("inner %d\n", 1);
        }
        console::clientPrint("again\n");
    }
    EXPECT_EQ(written, (std::vector<Written>{{Stream::out, "ROOT: colon not present\n"},
                                             {Stream::out, "ROOT: colon not present\n"},
                                             {Stream::out, "inner 1\n"}}));
    EXPECT_EQ(lines.leftOut(), 3u);
    EXPECT_EQ(other.leftOut(), 0u);
}

// The budget that all sources share.  Each client here is a source of its
// own that writes one line, as clients that connect, send a bad line and go.
class ClientBudget : public ClientLines {
protected:
    static constexpr std::size_t kRate = 1000;   // bytes a second
    Budget budget{kRate};

    std::size_t bytes() const {
        std::size_t n = 0;
        for (const Written& w : written) n += w.text.size();
        return n;
    }
    // Lines shown, and lines counted by the count lines.
    std::pair<std::size_t, std::size_t> shownAndCounted() const {
        std::size_t shown = 0, counted = 0;
        for (const Written& w : written) {
            if (w.text[0] == '(')
                counted += std::stoul(w.text.substr(1));
            else
                ++shown;
        }
        return {shown, counted};
    }
};

TEST_F(ClientBudget, ClientsThatComeAndGoPassTheBudgetsBytesASecondTogether) {
    const std::string line = std::string(49, 'x') + "\n";
    constexpr int kClients = 500;   // 100 a second for 5 s
    for (int i = 0; i < kClients; ++i) {
        Limiter client("JSON client on fd " + std::to_string(7 + i), Limiter::kLinesPerSecond, sink, &budget);
        client.write(Stream::out, line, t0 + i * 10ms);
        client.flush(t0 + i * 10ms);
    }
    // A second's worth at the start, then the rate, and the text (with the
    // count before it) that went below zero.
    EXPECT_LE(bytes(), kRate + kRate * 5 + line.size() + 40);
    EXPECT_GE(bytes(), kRate * 5);
    EXPECT_LT(shownAndCounted().first, static_cast<std::size_t>(kClients) / 4);

    // Later, the next line that passes comes after the count of the others:
    // every line is shown or counted once.
    Limiter late("SCPI client on fd 5", Limiter::kLinesPerSecond, sink, &budget);
    late.write(Stream::out, "unrecognized SCPI cmd: X\n", t0 + 7s);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.back().text, "unrecognized SCPI cmd: X\n");
    EXPECT_NE(written[written.size() - 2].text.find(" lines from clients left out)\n"), std::string::npos);
    const auto [shown, counted] = shownAndCounted();
    EXPECT_EQ(shown + counted, kClients + 1u);
}

// The budget fills up to one second's worth and no more: after a quiet
// spell a storm passes what a second holds, and then the rate.
TEST_F(ClientBudget, AfterAQuietSpellAStormPassesNoMoreThanOneSecondsWorth) {
    const std::string line = std::string(49, 'x') + "\n";
    Limiter early("SCPI client on fd 4", Limiter::kLinesPerSecond, sink, &budget);
    early.write(Stream::out, line, t0);
    written.clear();

    // 10 s later, 5,000 bytes in 100 ms: 100 clients of one line each.
    const auto storm = t0 + 10s;
    for (int i = 0; i < 100; ++i) {
        Limiter client("JSON client on fd " + std::to_string(7 + i), Limiter::kLinesPerSecond, sink, &budget);
        client.write(Stream::out, line, storm + i * 1ms);
    }
    // A second's worth, what 100 ms bring, and the text (with the count
    // before it) that went below zero.
    EXPECT_GE(bytes(), kRate);
    EXPECT_LE(bytes(), kRate + kRate / 10 + line.size() + 40);
}

// Every source made without a budget of its own draws from the program's.
TEST(ClientLinesBudget, SourcesMadeWithTheDefaultsShareTheProgramsBudget) {
    const Limiter::Clock::time_point t0 = Limiter::Clock::now();
    const std::uint64_t before = console::clientBudget().leftOut();
    Limiter busy("SCPI client on fd 4");
    Limiter other("JSON client on fd 5");
    EXPECT_TRUE(busy.admit(Budget::kBytesPerSecond, t0)) << "the first text may take the whole budget";
    EXPECT_FALSE(other.admit(20, t0)) << "the other source finds it spent";
    EXPECT_EQ(other.leftOut(), 0u) << "its own limit let it pass";
    EXPECT_EQ(console::clientBudget().leftOut(), before + 1);
}

// A source's first line in a second may take the budget's last bytes; its
// others only while half of it is left: a busy source leaves room for the
// first lines of the others.
TEST_F(ClientBudget, ABusySourceLeavesRoomForTheFirstLinesOfOthers) {
    const std::string longLine = std::string(199, 'L') + "\n";
    Limiter busy("SCPI client on fd 4", Limiter::kLinesPerSecond, sink, &budget);
    for (int i = 0; i < 10; ++i) busy.write(Stream::out, longLine, t0 + i * 1ms);
    EXPECT_EQ(written.size(), 3u) << "1000 bytes: 800 left, 600, 400 (no more than half)";
    for (int i = 0; i < 2; ++i) {
        Limiter other("JSON client on fd " + std::to_string(9 + i), Limiter::kLinesPerSecond, sink, &budget);
        other.write(Stream::out, "parse failed\n", t0 + 20ms);
    }
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(std::vector<Written>(written.begin() + 3, written.end()),
              (std::vector<Written>{{Stream::out, "(7 lines from clients left out)\n"},
                                    {Stream::out, "parse failed\n"},
                                    {Stream::out, "parse failed\n"}}));
}

// A source's count that the budget has no room for is carried in the
// budget's own count.
TEST_F(ClientBudget, ASourcesCountWithoutRoomGoesIntoTheBudgetsCount) {
    Budget small(100);
    Limiter chatty("JSON client on fd 9", 2, sink, &small);
    for (int i = 0; i < 5; ++i) chatty.write(Stream::out, "bad\n", t0);   // 2 pass, 3 left out here
    Limiter big("SCPI client on fd 4", 2, sink, &small);
    big.write(Stream::out, std::string(199, 'B') + "\n", t0);             // takes the rest, and more
    chatty.flush(t0 + 10ms);
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(chatty.leftOut(), 3u);
    EXPECT_EQ(small.leftOut(), 3u);

    // 200 bytes below zero, a second to make up, then room: the count first.
    written.clear();
    Limiter next("SCPI client on fd 5", 2, sink, &small);
    next.write(Stream::out, "after\n", t0 + 1s);
    EXPECT_TRUE(written.empty());
    next.write(Stream::out, "after\n", t0 + 4s);
    EXPECT_EQ(written, (std::vector<Written>{{Stream::out, "(4 lines from clients left out)\n"},
                                             {Stream::out, "after\n"}}));
}

TEST(ClientBytes, AreEscapedOutsidePrintableAscii) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"*IDN?", "*IDN?"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},              // a terminal's title sequence
        {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},                     // no line break of the client's
        {std::string("z\0y", 3), "z\\x00y"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
        {"C:\\x41", "C:\\\\x41"},                                 // a backslash stays unambiguous
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(console::escaped(c.bytes), c.shown) << c.shown;
}

}  // namespace
