#include "scpi/ScpiArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace scpiarg {

namespace {

// The replies by fault, in the order of Fault.
const char* const kFaultReplies[] = {"", kMissingArgument, kSyntaxError, kOutOfRange};

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// Whether the text begins with a real number that is NaN, an infinity or
// beyond a double (which strtod gives as an infinity).
bool beginsNonFinite(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && !std::isfinite(value);
}

}  // namespace

std::string argumentWord(const std::string& command) {
    std::istringstream words(command);
    std::string header, argument;
    words >> header >> argument;
    return argument;
}

Number<long long> readInteger(const std::string& text) {
    if (blank(text)) return {0, Fault::missing};
    const char* begin = text.c_str();
    if (beginsNonFinite(begin)) return {0, Fault::outOfRange};
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return {0, Fault::notANumber};
    if (errno == ERANGE) return {0, Fault::outOfRange};
    return {value, Fault::none};
}

Number<float> readFloat(const std::string& text) {
    if (blank(text)) return {0.0f, Fault::missing};
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);   // beyond a float: an infinity
    if (end == begin) return {0.0f, Fault::notANumber};
    if (!std::isfinite(value)) return {0.0f, Fault::outOfRange};
    return {value, Fault::none};
}

Number<bool> readOnOff(const std::string& text) {
    if (text == "ON") return {true, Fault::none};
    if (text == "OFF") return {false, Fault::none};
    const Number<long long> number = readInteger(text);
    return {number.value != 0, number.fault};
}

const char* faultReply(Fault fault, const char* missingReply) {
    if (fault == Fault::missing && missingReply) return missingReply;
    return kFaultReplies[static_cast<int>(fault)];
}

int splitFields(const std::string& argument, std::string fields[], int maxFields) {
    std::istringstream in(argument);
    int count = 0;
    while (count < maxFields && std::getline(in, fields[count], ',')) ++count;
    // A comma at the end is followed by a field too, an empty one.
    if (count < maxFields && !argument.empty() && argument.back() == ',') fields[count++].clear();
    return count;
}

}  // namespace scpiarg
