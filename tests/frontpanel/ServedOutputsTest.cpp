// Every output tells the same truth about a channel: channel 2 of the
// program's three-channel meter model, on a scripted card, is walked through
// its states (starting, no probe, configuring, ready with no reading yet,
// live, over range as its first reading, zeroing, diagnostic mode, no card,
// its card silent) while channels 1 and 3 give readings of 3 G and 4 G, a
// data log runs and the vector sum's minimum hold was reset on a sum of 13 G.
// Each row gives, literally, what every output answers in that state:
// :MEAS2:FLUX? with the error it queues, :MEAS2:TEMP? with its error,
// :MEAS:FLUX:ALL?, :CALC:VSUM?'s magnitude with its error, pollChannel,
// pollMeter, the channel's and the vector sum's readouts, channel 2's cell
// of the last data-log row and the vector sum's minimum hold.
#include "../pages/PagesTestSupport.h"
#include "scpi/ScpiTestSupport.h"

#include "json/JsonConnection.h"
#include "pages/NumericDisplay.h"
#include "pages/VectorSumDisplay.h"
#include "platform/Platform.h"
#include "runtime/FileIoManager.h"
#include "scpi/ScpiServerMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

using namespace pagestest;
using testsupport::waitUntil;
using Kind = ServedReading::Kind;

namespace {

// What each output answers for channel 2 in one state.
struct Row {
    const char* state;
    const char* meas2;          // :MEAS2:FLUX? ("" no reply)
    const char* meas2Error;     // the detail it queued ("" none)
    const char* temp;           // :MEAS2:TEMP? and the detail it queued
    const char* all;            // :MEAS:FLUX:ALL?
    const char* vsum;           // :CALC:VSUM?'s first field
    const char* vsumError;
    const char* fluxReading;    // pollChannel
    bool valid;
    const char* vsumValue;      // pollMeter
    const char* readout;        // channel 2's reading cell
    const char* sumReadout;     // the vector sum's magnitude cell
    const char* logCell;        // channel 2's flux cell of the last row
    const char* minHold;        // :CALC4:HOLD:MIN?
};

// Channels 1 and 3 read 3 G and 4 G on their 30 G ranges; channel 2, when
// live, reads 0 G (the sum 5 G) and otherwise gave 12 G before (the sum
// 13 G, the minimum hold's value).
const Row kRows[] = {
    {"starting", "NPC", ":MEAS:FLUX? with the card starting", "NPC :MEAS:TEMP? with the card starting",
     "3.0000,NPC,4.0000,NPC", "NPC", ":CALC:VSUM? channel 2: card starting", "Initializing...", false,
     "Initializing...", "Initializing...", "Initializing...", "(no log)", "(no hold)"},
    {"live", "0.0000", "", "20.0", "3.0000,0.0000,4.0000,5.0000", "5.0000", "", "0.0000G", true, "5.0000G", "0.0000",
     "5.0000", "0.0000", "5.0000"},
    {"no probe", "NPC", ":MEAS:FLUX? with no probe", "NPC :MEAS:TEMP? with no probe", "3.0000,NPC,4.0000,NPC", "NPC",
     ":CALC:VSUM? channel 2: no probe", "No probe connected", false, "No probe connected", "No Probe Connected",
     "No Probe Connected", "", "13.0000"},
    {"configuring", "NPC", ":MEAS:FLUX? with the probe being configured",
     "NPC :MEAS:TEMP? with the probe being configured", "3.0000,NPC,4.0000,NPC", "NPC",
     ":CALC:VSUM? channel 2: probe being configured", "Configuring probe", false, "Configuring probe",
     "Configuring Probe", "Configuring Probe", "", "13.0000"},
    {"ready, no reading yet", "NPC", ":MEAS:FLUX? with no reading yet", "NPC :MEAS:TEMP? with no reading yet",
     "3.0000,NPC,4.0000,NPC", "NPC", ":CALC:VSUM? channel 2: no reading yet", "Configuring probe", false,
     "Configuring probe", "Configuring Probe", "Configuring Probe", "", "13.0000"},
    {"over range as the first reading", "10000000000", "", "20.0", "3.0000,10000000000,4.0000,NPC", "NPC",
     ":CALC:VSUM? channel 2: over range", "+Overrange", false, "+Overrange", "+Overrange", "+Overrange", "", "13.0000"},
    {"zeroing", "NPC", ":MEAS:FLUX? while zeroing", "NPC :MEAS:TEMP? while zeroing", "3.0000,NPC,4.0000,NPC", "NPC",
     ":CALC:VSUM? channel 2: zeroing", "Zeroing...", false, "Zeroing...", "", "Zeroing...", "", "13.0000"},
    {"diagnostic mode", "", "", "20.0", "3.0000,NPC,4.0000,NPC", "NPC", ":CALC:VSUM? channel 2: diagnostic mode",
     "Diagnostic mode", false, "Diagnostic mode", "", "Diagnostic Mode", "", "13.0000"},
    {"no card", "NPC", ":MEAS:FLUX? with no card", "NPC :MEAS:TEMP? with no card", "3.0000,NPC,4.0000,NPC", "NPC",
     ":CALC:VSUM? channel 2: no card", "No card present", false, "No card present", "No Card Present",
     "No Card Present", "", "13.0000"},
    {"card silent", "NPC", ":MEAS:FLUX? with its card silent", "NPC :MEAS:TEMP? with its card silent",
     "3.0000,NPC,4.0000,NPC", "NPC", ":CALC:VSUM? channel 2: card silent", "No card present", false,
     "No card present", "No Card Present", "No Card Present", "", "13.0000"},
};

void expectRow(const Row& expected, const Row& seen) {
    SCOPED_TRACE(expected.state);
    EXPECT_STREQ(seen.meas2, expected.meas2);
    EXPECT_STREQ(seen.meas2Error, expected.meas2Error);
    EXPECT_STREQ(seen.temp, expected.temp);
    EXPECT_STREQ(seen.all, expected.all);
    EXPECT_STREQ(seen.vsum, expected.vsum);
    EXPECT_STREQ(seen.vsumError, expected.vsumError);
    EXPECT_STREQ(seen.fluxReading, expected.fluxReading);
    EXPECT_EQ(seen.valid, expected.valid);
    EXPECT_STREQ(seen.vsumValue, expected.vsumValue);
    EXPECT_STREQ(seen.readout, expected.readout);
    EXPECT_STREQ(seen.sumReadout, expected.sumReadout);
    EXPECT_STREQ(seen.logCell, expected.logCell);
    EXPECT_STREQ(seen.minHold, expected.minHold);
}

// Feeds channels 1 and 3 a few samples each, one reading apiece, on a thread
// of its own while it lives: the card watch then sees them streaming.
class Streaming {
public:
    explicit Streaming(Instrument& inst)
        : thread([this, &inst] {
              while (!stopping) {
                  inst.feed(3, 4.0f);
                  inst.feed(1, 3.0f);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Streaming() {
        stopping = true;
        thread.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class ServedOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { instrument({1, 2, 3}, true); }

    void SetUp() override {
        ASSERT_TRUE(meter.isThreeChannelModel());
        channel = &screen.make<NumericDisplay>(0, 160, 508, 160, FL_MAGENTA, FL_BLACK, 2, true);
        sum = &screen.make<VectorSumDisplay>(0, 320, 508, 160, FL_BLUE, FL_BLACK);
        screen.show();
    }
    void TearDown() override {
        FileIoManager::instance()->stopLogging();
        ChannelModel::setCardWatchFloor(std::chrono::milliseconds(0));
    }

    // Feeds a channel readings of gauss until its served reading is what
    // pred wants.
    void feedUntil(int slot, float gauss, const std::function<bool(const ServedReading&)>& pred) {
        ChannelModel& ch = *meter.getChannel(slot);
        ASSERT_TRUE(waitUntil(
            [&] {
                inst.feed(slot, gauss);
                return waitUntil([&] { return pred(ch.getServedReading()); }, std::chrono::milliseconds(50));
            },
            std::chrono::seconds(20)))
            << "channel " << slot << ", " << gauss << " G";
    }
    // A live reading on the range in force (readings measured before a range
    // change took effect carry the range they were measured on).
    static bool liveOnRangeInForce(const ServedReading& r, ChannelModel& ch) {
        return r.isLive() && r.rangeIndex == ch.getRange();
    }
    // A live reading of gauss on the range in force.
    void feedLive(int slot, float gauss) {
        ChannelModel& ch = *meter.getChannel(slot);
        feedUntil(slot, gauss, [gauss, &ch](const ServedReading& r) {
            return liveOnRangeInForce(r, ch) && std::fabs(r.gauss - gauss) < 1e-3f;
        });
    }
    // One reading of the slot's card, handled.
    void oneReading(int slot, float gauss) {
        ChannelModel& ch = *meter.getChannel(slot);
        const std::uint64_t before = ch.getServedReading().number;
        ch.setSamplesPerAverage(1);
        inst.card(slot).sendSamples(gauss, 1);
        ASSERT_TRUE(waitUntil([&] { return ch.getServedReading().number != before; })) << "channel " << slot;
    }
    void feedUntilKind(int slot, float gauss, Kind kind) {
        feedUntil(slot, gauss, [kind](const ServedReading& r) { return r.kind == kind; });
    }

    // The outputs, as the row's fields.
    Row observe(const Row& expected) {
        // A sum (and a log row) made by channel 1's reading while channel 2
        // is in its state, of readings of channels 1 and 3 on the ranges in
        // force: a sum made before, of a reading that a channel measured on
        // its range before the test's, answers with that range's format.
        ChannelModel& ch1 = *meter.getChannel(1);
        ChannelModel& ch2 = *meter.getChannel(2);
        ChannelModel& ch3 = *meter.getChannel(3);
        feedLive(3, 4.0f);
        const int rows = meter.getDataLogRowCount();
        const bool logging = FileIoManager::instance()->getLoggingState() != FileIoManager::kOff;
        EXPECT_TRUE(waitUntil([&] {
            // A live channel 2 streams along, in step with channel 1: its
            // reading stands in the row of its moment, not in every row
            // channel 1's readings write.
            if (ch2Streams) {
                oneReading(2, 0.0f);
                oneReading(1, 3.0f);
            } else {
                inst.feed(1, 3.0f);
            }
            return waitUntil(
                [&] {
                    const MeterModel::VectorSumSnapshot s = meter.getVectorSumSnapshot();
                    return liveOnRangeInForce(s.readings[0], ch1) && liveOnRangeInForce(s.readings[2], ch3) &&
                           s.readings[1].kind == ch2.getServedReading().kind &&
                           (!logging || meter.getDataLogRowCount() > rows);
                },
                std::chrono::milliseconds(50));
        })) << expected.state;
        // The readouts repaint on their own; wait for what they should show,
        // then take what they show.
        screen.waitFor([&] { return channel->block(NumericDisplay::kReading).shownText() == expected.readout; });
        screen.waitFor([&] { return sum->block(VectorSumDisplay::kMagnitude).shownText() == expected.sumReadout; });

        Row r = expected;
        services.errors->clear();
        meas2 = reply(":MEAS2:FLUX?");
        meas2Error = errorDetail();
        temp = reply(":MEAS2:TEMP?");
        const std::string tempError = errorDetail();
        if (!tempError.empty()) temp += " " + tempError;
        all = reply(":MEAS:FLUX:ALL?");
        const std::string v = reply(":CALC:VSUM?");
        vsum = v.substr(0, v.find(','));
        vsumError = errorDetail();
        const Json::Value poll = JsonConnection::channelObject(*meter.getChannel(2));
        fluxReading = poll["fluxReading"].asString();
        const Json::Value meterPoll = JsonConnection::meterObject(meter, true);
        vsumValue = meterPoll["vsumValue"].asString();
        readout = channel->block(NumericDisplay::kReading).shownText();
        sumReadout = sum->block(VectorSumDisplay::kMagnitude).shownText();
        logCell = lastLogCell();
        minHold = holdWatched ? reply(":CALC4:HOLD:MIN?") : "(no hold)";
        r.meas2 = meas2.c_str();
        r.meas2Error = meas2Error.c_str();
        r.temp = temp.c_str();
        r.all = all.c_str();
        r.vsum = vsum.c_str();
        r.vsumError = vsumError.c_str();
        r.fluxReading = fluxReading.c_str();
        r.valid = poll["valid"].asBool();
        r.vsumValue = vsumValue.c_str();
        r.readout = readout.c_str();
        r.sumReadout = sumReadout.c_str();
        r.logCell = logCell.c_str();
        r.minHold = minHold.c_str();
        return r;
    }

    std::string reply(const std::string& line) {
        const std::vector<std::string> r = server->command(line);
        return r.empty() ? "" : r.back();
    }
    std::string errorDetail() {
        const std::string e = reply(":SYST:ERR:NEXT?");
        const std::string prefix = "-200,\"Execution error; ";
        if (e.compare(0, prefix.size(), prefix) != 0) return "";
        return e.substr(prefix.size(), e.size() - prefix.size() - 1);
    }
    std::string lastLogCell() {
        if (logName.empty()) return "(no log)";
        const std::string file = platform::resolve(platform::path::kDatalogDir) + logName.substr(logName.rfind('/'));
        const std::vector<std::string> lines = testsupport::lines(testsupport::readFile(file));
        if (lines.size() < 2) return "(no row)";
        const auto cells = [](const std::string& line) {
            std::vector<std::string> out;
            std::stringstream in(line);
            for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
            return out;
        };
        const std::vector<std::string> header = cells(lines.front());
        const std::vector<std::string> row = cells(lines.back());
        for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
            if (header[i] == "CH2 Flux G DC") return row[i];
        return "(no column)";
    }

    // Channel 2 back to a live 12 G (the sum 13 G), from any state.
    void liveAgain() {
        ChannelModel& ch2 = *meter.getChannel(2);
        if (ch2.getDiagMode() != 0) ch2.setDiagMode(0);
        if (ch2.getZeroingState() == kZeroing) inst.card(2).out().sendZeroDone(2, 0);
        if (!ch2.isCardPresent()) {
            inst.card(2).out().sendHelloReply(2);
            ASSERT_TRUE(waitUntil([&] { return ch2.isCardPresent(); }));
        }
        inst.makeReady(2);
        ch2.setRange(0);
        feedLive(2, 12.0f);
        // A sum of the three: 13 G.
        feedLive(3, 4.0f);
        ASSERT_TRUE(waitUntil([&] {
            inst.feed(1, 3.0f);
            const MeterModel::VectorSumReading r = meter.readVectorSum();
            return r.valid && std::fabs(r.sum.value - 13.0f) < 1e-3f;
        }));
    }
    // Every output of the row's state, as it shows now.
    void checkRow(const Row* row) { expectRow(*row, observe(*row)); }
    void waitForKind(Kind kind) {
        ChannelModel& ch2 = *meter.getChannel(2);
        ASSERT_TRUE(waitUntil([&] { return ch2.getServedReading().kind == kind; })) << static_cast<int>(kind);
    }

    Instrument& inst = instrument();
    MeterModel& meter = *inst.meter();
    Screen screen;
    NumericDisplay* channel = nullptr;
    VectorSumDisplay* sum = nullptr;
    // Made once, for the life of the process, as the program's servers: its
    // slots stay connected to the channels' readings, which go on after the
    // test.
    static scpitest::Services& theServices() {
        static auto* s = new scpitest::Services;
        return *s;
    }
    scpitest::Services& services = theServices();
    ScpiServerMemory* server = [this] {
        static auto* s = new ScpiServerMemory(services.forServer(meter));
        return s;
    }();
    std::string logName;
    bool holdWatched = false;
    bool ch2Streams = false;   // channel 2's card streams 0 G while observed
    std::string meas2, meas2Error, temp, all, vsum, vsumError, fluxReading, vsumValue, readout,
        sumReadout, logCell, minHold;
};

TEST_F(ServedOutputs, EveryOutputOfEveryStateOfAChannel) {
    ChannelModel& ch2 = *meter.getChannel(2);
    for (int slot : {1, 3}) {
        inst.makeReady(slot);
        inst.channel(slot).setRange(0);
        feedLive(slot, slot == 1 ? 3.0f : 4.0f);
    }
    const Row* row = kRows;

    // The card has answered; no probe report yet.
    ASSERT_TRUE(waitUntil([&] { return ch2.isCardPresent(); }));
    ASSERT_EQ(ch2.getChannelStatus(), kChannelStarting);
    screenshot(screen, "served-starting", 0, 160, 508, 320);
    checkRow(row++);

    // Live, the log running, the minimum hold reset on a sum of 13 G.
    liveAgain();
    meter.startDataLogging(FileIoManager::kInternal);
    logName = "/datalogs/data0001.csv";   // the test's own sandbox
    meter.resetVectorSumMinHold();
    holdWatched = true;
    feedLive(2, 0.0f);
    ch2Streams = true;
    checkRow(row++);
    ch2Streams = false;

    liveAgain();
    meter.resetVectorSumMinHold();
    inst.card(2).removeProbe();
    waitForKind(Kind::kNoProbe);
    checkRow(row++);

    inst.card(2).out().sendProbePresence(2, 1);
    waitForKind(Kind::kConfiguring);
    checkRow(row++);

    inst.card(2).insertProbe(3);
    waitForKind(Kind::kNoReadingYet);
    checkRow(row++);

    feedUntilKind(2, 50.0f, Kind::kOverRange);
    checkRow(row++);

    liveAgain();
    ch2.startZero();
    waitForKind(Kind::kZeroing);
    screenshot(screen, "served-zeroing", 0, 160, 508, 320);
    checkRow(row++);

    liveAgain();
    ch2.setDiagMode(3);
    feedUntilKind(2, 1.5f, Kind::kDiagnostic);
    checkRow(row++);

    liveAgain();
    ch2.markNoCard();
    waitForKind(Kind::kNoCard);
    checkRow(row++);

    // The card watch gives up channel 2, silent while 1 and 3 stream.
    liveAgain();
    {
        Streaming streaming(inst);
        ChannelModel::setCardWatchFloor(std::chrono::milliseconds(300));
        waitForKind(Kind::kCardSilent);
        ChannelModel::setCardWatchFloor(std::chrono::milliseconds(0));
    }
    checkRow(row++);
    ASSERT_EQ(row, std::end(kRows));
}

}  // namespace
