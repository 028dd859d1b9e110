// ScpiLineReader: cuts the bytes a byte-stream transport receives (TCP,
// RS-232, GPIB) into command lines, with the rules every transport shares:
//
//   - a CR or an LF ends a line; CR LF, LF CR and empty lines give nothing;
//   - a line is at most max - 1 characters: when max characters arrive
//     without a line end, the whole line is dropped, up to its end, and
//     said once (kTooLong); the line after it is read as usual;
//   - every other byte is the line's, a zero byte too: it ends nothing
//     (the length says where the line ends), and the line core refuses a
//     line holding one.
//
//   feed("*IDN?\r\n:MEAS")   next() -> "*IDN?"; next() -> need more
//   feed("?\n")              next() -> ":MEAS?"
//
// Not thread-safe: one reader per stream.
#pragma once

#include <cstddef>
#include <string>

class ScpiLineReader {
public:
    // Appends received bytes.
    void feed(const char* bytes, std::size_t count);
    void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }

    static constexpr int kNoLine = -1;    // the bytes received so far hold no complete line
    static constexpr int kTooLong = -2;   // a line longer than max - 1: dropped to its end

    // Takes the next line into buffer (NUL-terminated, at most max - 1
    // characters, zero bytes of its own kept, buffer holding at least max)
    // and returns its length;
    // kTooLong once for a line that reached max characters without a line
    // end (the rest of it is dropped as it comes); kNoLine when nothing more
    // can be taken yet.  max must be positive.
    int next(char* buffer, int max);

    // Drops everything received and any partial line.
    void reset();

    bool hasPendingBytes() const { return position < pending.size(); }

private:
    std::string pending;       // received, not yet looked at from position on
    std::size_t position = 0;
    std::string line;          // the line being assembled
    bool dropping = false;     // in a line too long, until its end
};
