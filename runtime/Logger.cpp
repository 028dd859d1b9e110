/*
 * Formats each message as one line, with the local time and then the source in fixed-width
 * columns, and writes it whole under outputLock, to the test stream when one is set, otherwise
 * through the console writer.
 */
#include "runtime/Logger.h"

#include "console/Console.h"
#include "platform/Platform.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace {

constexpr int kTimeWidth = 21;
constexpr int kSourceWidth = 20;

}  // namespace

Logger::Logger() = default;
Logger::~Logger() = default;

Logger* Logger::instance() {
    static Logger* const logger = new Logger;   // thread-safe first use; never freed
    return logger;
}

void Logger::setLevel(int newLevel) { level = newLevel; }
int Logger::getLevel() const { return level; }

void Logger::setOutput(std::ostream* stream) {
    std::lock_guard<std::mutex> lock(outputLock);
    output = stream;
}

std::string Logger::quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n') out += "\\n";
        else if (*p == '"' || *p == '\\') out += std::string("\\") + *p;
        else out += *p;
    }
    return out + "\"";
}

std::string Logger::formatLine(std::time_t when, const std::string& source,
                               const std::string& message) {
    // localtime_r need not read the time zone itself; tzset makes it follow a zone changed while
    // running.
    tzset();
    struct tm local = {};
    char stamp[20] = "";
    // If localtime_r fails, the stamp stays empty but is still padded to 21 blanks, so the column
    // width holds.
    if (localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::ostringstream line;
    line << std::left << std::setw(kTimeWidth) << stamp << std::setw(kSourceWidth) << source << message << '\n';
    return line.str();
}

std::size_t Logger::lineSize(const std::string& source, const std::string& message) {
    // Mirrors formatLine: setw pads but never cuts, so a longer source keeps its own length;
    // source "Meter" with a 10-character message gives 21+20+10+1 = 52.
    return kTimeWidth + std::max<std::size_t>(kSourceWidth, source.size()) + message.size() + 1;
}

void Logger::log(int msgLevel, const char* source, const char* message) {
    // The level is checked first, so a filtered message costs no formatting and takes no lock.
    if (msgLevel > level) return;
    const std::string line = formatLine(platform::now(), source ? source : "", message ? message : "");
    std::lock_guard<std::mutex> lock(outputLock);
    if (output)
        *output << line << std::flush;
    else
        console::write(console::Stream::out, line);
}

void Logger::log(int msgLevel, const std::string& source, const std::string& message) {
    log(msgLevel, source.c_str(), message.c_str());
}
