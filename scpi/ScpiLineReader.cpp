/*
 * Bytes fed in collect in pending, and next scans them from position. It builds line until a CR or
 * LF ends it. The dropping flag skips the rest of a line that grew too long, and reset clears all
 * of it.
 */
#include "scpi/ScpiLineReader.h"

#include <cstring>

void ScpiLineReader::feed(const char* bytes, std::size_t count) {
    // The buffer is emptied only once every fed byte has been scanned, so unread bytes are kept
    // and the buffer does not grow without bound.
    if (position == pending.size()) {
        pending.clear();
        position = 0;
    }
    pending.append(bytes, count);
}

int ScpiLineReader::next(char* buffer, int max) {
    while (position < pending.size()) {
        const char c = pending[position++];
        if (dropping) {
            if (c == '\r' || c == '\n') dropping = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (line.empty()) continue;
            const int length = static_cast<int>(line.size());
            std::memcpy(buffer, line.data(), line.size());
            buffer[length] = '\0';
            line.clear();
            return length;
        }
        line.push_back(c);
        // With max 4, a fourth character without a line end drops the line, so at most three
        // characters plus the NUL reach buffer.
        if (static_cast<int>(line.size()) >= max) {
            line.clear();
            dropping = true;
            buffer[0] = '\0';
            return kTooLong;
        }
    }
    return kNoLine;
}

void ScpiLineReader::reset() {
    pending.clear();
    position = 0;
    line.clear();
    dropping = false;
}
