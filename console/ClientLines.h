// Console lines that a client's input causes (a request that does not parse,
// an unknown SCPI command, the SCPI command log, a connection accepted or
// closed ...).  Whatever clients send, however many connect, the operator's
// terminal gets a bounded stream of such lines and nothing it could not show:
//
//   console::Limiter lines("JSON client on fd 7");      // one per source
//   lines.write(console::Stream::out, "parse failed: ...\n");
//   const std::string text = "Received: " + console::escaped(command);   // a log line: its size first
//   if (lines.admit(Logger::lineSize("Scpi", text))) Logger::instance()->log(2, "Scpi", text);
//
// Two limits, each text passing both:
//  - a source (one connection, one accept loop, one serial port) passes at
//    most linesPerSecond texts in each second;
//  - all sources together pass at most a Budget's bytes a second (the
//    program's: clientBudget(), 1,500 bytes), so that clients that connect
//    again and again, each a new source, still add little to the console.
//    The budget is a store of bytes that fills at that rate up to one
//    second's worth; a text passes while some is left and takes its length
//    from it (which may leave it below zero, to be made up before the next).
//    A source's first text in its second may take the last of it; its
//    further texts in that second pass only while more than half is left,
//    so one busy client leaves room for the others' first lines.
// Texts beyond either limit are left out and counted.  A source writes its
// count, "(N lines from SOURCE left out)", before its next text that passes,
// or at its end (flush()); the budget writes the count of what it left out
// (the texts, and the counts of sources it could not write), "(N lines from
// clients left out)", before the next text that passes it.  So every line
// left out is counted once.  The program's own lines (Logger, console::say)
// never pass through either and are never left out.
//
// Code deep down that a client's input reaches (the SCPI command tree) writes
// with clientPrint(): through the limiter of the client whose input this
// thread handles now (a ClientScope), or straight when there is none.
//
// escaped() shows a client's bytes as printable ASCII: a byte outside 0x20-
// 0x7E becomes \xHH and a backslash \\, so that no escape sequence, bell or
// line break a client sends reaches the terminal as it is.
#pragma once

#include "console/Console.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace console {

std::string escaped(const std::string& bytes);

// The bytes a second that all client sources share.
class Budget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBytesPerSecond = 1500;

    explicit Budget(std::size_t bytesPerSecond = kBytesPerSecond);
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Whether a text of bytes that stands for lines client lines may be
    // written now (first: the source's first text in its second).  When it
    // may, count is the budget's count line to write before it ("" when
    // nothing was left out); when not, its lines are counted as left out.
    bool admit(std::size_t bytes, bool first, std::uint64_t lines, Clock::time_point now, std::string& count);
    // Lines whose count the budget took on since the start: the texts it
    // left out and the lines of the source counts it could not write.
    std::uint64_t leftOut() const;
    // Full again with nothing pending, as at the program's start: each test
    // of a test program starts so.
    void reset();

private:
    const double perSecond;
    mutable std::mutex mutex;
    bool started = false;
    Clock::time_point filled;   // when room was last brought up to date
    double room;                // bytes; below zero after a text longer than what was left
    std::uint64_t pending = 0;  // left out since the last count written
    std::uint64_t total = 0;
};

// The program's budget, shared by every client source.
Budget& clientBudget();

class Limiter {
public:
    using Clock = std::chrono::steady_clock;
    // Where the texts and the counts go (the program's console by default).
    using Sink = std::function<void(Stream, std::string)>;
    static constexpr unsigned kLinesPerSecond = 10;

    // budget: the one this source shares with the others (null: none).
    explicit Limiter(std::string source, unsigned linesPerSecond = kLinesPerSecond, Sink sink = nullptr,
                     Budget* budget = &clientBudget());
    // Writes the count still pending.
    ~Limiter();
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    // Whether one more text of the source, of bytes, may be written now
    // (the counts of what was left out before are then written first);
    // false counts it as left out.
    bool admit(std::size_t bytes, Clock::time_point now = Clock::now());
    // admit(), then the text to the sink.
    void write(Stream stream, std::string text, Clock::time_point now = Clock::now());
    // Writes the count of texts left out and not yet written, if any (or
    // hands it to the budget's count when the budget has no room).
    void flush(Clock::time_point now = Clock::now());
    // Texts this source left out since the start (the budget counts its own).
    std::uint64_t leftOut() const;

private:
    // The counts and the text through the budget; the lock held.
    bool pass(std::size_t bytes, bool first, bool text, Clock::time_point now);

    const std::string source;
    const unsigned perSecond;
    const Sink sink;
    Budget* const budget;
    mutable std::mutex mutex;
    bool started = false;
    Clock::time_point windowStart;
    unsigned inWindow = 0;
    std::uint64_t pending = 0;   // left out since the last count written
    std::uint64_t total = 0;
};

// Makes limiter the one of clientPrint() on this thread while it lives.
class ClientScope {
public:
    explicit ClientScope(Limiter& limiter);
    ~ClientScope();
    ClientScope(const ClientScope&) = delete;
    ClientScope& operator=(const ClientScope&) = delete;

private:
    Limiter* const outer;
};

// printf's format, on standard output, through this thread's client limiter.
void clientPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace console
