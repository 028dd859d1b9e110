#include "scpi/ScpiArguments.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace scpiarg {

namespace {

// The replies by fault, in the order of Fault.
const char* const kFaultReplies[] = {"", kMissingArgument, kSyntaxError, kOutOfRange};

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// A number at the start of a text, by the one grammar of every number read:
// blanks, an optional sign, decimal digits with an optional point (a digit
// at least, on either side), an optional exponent (E, an optional sign and
// digits; an E without digits is not part of the number).
struct Scanned {
    std::size_t begin = 0, end = 0;   // the number's text; begin == end: none
    bool negative = false;
    std::string digits;               // its digits, the point left out
    std::size_t whole = 0;            // how many of them come before the point
    long long exponent = 0;           // held to +-kExponentLimit
};

// Beyond this an exponent says the same (a number of no digits but zeros
// is 0 whatever its exponent, any other is beyond every type or below 1).
constexpr long long kExponentLimit = 1000000;

bool digit(char c) { return c >= '0' && c <= '9'; }

Scanned scan(const std::string& text) {
    Scanned n;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t begin = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    for (; i < text.size() && digit(text[i]); ++i) n.digits += text[i];
    n.whole = n.digits.size();
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && digit(text[i]); ++i) n.digits += text[i];
    if (n.digits.empty()) return n;   // "-", ".", "E5", "INF": no number
    n.begin = begin;
    n.end = i;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
        if (j < text.size() && digit(text[j])) {
            for (; j < text.size() && digit(text[j]); ++j)
                n.exponent = std::min(n.exponent * 10 + (text[j] - '0'), kExponentLimit);
            if (negativeExponent) n.exponent = -n.exponent;
            n.end = j;
        }
    }
    return n;
}

// The whole part of a scanned number, exactly: its digits before the point
// once the exponent has moved the point.
Number<long long> wholePart(const Scanned& n) {
    const long long point = static_cast<long long>(n.whole) + n.exponent;
    if (point <= 0) return {0, Fault::none};
    const std::size_t taken = std::min(static_cast<std::size_t>(point), n.digits.size());
    const std::size_t first = n.digits.find_first_not_of('0');
    if (first == std::string::npos || first >= taken) return {0, Fault::none};
    // Digits of the value: the significant ones taken, then zeros to the point.
    const long long count = point - static_cast<long long>(first);
    constexpr long long kMaxDigits = 19;   // 9223372036854775807
    if (count > kMaxDigits) return {0, Fault::outOfRange};
    unsigned long long magnitude = 0;
    for (std::size_t i = first; i < static_cast<std::size_t>(point); ++i)
        magnitude = magnitude * 10 + static_cast<unsigned>(i < taken ? n.digits[i] - '0' : 0);
    const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + (n.negative ? 1u : 0u);
    if (magnitude > limit) return {0, Fault::outOfRange};
    if (!n.negative) return {static_cast<long long>(magnitude), Fault::none};
    return {magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude), Fault::none};
}

// Why a text with no number in the grammar gives none: NaN and the
// infinities (as strtod spells them) are numbers out of range, anything
// else is not a number.
Fault noNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && !std::isfinite(value) ? Fault::outOfRange : Fault::notANumber;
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
    const Scanned n = scan(text);
    if (n.begin == n.end) return {0, noNumber(text)};
    return wholePart(n);
}

Number<float> readFloat(const std::string& text) {
    if (blank(text)) return {0.0f, Fault::missing};
    const Scanned n = scan(text);
    if (n.begin == n.end) return {0.0f, noNumber(text)};
    // The number's text alone: strtof would read "0x10" as hexadecimal.
    const float value = std::strtof(text.substr(n.begin, n.end - n.begin).c_str(), nullptr);
    if (!std::isfinite(value)) return {0.0f, Fault::outOfRange};   // beyond a float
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
