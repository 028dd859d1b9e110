/*
 * Runs the SCPI server with no device: command() handles a line on the caller's thread, while
 * feed() hands bytes to the reader thread, which read() serves from the line reader. Replies are
 * kept in one vector under lock, and changed wakes waiters on new input, replies and shutdown.
 */
#include "scpi/ScpiServerMemory.h"

ScpiServerMemory::ScpiServerMemory(const Services& services) : ScpiServer(services) {}

ScpiServerMemory::~ScpiServerMemory() {
    stopStreaming();
    {
        std::lock_guard<std::mutex> guard(lock);
        running = 0;
    }
    changed.notify_all();
    stopReader();
}

std::vector<std::string> ScpiServerMemory::command(const std::string& line) {
    processLine(line);
    return takeReplies();
}

void ScpiServerMemory::feed(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> guard(lock);
        input.feed(bytes);
    }
    changed.notify_all();
}

int ScpiServerMemory::read(char* buffer, int max) {
    std::unique_lock<std::mutex> guard(lock);
    while (running) {
        const int n = input.next(buffer, max);
        // A zero-length line is still returned but not counted.
        if (n > 0) ++lineCount;
        if (n != ScpiLineReader::kNoLine) {
            changed.notify_all();
            return n;
        }
        // The 100 ms limit rechecks running even when no notify comes.
        changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    return 0;
}

void ScpiServerMemory::transmit(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(lock);
        replies.push_back(text);
    }
    changed.notify_all();
}

bool ScpiServerMemory::waitForReplies(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, deadline, [&] { return replies.size() >= count; });
}

std::vector<std::string> ScpiServerMemory::takeReplies() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    // The swap leaves replies empty, so each reply is taken once.
    out.swap(replies);
    return out;
}

std::size_t ScpiServerMemory::linesRead() const {
    std::lock_guard<std::mutex> guard(lock);
    return lineCount;
}
