// The reader of numbers, and every handler family's refusal of an argument
// that gives none: one row per command and bad argument, through the
// installed command table on a meter of test channels with probes.  A
// refused command answers why, and changes nothing: no setting in force, no
// settings record, no frame to a card or the backplane, nothing queued.
#include "ScpiTestSupport.h"

#include "channel/ChannelModel.h"
#include "channel/ClassifierController.h"
#include "channel/SettingRanges.h"
#include "platform/Platform.h"
#include "scpi/ScpiArguments.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

using scpiarg::Fault;
using scpitest::ServerTest;
using Lines = std::vector<std::string>;

const char* const kMissing = "missing argument";
const char* const kSyntax = "syntax error in argument";
const char* const kRange = "argument out of range";

// ---- The reader

TEST(ScpiArgumentReader, ReadsTheLeadingNumberOrSaysWhyThereIsNone) {
    const struct {
        const char* text;
        Fault integerFault;
        long long integer;
        Fault realFault;
        float real;
    } cases[] = {
        {"12", Fault::none, 12, Fault::none, 12.0f},
        {"12X", Fault::none, 12, Fault::none, 12.0f},
        {"5ABC", Fault::none, 5, Fault::none, 5.0f},
        {"1.5", Fault::none, 1, Fault::none, 1.5f},
        {"-7", Fault::none, -7, Fault::none, -7.0f},
        // A plus sign is part of the number (*SAV +5, *ESE +12).
        {"+5", Fault::none, 5, Fault::none, 5.0f},
        {"+12", Fault::none, 12, Fault::none, 12.0f},
        {" +.5", Fault::none, 0, Fault::none, 0.5f},
        {"+1.5E+1", Fault::none, 15, Fault::none, 15.0f},
        {" 7", Fault::none, 7, Fault::none, 7.0f},
        {"-1.5", Fault::none, -1, Fault::none, -1.5f},
        {"-0.5", Fault::none, 0, Fault::none, -0.5f},
        {".5", Fault::none, 0, Fault::none, 0.5f},
        {"\t-3.5E2", Fault::none, -350, Fault::none, -350.0f},
        // The exponent counts: the value is that of the whole number, an
        // integer its whole part.
        {"1E-50", Fault::none, 0, Fault::none, 0.0f},   // too small for a float: 0
        {"1E3", Fault::none, 1000, Fault::none, 1000.0f},
        {"1E1", Fault::none, 10, Fault::none, 10.0f},
        {"3.6E1", Fault::none, 36, Fault::none, 36.0f},
        {"3E-1", Fault::none, 0, Fault::none, 0.3f},
        {"1.5E+1X", Fault::none, 15, Fault::none, 15.0f},
        {"0.0012345E4", Fault::none, 12, Fault::none, 12.345f},
        {"1E", Fault::none, 1, Fault::none, 1.0f},   // an E without digits is what follows
        {"2E-X", Fault::none, 2, Fault::none, 2.0f},
        {"0E400", Fault::none, 0, Fault::none, 0.0f},
        {"1E-99999999999999999999", Fault::none, 0, Fault::none, 0.0f},
        // No hexadecimal: "0", then text.
        {"0x10", Fault::none, 0, Fault::none, 0.0f},
        {"0x1p3", Fault::none, 0, Fault::none, 0.0f},
        {"4294967297", Fault::none, 4294967297LL, Fault::none, 4294967296.0f},
        {"-9223372036854775808", Fault::none, LLONG_MIN, Fault::none, -9223372036854775808.0f},
        {"9223372036854775807", Fault::none, LLONG_MAX, Fault::none, 9223372036854775807.0f},
        {"9.223372036854775807E18", Fault::none, LLONG_MAX, Fault::none, 9223372036854775807.0f},
        {"-92233720368547758.08E2", Fault::none, LLONG_MIN, Fault::none, -9223372036854775808.0f},
        {"9223372036854775808", Fault::outOfRange, 0, Fault::none, 9223372036854775808.0f},
        {"-9223372036854775809", Fault::outOfRange, 0, Fault::none, -9223372036854775808.0f},
        {"1E19", Fault::outOfRange, 0, Fault::none, 1e19f},
        {"1E39", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},   // beyond a float too
        {"1E300", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"99999999999999999999", Fault::outOfRange, 0, Fault::none, 1e20f},
        {"1E99999999999999999999", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"1E400", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"NAN", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"INF", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"-INF", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"INFINITY", Fault::outOfRange, 0, Fault::outOfRange, 0.0f},
        {"ABC", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"-", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"+", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {".", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"E5", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"-.E5", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"X1", Fault::notANumber, 0, Fault::notANumber, 0.0f},
        {"", Fault::missing, 0, Fault::missing, 0.0f},
        {" ", Fault::missing, 0, Fault::missing, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const scpiarg::Number<long long> integer = scpiarg::readInteger(c.text);
        EXPECT_EQ(integer.fault, c.integerFault);
        EXPECT_EQ(integer.value, c.integer);
        const scpiarg::Number<float> real = scpiarg::readFloat(c.text);
        EXPECT_EQ(real.fault, c.realFault);
        EXPECT_FLOAT_EQ(real.value, c.real);
    }
}

TEST(ScpiArgumentReader, OnOffIsAKeywordOrANumber) {
    const struct {
        const char* text;
        Fault fault;
        bool on;
    } cases[] = {
        {"ON", Fault::none, true},      {"OFF", Fault::none, false},  {"1", Fault::none, true},
        {"0", Fault::none, false},      {"-3", Fault::none, true},    {"0.9", Fault::none, false},
        {"ONX", Fault::notANumber, false}, {"OF", Fault::notANumber, false},
        {"NAN", Fault::outOfRange, false}, {"", Fault::missing, false},
    };
    for (const auto& c : cases) {
        const scpiarg::Number<bool> read = scpiarg::readOnOff(c.text);
        EXPECT_EQ(read.fault, c.fault) << c.text;
        EXPECT_EQ(read.value, c.on) << c.text;
    }
}

TEST(ScpiArgumentReader, EachFaultHasOneReply) {
    EXPECT_STREQ(scpiarg::faultReply(Fault::none), "");
    EXPECT_STREQ(scpiarg::faultReply(Fault::missing), kMissing);
    EXPECT_STREQ(scpiarg::faultReply(Fault::notANumber), kSyntax);
    EXPECT_STREQ(scpiarg::faultReply(Fault::outOfRange), kRange);
    // A family's own text for a missing field replaces only that one.
    EXPECT_STREQ(scpiarg::faultReply(Fault::missing, kSyntax), kSyntax);
    EXPECT_STREQ(scpiarg::faultReply(Fault::outOfRange, kSyntax), kRange);
}

// ---- The handler families

// A meter whose settings are all away from what a 0 would set, with a probe
// on every channel so that every setter acts.
class RefusedArgumentsTest : public ServerTest {
protected:
    void SetUp() override {
        // What the cards own, as they would report it: DC, filter 3, range 1
        // under autorange.
        for (unsigned slot = 1; slot <= 3; ++slot) {
            Channel& ch = meter.channel(slot);
            ch.insertProbe("P", "S");
            ch.setAutorange(true);
            ch.onModeReply(0, 3, 610.0f);
            ch.onRangeReply(1);
            ch.setReading(5.0f);
            ch.onCalParameter(0, 2.5f);
        }
        meter.computeVectorSum();
        ASSERT_EQ(ask("*ESE 32;*SRE 16;:STAT:MEAS:ENAB 8;:STAT:OPER:ENAB 8;:STAT:QUES:ENAB 8;"
                      ":CALC1:LIM:UPP 20;:CALC1:LIM:LOW -10;:CALC1:LIM:STAT 1;"
                      ":CALC1:HOLD:MAX:STAT ON;:CALC1:HOLD:MIN:STAT ON;:CALC1:HOLD:PEAK:STAT ON;"
                      ":CALC1:HOLD:VALL:STAT ON;:CALC4:HOLD:MAX:STAT ON;:CALC4:HOLD:MIN:STAT ON;"
                      ":CALC1:REL:STAT ON;:CALC1:REL:OFFS 3;:CALC4:REL:STAT ON;:CALC4:REL:OFFS 3;"
                      ":DISP:RATE 3;:CAL:ZERO:ALL:MODE 2;:OUTP1:CORR:SCAL 5;:OUTP1:UNC:SCAL 5;"
                      ":OUTP:VSUM:MODE 1;:OUTP:VSUM:SCAL 2.5;:SYST:TIME 13,45,30"),
                  Lines{});
        services.errors->clear();
        ASSERT_EQ(services.status.getStandardEventRegister().getEnable(), 32);
        ASSERT_EQ(meter.channel(1).getClassifierController().getMode(), kClassifierOn);
        ASSERT_TRUE(meter.channel(1).isPeakHoldEnabled());
        ASSERT_EQ(meter.channel(1).getUdacScaling(), 50);
        ASSERT_NE(meter.getVectorSumRelativeState(), 0);
        ASSERT_EQ(meter.channel(1).getFreqRange(), 3);
        ASSERT_NE(meter.channel(1).getZeroMode(), settingrange::kZeroModes[0]);
        ASSERT_NE(platform::lastRequestedSystemTime(), 0);
    }

    using Channel = scpitest::Channel;

    // Everything a setter of these families puts in force at once.
    std::string inForce() {
        std::ostringstream s;
        ScpiRegisterManager& r = services.status;
        s << "registers " << r.getStandardEventRegister().getEnable() << ' ' << r.getSrqEnable() << ' '
          << r.getMeasurementRegister().getEnable() << ' ' << r.getOperationRegister().getEnable() << ' '
          << r.getQuestionableRegister().getEnable() << '\n';
        for (unsigned slot = 1; slot <= 3; ++slot) {
            Channel& c = meter.channel(slot);
            const ClassifierController& k = c.getClassifierController();
            s << "channel " << slot << ": " << c.getMode() << ' ' << c.getRange() << ' ' << c.isAutorange() << ' '
              << c.getFreqRange() << ' ' << c.getZeroMode() << ' ' << c.getCdacMode() << ' ' << c.getCdacScaling()
              << ' ' << c.getUdacMode() << ' ' << c.getUdacScaling() << ' ' << c.getMdacMode() << ' '
              << c.getSamplesPerAverage() << ' ' << c.getDiagMode() << ' ' << c.getRelativeState() << ' '
              << c.getRelativeOffset() << ' ' << c.isHoldActive() << c.isMinHoldEnabled() << c.isMaxHoldEnabled()
              << c.isPeakHoldEnabled() << c.isValleyHoldEnabled() << ' ' << k.getMode() << ' '
              << k.getUpperThreshold() << ' ' << k.getLowerThreshold() << " cal";
            for (int i = 0; i < 93; ++i) s << ' ' << c.getCalParameter(i);
            s << '\n';
        }
        s << "meter " << meter.getDisplayRate() << ' ' << meter.getVectorSumOutputMode() << ' '
          << meter.getVectorSumOutputScaling() << ' ' << meter.getAuxOutputMode() << ' '
          << meter.getVectorSumRelativeState() << ' ' << meter.getVectorSumRelativeOffset() << ' '
          << meter.isVectorSumHoldActive() << meter.isVectorSumMinHoldEnabled() << meter.isVectorSumMaxHoldEnabled()
          << " clock " << platform::lastRequestedSystemTime() << " cal";
        for (int i = 0; i < 14; ++i) s << ' ' << meter.getBackplaneCalParameter(i);
        return s.str();
    }

    // The settings records of the meter and the channels, as a save writes them.
    std::string records() {
        std::string text = meter.getSettingsFile().text();
        for (unsigned slot = 1; slot <= 3; ++slot) text += meter.channel(slot).getSettingsFile().text();
        return text;
    }

    // The frames the cards (slots 1-3) and the backplane (slot 0) were sent.
    Lines frames() {
        Lines sent;
        for (const std::string& f : meter.backplaneFrames()) sent.push_back("backplane " + f);
        for (unsigned slot = 1; slot <= 3; ++slot)
            for (const std::string& f : meter.frames(slot)) sent.push_back("card " + std::to_string(slot) + " " + f);
        return sent;
    }

    // The line answers reply alone and leaves everything as it was.
    void refused(const std::string& line, const std::string& reply) {
        SCOPED_TRACE(line);
        frames();
        const std::string before = inForce(), recordsBefore = records();
        EXPECT_EQ(ask(line), Lines{reply});
        EXPECT_EQ(inForce(), before);
        EXPECT_EQ(records(), recordsBefore);
        EXPECT_EQ(frames(), Lines{});
        EXPECT_EQ(services.errors->size(), 0u) << "the refusal is a reply, never queued";
    }
};

// (command, how it reads its argument)
enum class Reads { Integer, Real, OnOff };
struct Command {
    const char* header;
    Reads reads;
};

const Command kOneNumber[] = {
    // Status and common
    {"*ESE", Reads::Integer},
    {"*SRE", Reads::Integer},
    {":STAT:MEAS:ENAB", Reads::Integer},
    {":STAT:OPER:ENAB", Reads::Integer},
    {":STAT:QUES:ENAB", Reads::Integer},
    // Measurement settings
    {":CALC1:LIM:LOW", Reads::Real},
    {":CALC1:LIM:UPP", Reads::Real},
    {":CALC1:LIM:STAT", Reads::Integer},
    {":CALC1:HOLD:MAX:STAT", Reads::OnOff},
    {":CALC1:HOLD:MIN:STAT", Reads::OnOff},
    {":CALC1:HOLD:PEAK:STAT", Reads::OnOff},
    {":CALC1:HOLD:VALL:STAT", Reads::OnOff},
    {":CALC4:HOLD:MAX:STAT", Reads::OnOff},
    {":CALC1:REL:STAT", Reads::OnOff},
    {":CALC4:REL:STAT", Reads::OnOff},
    {":CALC1:REL:OFFS", Reads::Real},
    {":CALC4:REL:OFFS", Reads::Real},
    // Range, mode, filter, zero, outputs, display rate
    {":SENS1:FLUX:RANG", Reads::Integer},
    {":SENS1:FLUX:DC:RANG", Reads::Integer},
    {":SENS1:FLUX:AC:RANG", Reads::Integer},
    {":SENS1:FLUX:RANG:AUTO", Reads::Integer},
    {":SENS1:FLUX:DC:RANG:AUTO", Reads::Integer},
    {":SENS1:FLUX:AC:RANG:AUTO", Reads::Integer},
    {":SENS1:FLUX:AC:FILT", Reads::Integer},
    {":CAL1:ZERO:HSEN:MODE", Reads::Integer},
    {":CAL:ZERO:ALL:MODE", Reads::Integer},
    {":OUTP1:CORR:MODE", Reads::Integer},
    {":OUTP1:UNC:MODE", Reads::Integer},
    {":OUTP1:CORR:SCAL", Reads::Real},
    {":OUTP1:UNC:SCAL", Reads::Real},
    {":OUTP:VSUM:MODE", Reads::Integer},
    {":OUTP:VSUM:SCAL", Reads::Real},
    {":DISP:RATE", Reads::Integer},
    // Calibration constants of a card and of the backplane
    {":DIAG1:DAT:CAL:GAIN:PROB:RLOW", Reads::Real},
    {":DIAG2:DAT:CAL:MADC:OFFS", Reads::Real},
    {":DIAG3:DAT:CAL:CURR:DC", Reads::Real},
    {":DIAG4:DAT:CAL:SYNC", Reads::Integer},
    {":DIAG4:DAT:CAL:VDAC:ZERO:LOW", Reads::Integer},
    {":DIAG:BACK:DAT:CAL:TEMP", Reads::Real},
    // Factory: mode, sample average, streaming
    {":DIAG1:MODE", Reads::Integer},
    {":DIAG1:AVER", Reads::Integer},
    {":MEAS1:FLUX:STR?", Reads::Integer},
    // Multiplexers and DACs of a card and of the backplane
    {":DIAG1:MUX:MADC", Reads::Integer},
    {":DIAG1:MUX:FAMP", Reads::Integer},
    {":DIAG1:MUX:UDAC:INP", Reads::Integer},
    {":DIAG1:MDAC:RANG", Reads::Integer},
    {":DIAG1:MDAC:OUTP", Reads::Integer},
    {":DIAG1:MDAC:MODE", Reads::Integer},
    {":DIAG1:CDAC:OUTP", Reads::Integer},
    {":DIAG1:UDAC:MODE", Reads::Integer},
    {":DIAG1:DADC:MODE", Reads::Integer},
    {":DIAG:VDAC:RANG", Reads::Integer},
    {":DIAG:VDAC:MODE", Reads::Integer},
    {":DIAG:ADAC:OUTP", Reads::Integer},
    {":DIAG4:SDAC:MODE", Reads::Integer},
    {":DIAG4:SDAC:OUTP", Reads::Integer},
};

// Bad arguments and their replies; the last rows only where an integer is read.
const struct {
    const char* argument;
    const char* reply;
    bool integerOnly;
} kBadArguments[] = {
    {"ABC", kSyntax, false}, {"", kMissing, false},  {"-", kSyntax, false},
    {"NAN", kRange, false},  {"INF", kRange, false}, {"-INF", kRange, false},
    {"1E400", kRange, false}, {"99999999999999999999", kRange, true}, {"-99999999999999999999", kRange, true},
    {"1E300", kRange, true},   // the exponent counts: beyond an integer, as 1E400 is
};

TEST_F(RefusedArgumentsTest, EveryOneNumberCommandRefusesAnArgumentWithNoNumber) {
    for (const Command& command : kOneNumber) {
        for (const auto& bad : kBadArguments) {
            if (bad.integerOnly && command.reads != Reads::Integer) continue;
            refused(std::string(command.header) + " " + bad.argument, bad.reply);
        }
    }
    // Keywords: the ones a command has, and nothing else.
    const std::pair<const char*, const char*> keywords[] = {
        {":CALC1:LIM:STAT ON", kSyntax},   // a number only
        {":CALC1:HOLD:MAX:STAT ONX", kSyntax},
        {":CALC1:REL:STAT ONX", kSyntax},
        {":CALC1:REL:STAT OF", kSyntax},
    };
    for (const auto& k : keywords) refused(k.first, k.second);
}

TEST_F(RefusedArgumentsTest, EachFieldOfACommandOfSeveralIsANumber) {
    const std::pair<const char*, const char*> rows[] = {
        // Clock and date: a missing field is a syntax error.
        {":SYST:TIME A,B,C", kSyntax},
        {":SYST:TIME NAN,0,0", kRange},
        {":SYST:TIME 12,,0", kSyntax},
        {":SYST:TIME 12,30,ABC", kSyntax},
        {":SYST:DATE 2031,1E400,1", kRange},
        {":SYST:DATE 99999999999999999999,1,1", kRange},
        {":SYST:DATE ,1,1", kSyntax},
        // Correction tables: the first field missing is a missing argument,
        // a later one a syntax error.
        {":DIAG1:DAT:CAL:DCL ABC,1,2.5", kSyntax},
        {":DIAG1:DAT:CAL:DCL ,1,2.5", kMissing},
        {":DIAG1:DAT:CAL:DCL 4,,2.5", kSyntax},
        {":DIAG1:DAT:CAL:DCL 4,1,ABC", kSyntax},
        {":DIAG1:DAT:CAL:FCOR 0,ABC,1", kSyntax},
        {":DIAG1:DAT:CAL:FCOR 0,99999999999999999999,1", kRange},
        {":DIAG1:DAT:CAL:RMSL 1E400,0,1", kRange},
        {":DIAG1:DAT:CAL:RMSL 3,1,INF", kRange},
        {":DIAG1:DAT:CAL:DCL? ABC,0", kSyntax},
        {":DIAG1:DAT:CAL:FCOR? 4,ABC", kSyntax},
        {":DIAG1:DAT:CAL:RMSL? ,0", kMissing},
        // Probe offsets, as the tables.
        {":DIAG1:DAT:CAL:POFF ABC,0,1", kSyntax},
        {":DIAG1:DAT:CAL:POFF 0,0,ABC", kSyntax},
        {":DIAG1:DAT:CAL:POFF 0,0,1E400", kRange},
        {":DIAG1:DAT:CAL:ROFF 0,,1", kSyntax},
        {":DIAG1:DAT:CAL:ROFF ,0,1", kMissing},
        {":DIAG1:DAT:CAL:ROFF 0,0,NAN", kRange},
        {":DIAG1:DAT:CAL:POFF? 0,ABC", kSyntax},
        // Options: an empty field is a missing argument.
        {":DIAG1:OPT ABC", kSyntax},
        {":DIAG1:OPT 6,,1", kMissing},
        {":DIAG1:OPT 7,", kMissing},
        {":DIAG1:OPT 6,0,0,", kMissing},
        {":DIAG1:OPT 6,ABC", kSyntax},
        {":DIAG1:OPT 6,1,NAN", kRange},
        {":DIAG1:OPT 99999999999999999999", kRange},
        // Classifier lines: as options.
        {":DIAG1:CLAS ABC,1", kSyntax},
        {":DIAG1:CLAS 1,ABC", kSyntax},
        {":DIAG1:CLAS ,1", kMissing},
        {":DIAG1:CLAS 1,INF", kRange},
        // New correction tables: a missing length is a syntax error.
        {":DIAG3:DAT:CAL:NEW ABC,ABC,ABC", kSyntax},
        {":DIAG3:DAT:CAL:NEW 10,,20", kSyntax},
        {":DIAG3:DAT:CAL:NEW ,10,20", kSyntax},
        {":DIAG3:DAT:CAL:NEW 10,20,NAN", kRange},
        {":DIAG3:DAT:CAL:NEW 10,20,1E400", kRange},
    };
    for (const auto& row : rows) refused(row.first, row.second);
}

// What the reader keeps: a leading number is the number, and a well-formed
// number a setter does not take keeps the setter's own answer.
TEST_F(RefusedArgumentsTest, ALeadingNumberIsTakenAndOutOfRangeNumbersKeepTheirAnswer) {
    const struct {
        const char* line;
        Lines replies;
        Lines frames;
    } rows[] = {
        {"*ESE 12X;*ESE?", {"12"}, {}},
        {"*ESE +12;*ESE?", {"12"}, {}},   // a plus sign is the number's
        {"*ESE 70000;*ESE?", {"12"}, {}},
        {"*ESE 3.6E1;*ESE?", {"36"}, {}},   // the exponent counts
        {"*ESE 0x10;*ESE?", {"0"}, {}},     // no hexadecimal
        {":DISP:RATE 3E-1;:DISP:RATE?", {"0"}, {}},
        {":DIAG1:MUX:MADC 5E-1", {}, {"card 1 170#0000000000000000"}},
        {":STAT:OPER:ENAB 1.5;:STAT:OPER:ENAB?", {"1"}, {}},
        {":CALC1:LIM:UPP 1E30;:CALC1:LIM:UPP?", {"20.000"}, {}},   // beyond the range: dropped
        {":CALC1:LIM:UPP 12X;:CALC1:LIM:UPP?", {"12.000"}, {}},
        {":CALC1:LIM:UPP 0x1p3;:CALC1:LIM:UPP?", {"0.000"}, {}},
        {":CALC1:HOLD:PEAK:STAT 0;:CALC1:HOLD:PEAK:STAT?", {"OFF"}, {}},
        {":DISP:RATE 4", {kRange}, {}},
        {":SENS1:FLUX:AC:FILT 9", {kRange}, {}},
        {":SENS1:FLUX:RANG 7", {}, {}},
        {":DIAG1:MUX:MADC 5X", {}, {"card 1 170#0500000000000000"}},
        {":DIAG1:MUX:MADC 8", {}, {}},
        {":DIAG1:MDAC:OUTP 4096", {kRange}, {}},
        {":DIAG1:DAT:CAL:NEW 10,20,256", {kRange}, {}},
        {":DIAG1:DAT:CAL:NEW 10,20,30X", {}, {"card 1 168#000A141E"}},
        {":DIAG1:DAT:CAL:DCL 5,0,1", {"invalid range"}, {}},
        {":DIAG1:DAT:CAL:FCOR 8,0,1", {"invalid table"}, {}},
        {"*SAV ABC", {"Profile number must be between 1 and 10"}, {}},
    };
    for (const auto& row : rows) {
        frames();
        EXPECT_EQ(ask(row.line), row.replies) << row.line;
        EXPECT_EQ(frames(), row.frames) << row.line;
    }
    EXPECT_EQ(services.errors->size(), 0u);
}

}  // namespace
