// How SCPI handlers read their arguments.  The command text a handler gets is
// upper-cased; it is read as white-space-separated words, the first being the
// header, the second the argument; further words are ignored.
//
//   argumentWord("RANG 2 X")     "2"      ("" when there is no second word)
//
// The one reader of numbers: a number, or why the text holds none.  Every
// number, integer and float alike, is read by one grammar: leading blanks,
// an optional sign, decimal digits with an optional point, an optional
// exponent (E, an optional sign, digits).  Its value is that of all of it;
// what follows is ignored ("12X" is 12); an integer is the whole part of
// that value ("1.5" is 1, "1E1" 10, "3E-1" 0).  There is none in an empty
// text (missing), in a text that does not begin with one (notANumber:
// "ABC", "-", "+", ".", "E5"), nor where it is NaN, an infinity or beyond
// its type (outOfRange: "NAN", "-INF", "1E400", and for integers also
// "1E300" and "99999999999999999999"):
//
//   readInteger("12ABC")    12
//   readInteger("3.6E1")    36                  (the whole part, read exactly)
//   readInteger("0x10")     0                   (no hexadecimal: "0", then "x10")
//   readInteger("1E300")    outOfRange
//   readFloat("2.56V")      2.56f
//   readFloat("0x1p3")      0
//   readFloat("1E-50")      0                   (too small is 0, not a fault)
//   readFloat("1E39")       outOfRange          (beyond a float)
//   readOnOff("ON")         true                ("OFF" false, else a number,
//   readOnOff("2")          true                 true when it is not 0)
//
// Integers are read in a wide type, so an argument of 4294967298 is that
// number, never 2: every range check happens before a value is narrowed.
// A float read is always finite.
#pragma once

#include <string>

namespace scpiarg {

std::string argumentWord(const std::string& command);

// Why a text gives no number.
enum class Fault { none, missing, notANumber, outOfRange };

template <typename T>
struct Number {
    T value{};
    Fault fault = Fault::none;
    bool ok() const { return fault == Fault::none; }
};

Number<long long> readInteger(const std::string& text);
Number<float> readFloat(const std::string& text);
Number<bool> readOnOff(const std::string& text);

// The texts of the argument errors, one copy for the whole server.
constexpr const char* kMissingArgument = "missing argument";
constexpr const char* kSyntaxError = "syntax error in argument";
constexpr const char* kOutOfRange = "argument out of range";

// The reply that refuses an argument for its fault ("" for none):
//   missing     kMissingArgument (or the family's own text, missingReply)
//   notANumber  kSyntaxError
//   outOfRange  kOutOfRange
const char* faultReply(Fault fault, const char* missingReply = nullptr);

inline bool inRange(long long value, long long low, long long high) { return value >= low && value <= high; }
inline bool inRange(float value, float low, float high) { return value >= low && value <= high; }

// The comma-separated fields of an argument, maxFields at most: "12,30"
// gives two, "12,,5" three (the middle one empty), "12,30," three (the last
// one empty), "" none.
int splitFields(const std::string& argument, std::string fields[], int maxFields);

}  // namespace scpiarg
