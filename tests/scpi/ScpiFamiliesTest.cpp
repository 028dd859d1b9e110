// The calibration-constant, board-identity, factory and diagnostic,
// correction-table and report, and multiplexer/DAC families through the
// installed command table, on a meter of test channels whose card and
// backplane links record every frame: one row per case, the replies and the
// frames that reached the cards and the backplane.
#include "ScpiTestSupport.h"

#include "channel/ChannelModel.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using scpitest::Channel;
using scpitest::ServerTest;
using Lines = std::vector<std::string>;

// The big-endian bits of a float as the frames carry them: "3AC49BA6".
std::string floatHex(float value) {
    // memcpy copies the float's four bytes into an integer without breaking aliasing rules; %08X
    // then prints that integer most significant digit first, so the text is the same on any host
    // byte order, e.g. 2.0f (IEEE 754 bits 0x40000000) gives "40000000".
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Eight hex digits plus the terminator; %08X pads with zeros so a small value such as 0.0f
    // still gives eight characters.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", bits);
    return text;
}

// Frame ids: a card in slot n gets 0x140 + 0x20 n + command.
std::string card(unsigned slot, int command, const std::string& data) {
    // Three hex digits, the '#' and the terminator fit exactly: for slots 1-3 and commands up to
    // 0x1F the id stays below 0x1C0, e.g. card(2, 0x07, ...) gives 0x140 + 0x40 + 0x07 = 0x187,
    // "187#".
    char id[8];
    std::snprintf(id, sizeof id, "%03X#", 0x140 + 0x20 * slot + command);
    // The char array converts for std::string's operator+, so the result is the id followed by the
    // data hex unchanged.
    return id + data;
}

// One command line: its replies, and the frames each card slot (1-3) and
// the backplane (slot 0) received.
struct Row {
    const char* line;
    // Every reply line the whole command line gives, in order; empty when nothing may be answered.
    Lines replies;
    unsigned slot;   // 0: the backplane
    // Frames expected at slot only; every other slot, the backplane included, must have received
    // none, and an empty list means no frame went anywhere.
    Lines frames;
};

// Fixture adding a table runner to ServerTest, whose meter, services and ask the tests use
// directly.
class FamiliesTest : public ServerTest {
protected:
    // Rows run in order on one server, so state one row leaves (a stored mode, a queued error)
    // carries into the next.
    void rows(const std::vector<Row>& table) {
        for (const Row& row : table) {
            // The frame lists are read and discarded so that frames left by setup or by the
            // previous row are not counted against this one.
            for (unsigned s = 1; s <= 3; ++s) meter.frames(s);
            meter.backplaneFrames();
            EXPECT_EQ(ask(row.line), row.replies) << row.line;
            for (unsigned s = 0; s <= 3; ++s) {
                // Slot 0 is read through the backplane's list, slots 1-3 through each card's.
                const Lines sent = s == 0 ? meter.backplaneFrames() : meter.frames(s);
                EXPECT_EQ(sent, s == row.slot ? row.frames : Lines{}) << row.line << " (slot " << s << ")";
            }
        }
    }
};

// ---- Calibration constants

TEST_F(FamiliesTest, ChannelConstantsAnswerTheCopyAndSendTheNewValue) {
    // Sets channel 3's copy of two constants as if the card had reported them; the rows below show
    // index 40 answered by MADC:OFFS? rounded to "-13" and index 82 by CURR:AC? as "0.0123456791",
    // the float's stored value to ten decimals.
    meter.channel(3).onCalParameter(40, -12.6f);
    meter.channel(3).onCalParameter(82, 0.0123456789f);
    // A write goes out as card command 0x07 with a four-digit field and the float's bits; a read
    // answers from the copy and sends nothing. Headers match in lower case and long forms, and
    // "2.5XYZ" takes the leading 2.5. Channels 5 and 0 name no card, so both are ignored without a
    // reply.
    rows({
        {":DIAG1:DAT:CAL:GAIN:PROB:RLOW?", {"4000.038086"}, 0, {}},
        {":DIAGNOSTIC2:DATA:CALIBRATION:GAIN:PROBE:RMED?", {"400.038116"}, 0, {}},
        {":DIAG3:DAT:CAL:MADC:OFFS?", {"-13"}, 0, {}},
        {":DIAG3:DAT:CAL:CURR:AC?", {"0.0123456791"}, 0, {}},
        {":DIAG3:DAT:CAL:TRAN:XLOW?", {"0.000000"}, 0, {}},
        {":diag2:dat:cal:gain:prob:rlow 1.5E-3", {}, 2, {card(2, 0x07, "0100" + floatHex(0.0015f))}},
        {":DIAG1:DAT:CAL:CDAC:FSN:HIGH -2.5", {}, 1, {card(1, 0x07, "0117" + floatHex(-2.5f))}},
        {":DIAG1:DAT:CAL:CURR:DC 2.5XYZ", {}, 1, {card(1, 0x07, "0153" + floatHex(2.5f))}},
        // No number: refused, nothing sent.
        {":DIAG1:DAT:CAL:CURR:DC ABC", {"syntax error in argument"}, 0, {}},
        {":DIAG1:DAT:CAL:FREQ", {"missing argument"}, 0, {}},
        // NaN and the infinities never reach the card's calibration.
        {":DIAG1:DAT:CAL:GAIN:PROB:RLOW NAN", {"argument out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:GAIN:PROB:RLOW -INF", {"argument out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:CURR:DC 1E400", {"argument out of range"}, 0, {}},
        // A bad channel: no reply, nothing sent.
        {":DIAG5:DAT:CAL:GAIN:PROB:RLOW?", {}, 0, {}},
        {":DIAG0:DAT:CAL:GAIN:PROB:RLOW 2", {}, 0, {}},
    });
    // The configuration dump's lines set the same entries (also its
    // "dinsstage" and "dinstage" spellings).
    rows({
        {":diag1:dat:cal:gain:dinsstage:rlow 200.5", {}, 1, {card(1, 0x07, "0105" + floatHex(200.5f))}},
        {":diag1:dat:cal:gain:dinstage:rhigh 2.5", {}, 1, {card(1, 0x07, "0107" + floatHex(2.5f))}},
        {":diag1:dat:cal:gain:prob:rxhigh 4.5", {}, 1, {card(1, 0x07, "0103" + floatHex(4.5f))}},
        {":diag1:dat:cal:thermistor:resistance 10000.0", {}, 1, {card(1, 0x07, "0109" + floatHex(10000.0f))}},
        {":diag1:dat:cal:transductance:low 0.1", {}, 1, {card(1, 0x07, "011B" + floatHex(0.1f))}},
    });
    // The refusals above come back as reply text only: none of them enters the error queue.
    EXPECT_EQ(services.errors->size(), 0u);
}

TEST_F(FamiliesTest, BackplaneConstantsWhateverTheChannel) {
    // DIAG4 and DIAG:BACK both reach the backplane (id 144), whatever channel digit precedes BACK.
    // VDAC:ZERO:LOW sends 123.9 as 123.0 while TEMP keeps 23.9; SYNC accepts 0 to 511, and
    // 4294967296 is refused rather than wrapped to 0.
    rows({
        {":DIAG4:DAT:CAL:SYNC?", {"38"}, 0, {}},
        {":DIAG3:BACK:DAT:CAL:SYNC?", {"38"}, 0, {}},
        {":DIAG4:DAT:CAL:TEMP?", {"0.0"}, 0, {}},
        {":DIAG4:DAT:CAL:VDAC:ZERO:LOW 123.9", {}, 0, {"144#0101" + floatHex(123.0f)}},
        {":DIAG:BACK:DAT:CAL:ADAC:FSN:HIGH -7", {}, 0, {"144#010C" + floatHex(-7.0f)}},
        {":DIAG4:DAT:CAL:TEMP 23.9", {}, 0, {"144#010D" + floatHex(23.9f)}},
        {":DIAG4:DAT:CAL:SYNC 511", {}, 0, {"144#0100" + floatHex(511.0f)}},
        {":DIAG4:DAT:CAL:SYNC 512", {"argument out of range"}, 0, {}},
        {":DIAG4:DAT:CAL:SYNC -1", {"argument out of range"}, 0, {}},
        {":DIAG4:DAT:CAL:SYNC 4294967296", {"argument out of range"}, 0, {}},
        {":DIAG4:DAT:CAL:TEMP NAN", {"argument out of range"}, 0, {}},
        {":DIAG:BACK:DAT:CAL:TEMP -INF", {"argument out of range"}, 0, {}},
    });
    meter.setThreeChannel(false);
    // With one channel the backplane's constants still answer through DIAG4.
    rows({{":DIAG4:DAT:CAL:SYNC?", {"38"}, 0, {}}});
}

TEST_F(FamiliesTest, SingleChannelModelReachesSlotTwoOnly) {
    meter.setThreeChannel(false);
    // On the one-channel model channel 1 is the card in slot 2 and channel 2 names nothing, so its
    // rows are dropped silently; the backplane's DIAG:VDAC:RANG frame is unchanged.
    rows({
        {":DIAG1:DAT:CAL:GAIN:PROB:RLOW 2", {}, 2, {card(2, 0x07, "0100" + floatHex(2.0f))}},
        {":DIAG2:DAT:CAL:GAIN:PROB:RLOW 2", {}, 0, {}},
        {":DIAG2:DAT:CAL:GAIN:PROB:RLOW?", {}, 0, {}},
        {":DIAG2:ID:MOD?", {}, 0, {}},
        {":DIAG2:MUX:MADC 1", {}, 0, {}},
        {":DIAG1:MUX:MADC 1", {}, 2, {card(2, 0x10, "0100000000000000")}},
        {":DIAG:VDAC:RANG 1", {}, 0, {"147#0001"}},
    });
}

// A card that answers the diagnostic ADC's reads: volts 2.5, counts 812,
// each after a short delay, from a thread of its own as a reader would.
class AnsweringTransport : public platform::CanTransport {
public:
    // Keeps a reference: the model must outlive this transport and every answer thread it starts.
    explicit AnsweringTransport(ChannelModel& model) : model(model) {}
    // Joining each thread here makes sure no delayed onQueryReply runs after the transport is
    // destroyed.
    ~AnsweringTransport() override {
        for (auto& t : answers) t.join();
    }
    bool valid() const override { return true; }
    ssize_t write(const can_frame& frame) override {
        // Card ids are 0x140 + 0x20 times the slot plus the command, so the low five bits are the
        // command: 0x14 from any slot. Only frames whose first data byte is 2 are answered;
        // MUX:DADC and DADC:MODE frames (first byte 0 and 1) pass without a reply.
        if ((frame.can_id & 0x1F) == 0x14 && frame.data[0] == 2) {
            // A second byte of 1 asks for volts, any other value for counts.
            const float value = frame.data[1] == 1 ? 2.5f : 812.0f;
            answers.emplace_back([this, value] {
                // The delay lets write return and the server start waiting before the reply lands,
                // as it would from a reader thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                model.onQueryReply(value);
            });
        }
        // Reports the whole frame written.
        return sizeof frame;
    }
    // Nothing is ever read: replies reach the model straight through onQueryReply.
    ssize_t read(can_frame&, int) override { return 0; }
    int setFilters(const can_filter*, std::size_t) override { return 0; }
    void wake() override {}
    std::uint64_t droppedFrames() const override { return 0; }
    const char* backendName() const override { return "answering"; }

private:
    ChannelModel& model;
    std::vector<std::thread> answers;
};

TEST_F(FamiliesTest, DiagnosticAdcReadsOfTwoServersNeverSwapReplies) {
    // Channel 2 has no answering transport, so the query ends with its no-answer value.
    EXPECT_EQ(ask(":DIAG2:DADC:VOLT?"), Lines{"99999.00000"});   // the card does not answer
    meter.channel(1).attachTransport(std::make_unique<AnsweringTransport>(meter.channel(1)));
    // A second server on the same meter and services, driven from another thread, so both wait on
    // channel 1's replies at once.
    ScpiServerMemory other(services.forServer(meter));
    // Incremented in the other thread and read here only after join.
    std::atomic<int> wrong{0};
    std::thread counts([&] {
        for (int i = 0; i < 30; ++i)
            if (other.command(":DIAG1:DADC:COUN?") != Lines{"812"}) ++wrong;
    });
    // Each server must get its own value, volts 2.50000 here and counts 812 there; a swapped reply
    // shows as the other number.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(ask(":DIAG1:DADC:VOLT?"), Lines{"2.50000"});
    counts.join();
    EXPECT_EQ(wrong, 0);
}

// ---- Board identity

TEST_F(FamiliesTest, BoardTextsAreReadFromTheCopyAndSentInTwoHalves) {
    // Sets channel 2's copy of model, revision, serial and calibration date texts; reads answer
    // from it without frames.
    meter.channel(2).setBoardTexts("M2", "R2", "S2", "D2");
    // Defaults: "0000" for an unset serial, a date for the backplane, "unknown" for its model. A
    // write sends two frames on command 0x03, each a selector byte (00/01 model, 02/03 revision,
    // 04/05 serial, 06/07 date) and up to seven upper-cased characters padded with zeros; sixteen
    // letters lose the last two, "ABC DEF" sends only "ABC", no argument sends two empty halves.
    rows({
        {":DIAG1:ID:SER?", {"0000"}, 0, {}},
        {":DIAG2:ID:MOD?;:DIAG2:ID:REV?;:DIAG2:ID:SER?;:DIAG2:ID:CALD?", {"M2", "R2", "S2", "D2"}, 0, {}},
        {":DIAG4:ID:CALD?", {"01-01-1970"}, 0, {}},
        {":DIAG2:BACK:ID:MOD?", {"unknown"}, 0, {}},
        {":DIAG3:ID:SER abcdefghijklmnop", {}, 3, {card(3, 0x03, "0441424344454647"), card(3, 0x03, "0548494A4B4C4D4E")}},
        {":DIAG1:ID:REV b", {}, 1, {card(1, 0x03, "0242000000000000"), card(1, 0x03, "0300000000000000")}},
        {":DIAG1:ID:MOD ABC DEF", {}, 1, {card(1, 0x03, "0041424300000000"), card(1, 0x03, "0100000000000000")}},
        {":DIAG1:ID:CALD", {}, 1, {card(1, 0x03, "0600000000000000"), card(1, 0x03, "0700000000000000")}},
        {":DIAG4:ID:MOD demo", {}, 0, {"148#0044454D4F000000", "148#0100000000000000"}},
        {":DIAG5:ID:MOD X", {}, 0, {}},
    });
}

// ---- Multiplexers and DACs

TEST_F(FamiliesTest, MultiplexersAndDacsCheckTheirArgumentBeforeTheFrame) {
    // Multiplexer settings out of range, 2^32 + 1 included, get no reply and no frame, while DAC
    // outputs answer "argument out of range". Outputs travel as 16-bit two's complement: -32767
    // gives 8001, 4095 gives 0FFF. CDAC:OUTP 12.7 sends 12 (0x0C) and "0x10" sends 0, the digit
    // before the x; DADC:MODE keeps the low byte, 256 to 00 and -1 to FF.
    rows({
        {":DIAG1:MUX:MADC 7", {}, 1, {card(1, 0x10, "0700000000000000")}},
        {":DIAG1:MUX:MADC 8", {}, 0, {}},
        {":DIAG1:MUX:MADC -1", {}, 0, {}},
        {":DIAG1:MUX:MADC 4294967297", {}, 0, {}},   // 2^32 + 1: never taken for 1
        {":DIAG2:MUX:FAMP 1", {}, 2, {card(2, 0x0C, "0100000000000000")}},
        {":DIAG2:MUX:SAMP 3", {}, 2, {card(2, 0x0D, "0300000000000000")}},
        {":DIAG2:MUX:TAMP 2", {}, 2, {card(2, 0x0E, "0200000000000000")}},
        {":DIAG2:MUX:TAMP 3", {}, 0, {}},
        {":DIAG2:MUX:HPF 1", {}, 2, {card(2, 0x0F, "0100000000000000")}},
        {":DIAG2:MUX:DCREF 1", {}, 2, {card(2, 0x11, "0100000000000000")}},
        {":DIAG2:MUX:CCUR 1", {}, 2, {card(2, 0x12, "0100000000000000")}},
        {":DIAG2:MUX:HCUR 1", {}, 2, {card(2, 0x13, "0100000000000000")}},
        {":DIAG2:MUX:DADC 3", {}, 2, {card(2, 0x14, "0003")}},
        {":DIAG2:MUX:DADC 4", {}, 0, {}},
        {":DIAG3:MUX:UDAC:INP 1", {}, 3, {card(3, 0x15, "0101")}},
        {":DIAG3:MUX:UDAC:GAIN 1", {}, 3, {card(3, 0x15, "0001")}},
        {":DIAG3:MDAC:RANG 1", {}, 3, {card(3, 0x15, "0001")}},
        {":DIAG3:CDAC:RANG 1", {}, 3, {card(3, 0x15, "0201")}},
        {":DIAG3:UDAC:RANG 0", {}, 3, {card(3, 0x15, "0300")}},
        {":DIAG3:UDAC:RANG 2", {}, 0, {}},
        {":DIAG1:MDAC:OUTP 4095", {}, 1, {card(1, 0x09, "070FFF")}},
        {":DIAG1:MDAC:OUTP 4096", {"argument out of range"}, 0, {}},
        {":DIAG1:MDAC:OUTP -1", {"argument out of range"}, 0, {}},
        {":DIAG1:UDAC:OUTP -32767", {}, 1, {card(1, 0x09, "058001")}},
        {":DIAG1:UDAC:OUTP -32768", {"argument out of range"}, 0, {}},
        {":DIAG1:CDAC:OUTP 12.7", {}, 1, {card(1, 0x09, "02000C")}},
        {":DIAG1:CDAC:OUTP 0x10", {}, 1, {card(1, 0x09, "020000")}},
        {":DIAG1:CDAC:OUTP", {"missing argument"}, 0, {}},
        {":DIAG1:MDAC:MODE 1", {}, 1, {card(1, 0x09, "060001")}},
        {":DIAG1:MDAC:MODE 2", {}, 1, {card(1, 0x09, "070000")}},
        {":DIAG1:MDAC:MODE 3", {"argument out of range"}, 0, {}},
        {":DIAG1:UDAC:MODE 3", {}, 1, {card(1, 0x09, "050000")}},
        {":DIAG1:CDAC:MODE 2", {}, 1, {card(1, 0x09, "000002")}},
        {":DIAG1:CDAC:MODE 4", {"argument out of range"}, 0, {}},
        {":DIAG1:DADC:MODE 256", {}, 1, {card(1, 0x14, "0100")}},
        {":DIAG1:DADC:MODE -1", {}, 1, {card(1, 0x14, "01FF")}},
        {":DIAG4:MUX:MADC 1", {}, 0, {}},   // the backplane has no multiplexers
    });
    EXPECT_EQ(meter.channel(1).getMdacMode(), 3);
    EXPECT_EQ(meter.channel(1).getUdacMode(), 3);
    EXPECT_EQ(meter.channel(1).getCdacMode(), 2);
}

TEST_F(FamiliesTest, BackplaneDacsWhateverTheChannel) {
    // Every backplane DAC row reaches the backplane's frames whatever the channel, DIAG2 included:
    // mode and output on id 145, range on 147, the SDAC on 141 and 142, with -300 sent as FED4.
    rows({
        {":DIAG:VDAC:MODE 1", {}, 0, {"145#000001"}},
        {":DIAG4:VDAC:MODE 2", {}, 0, {"145#020000"}},
        {":DIAG4:VDAC:MODE 3", {"argument out of range"}, 0, {}},
        {":DIAG4:ADAC:MODE 1", {}, 0, {"145#030001"}},
        {":DIAG2:ADAC:MODE 0", {}, 0, {"145#030000"}},
        {":DIAG:VDAC:OUTP -32767", {}, 0, {"145#028001"}},
        {":DIAG:ADAC:OUTP 32767", {}, 0, {"145#057FFF"}},
        {":DIAG:ADAC:OUTP 32768", {"argument out of range"}, 0, {}},
        {":DIAG:VDAC:RANG 1", {}, 0, {"147#0001"}},
        {":DIAG:ADAC:RANG 1", {}, 0, {"147#0101"}},
        {":DIAG:VDAC:RANG 2", {}, 0, {}},
        {":DIAG4:SDAC:MODE 1", {}, 0, {"141#01"}},
        {":DIAG4:SDAC:MODE 2", {"argument out of range"}, 0, {}},
        {":DIAG4:SDAC:OUTP -300", {}, 0, {"142#FED4"}},
    });
    EXPECT_EQ(meter.getVectorSumOutputMode(), 3);
    EXPECT_EQ(meter.getAuxOutputMode(), 0);
}

// ---- Factory and diagnostics

TEST_F(FamiliesTest, DiagnosticCommandsAndTheirArgumentErrors) {
    Channel& ch1 = meter.channel(1);
    // OPT packs up to four numbers as 16-bit fields after command 0x17 (10,1,65535,-1 gives 000A
    // 0001 FFFF FFFF) and refuses 70000. CAL:NEW needs three numbers, none empty, its middle one
    // at most 255. MODE takes 0-255 and drops anything else without a reply; memory and default
    // rows send one byte on command 0x06, the backplane's on id 143.
    rows({
        {":DIAG1:OPT 6", {}, 1, {card(1, 0x17, "0006000000000000")}},
        {":DIAG1:OPT 10,1,65535,-1", {}, 1, {card(1, 0x17, "000A0001FFFFFFFF")}},
        {":DIAG1:OPT", {"missing argument"}, 0, {}},
        {":DIAG1:OPT 6,70000", {"argument out of range"}, 0, {}},
        {":DIAG2:CLAS 1", {"missing argument"}, 0, {}},
        {":DIAG2:CLAS", {"missing argument"}, 0, {}},
        {":DIAG1:DAT:CAL:NEW 10,20", {"syntax error in argument"}, 0, {}},
        {":DIAG1:DAT:CAL:NEW 10,,20", {"syntax error in argument"}, 0, {}},
        {":DIAG1:DAT:CAL:NEW 10,0,20", {}, 1, {card(1, 0x08, "000A0014")}},
        {":DIAG1:DAT:CAL:NEW 10,256,20", {"argument out of range"}, 0, {}},
        {":DIAG1:MODE 255", {}, 1, {card(1, 0x0B, "FF00000000000000")}},
        {":DIAG1:MODE 256", {}, 0, {}},
        {":DIAG1:MODE -1", {}, 0, {}},
        {":DIAG1:MODE 4294967297", {}, 0, {}},
        {":DIAG1:EEPR:LOAD", {}, 1, {card(1, 0x06, "01")}},
        {":DIAG1:EEPR:WRIT", {}, 1, {card(1, 0x06, "00")}},
        {":DIAG1:DEF:REC", {}, 1, {card(1, 0x06, "02")}},
        {":DIAG1:DEF:FACT", {}, 1, {card(1, 0x06, "03")}},
        {":DIAG4:DEF:REC", {}, 0, {"143#02"}},
        {":DIAG4:DEF:FACT", {}, 0, {"143#03"}},
        {":DIAG1:CURR:REC", {}, 0, {}},   // no probe: nothing
        {":DIAG1:ZERO:STAT?", {"4"}, 0, {}},
        {":DIAG4:TEMP?", {"0.0"}, 0, {}},
        {":DIAG1:AVER 9999999999", {"argument out of range"}, 0, {}},
        {":DIAG6:OPT 6", {}, 0, {}},
    });
    // 255 is what stays stored: the dropped 256, -1 and 2^32 + 1 rows left it.
    EXPECT_EQ(ch1.getDiagMode(), 255);
    // Option 7: the channel reads its settings file again (and sends what
    // it holds); no option frame goes to the card.
    meter.frames(1);
    EXPECT_EQ(ask(":DIAG1:OPT 7,1,2,3"), Lines{});
    for (const std::string& frame : meter.frames(1)) EXPECT_NE(frame.substr(0, 4), "177#") << frame;
    ask(":DIAG1:AVER 12");
    // AVER gives no reply, so its effect is checked on the channel.
    EXPECT_EQ(ch1.getSamplesPerAverage(), 12);
    // The backplane memory: its frame, then option 10 to every card.
    EXPECT_EQ(ask(":DIAG4:EEPR:WRIT"), Lines{});
    EXPECT_EQ(meter.backplaneFrames(), Lines{"143#00"});
    // card(s, 0x17, ...) gives each slot its own id: 177#, 197# and 1B7#.
    for (unsigned s = 1; s <= 3; ++s) EXPECT_EQ(meter.frames(s), Lines{card(s, 0x17, "000A000000000000")});
}

// Option 7 goes through the meter, which judges the waveform view's trigger
// channel once the channel's record is applied: the trigger's channel read
// DC from its file (the user's DC), its card given up so that no answer of
// the card comes to judge it, gives way to the first ready AC channel at
// once, in the record too.
TEST_F(FamiliesTest, OptionSevenJudgesTheTriggerChannelOnceTheRecordIsApplied) {
    // Channels 1 and 2 get a probe and mode 1 confirmed by a mode reply, so both are ready when
    // the trigger is judged.
    for (unsigned slot : {1u, 2u}) {
        Channel& ch = meter.channel(slot);
        ch.insertProbe("P", "S");
        ch.setMode(1);
        ch.onModeReply(1, 0, 610.0f);
    }
    meter.enterWaveformMode();
    meter.setTriggerChannel(2);
    // The card is given up and the file written before option 7, which reads the file and only
    // then judges the trigger channel.
    meter.channel(2).markNoCard();
    testsupport::writeFile(platform::dataFile("ch2"), "mode: 0\n");
    EXPECT_EQ(ask(":DIAG2:OPT 7"), Lines{});
    // Channel 2 now reads mode 0 from its file, so channel 1 takes over at once and the settings
    // file records it.
    EXPECT_EQ(meter.getTriggerChannel(), 1);
    EXPECT_EQ(meter.getSettingsFile().value("triggerchannel:"), "1");
}

// The diagnostic reading the channel serves, as the card gives it: none
// before the first of its mode, none outside a diagnostic mode.
TEST_F(FamiliesTest, RawDcReplyKeepsTheCardsDecimalsWithinReason) {
    Channel& ch = meter.channel(2);
    ch.insertProbe("P", "S");
    // A reading set before any diagnostic mode reply must not be served.
    ch.setReading(12.0f);
    services.errors->clear();
    EXPECT_EQ(ask(":DIAG2:DAT:RAW:DC?"), Lines{}) << "a reading of the flux";
    EXPECT_EQ(reply(":SYST:ERR?"), "-200,\"Execution error; :DIAG:DAT:RAW:DC? n/a outside a diagnostic mode\"");
    ch.setDiagModeRaw(2);
    // The mode reply gives decimals and unit; the earlier reading of 12.0 no longer counts
    // afterwards, so the query finds none.
    ch.onDiagModeReply(3, "V");
    EXPECT_EQ(ask(":DIAG2:DAT:RAW:DC?"), Lines{"NPC"}) << "the mode's stream has no reading yet";
    EXPECT_EQ(reply(":SYST:ERR?"), "-200,\"Execution error; :DIAG:DAT:RAW:DC? with no reading yet\"");
    const struct {
        int decimals;
        const char* unit;
        const char* reply;
    } cases[] = {
        {3, "V", "0.001 V"}, {0, "CTrms", "0 CTrms"},
        // Decimals a card should never send: at most 9, never negative.
        {200, "V", "0.001234500 V"}, {-5, "V", "0 V"},
    };
    // setReading follows each mode reply because a mode reply leaves no reading; 0.0012345 with 3
    // decimals gives "0.001", 200 is held to 9 and -5 to 0.
    for (const auto& c : cases) {
        ch.onDiagModeReply(c.decimals, c.unit);
        ch.setReading(0.0012345f);
        EXPECT_EQ(ask(":DIAG2:DAT:RAW:DC?"), Lines{c.reply});
    }
}

// ---- Streaming

TEST_F(FamiliesTest, StreamingWithoutAProbeAnswersNpcAndQueuesTheError) {
    // Channel 2 has no probe, so the stream answers NPC once and queues an execution error.
    EXPECT_EQ(ask(":MEAS2:FLUX:STR? 5"), Lines{"NPC"});
    EXPECT_EQ(nextError(), "-200,\"Execution error; :MEAS#:FLUX:STR? with no card\"");
    EXPECT_EQ(ask("*ESR?"), Lines{"144"});   // power-on bit 7 and execution error bit 4
}

TEST_F(FamiliesTest, StreamingSendsEveryReadingUntilItsTimeIsUp) {
    Channel& ch = meter.channel(3);
    ch.insertProbe("HP-1", "S1");
    ch.setReading(12.5f);
    // start runs the reader that takes fed lines; feed, linesRead and waitForReplies rely on it.
    server->start();
    // A repeated command restarts the stream; it never doubles it.
    // (The reader takes a line only when it has done the one before: the
    // *CLS after each command shows that the command has been handled.)
    server->feed(":MEAS3:FLUX:STR? 30\n:MEAS3:FLUX:STR? 30\n*CLS\n");
    // All three lines read means both stream commands were handled before the readings below are
    // emitted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->linesRead() == 3; }));
    for (int i = 0; i < 3; ++i) ch.signalNewReading().emit(3);
    ASSERT_TRUE(server->waitForReplies(3));
    // Three readings with one stream running give exactly three replies; a doubled stream would
    // give six.
    EXPECT_EQ(server->takeReplies(), Lines(3, "012.5"));   // the 30 kG range's %05.1f
    // Another channel's readings are not streamed; a new command ends it.
    meter.channel(1).signalNewReading().emit(1);
    server->feed(":MEAS3:FLUX:STR? 0\n*CLS\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->linesRead() == 5; }));
    ch.signalNewReading().emit(3);
    // The stream ended with STR? 0, so 300 ms pass without a reply.
    EXPECT_FALSE(server->waitForReplies(1, std::chrono::milliseconds(300)));
    // Two seconds: a reading after them is not sent.
    server->feed(":MEAS3:FLUX:STR? 2\n*CLS\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->linesRead() == 7; }));
    ch.signalNewReading().emit(3);
    ASSERT_TRUE(server->waitForReplies(1));
    // Sleeps past the two seconds counted from the command, with a 100 ms margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ch.signalNewReading().emit(3);
    // No takeReplies since the previous wait, so a count of 2 would mean the late reading was
    // sent.
    EXPECT_FALSE(server->waitForReplies(2, std::chrono::milliseconds(300)));
}

// Readings streamed while a report is answered never fall between its lines.
TEST_F(FamiliesTest, StreamedLinesNeverSplitAReport) {
    Channel& ch = meter.channel(1);
    ch.insertProbe("HP-1", "S1");
    ch.setReading(7.0f);
    // Starts a 60 s stream; the command itself answers nothing.
    EXPECT_EQ(ask(":MEAS1:FLUX:STR? 60"), Lines{});
    const Lines report = ch.probeDataReport();
    ASSERT_GT(report.size(), 5u);
    std::atomic<bool> done{false};
    // Emits readings as fast as it can until done, from a thread other than the one asking for
    // reports.
    std::thread readings([&] {
        while (!done) ch.signalNewReading().emit(1);
    });
    Lines all;
    for (int i = 0; i < 20; ++i) {
        // command returns the report lines; streamed lines that arrived meanwhile are collected by
        // takeReplies after a short pause.
        Lines got = server->command(":DIAG1:REP:PROB?");
        all.insert(all.end(), got.begin(), got.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        got = server->takeReplies();
        all.insert(all.end(), got.begin(), got.end());
    }
    done = true;
    readings.join();
    // Ends the stream once the emitting thread has stopped.
    ask(":MEAS1:FLUX:STR? 0");
    int reports = 0;
    // Each report begins with an empty line and its title ("Channel 1 General Probe Data").
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i] != report[1]) continue;
        // A report cut off at the end of the collected lines fails here instead of reading past
        // it.
        ASSERT_LE(i - 1 + report.size(), all.size());
        EXPECT_EQ(Lines(all.begin() + i - 1, all.begin() + i - 1 + report.size()), report);
        ++reports;
    }
    // Twenty matches, one per request, show each report arrived whole with no streamed line
    // inside.
    EXPECT_EQ(reports, 20);
}

// ---- Correction tables and probe offsets

TEST_F(FamiliesTest, TableElementsByGroupWithTheirArgumentErrors) {
    Channel& ch = meter.channel(1);
    // Table sizes and four elements given as the card would report them, by table number and
    // index.
    ch.onCalTableSizes(10, 10, 12);
    ch.onCalTableElement(0, 0, 1.5f);
    ch.onCalTableElement(2, 3, -0.25f);
    ch.onCalTableElement(12, 14, 3.0f);
    ch.onCalTableElement(13, 11, 2.0f);
    // Reads take a group and an index and answer from the copy: an index past the table's size
    // answers "0.000000", even 2^32, while a write refuses it with "index out of range". A group
    // outside its range gives "invalid range", or "invalid table" for an FCOR write. Writes go as
    // command 0x08 with 02, a table byte, an index byte and the float's bits.
    rows({
        {":DIAG1:DAT:CAL:DCL? 4,0", {"1.500000"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? 1,3", {"-0.250000"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? 5,0", {"invalid range"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? -1,0", {"invalid range"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? 4", {"syntax error in argument"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL?", {"missing argument"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? 4,99", {"0.000000"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL? 4,4294967296", {"0.000000"}, 0, {}},
        {":DIAG1:DAT:CAL:FCOR? 7,14", {"3.000000"}, 0, {}},
        {":DIAG1:DAT:CAL:FCOR? 8,0", {"invalid range"}, 0, {}},
        {":DIAG1:DAT:CAL:RMSL? 4,11", {"2.000000"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL 4,9,1.25", {}, 1, {card(1, 0x08, "020009" + floatHex(1.25f))}},
        {":DIAG1:DAT:CAL:DCL 0,10,1", {"index out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL 5,0,1", {"invalid range"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL 4,0", {"syntax error in argument"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL", {"missing argument"}, 0, {}},
        {":DIAG1:DAT:CAL:FCOR 8,0,1", {"invalid table"}, 0, {}},
        {":DIAG1:DAT:CAL:FCOR 0,2,0.5", {}, 1, {card(1, 0x08, "020502" + floatHex(0.5f))}},
        {":DIAG1:DAT:CAL:FCOR 4,14,0.5", {}, 1, {card(1, 0x08, "02090E" + floatHex(0.5f))}},
        {":DIAG1:DAT:CAL:RMSL 0,-1,1", {"index out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:RMSL 0,4294967296,1", {"index out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:RMSL 3,1,2", {}, 1, {card(1, 0x08, "021101" + floatHex(2.0f))}},
        {":DIAG1:DAT:CAL:RMSL 3,1,NAN", {"argument out of range"}, 0, {}},
        {":DIAG1:DAT:CAL:DCL 4,9,-INF", {"argument out of range"}, 0, {}},
        {":DIAG4:DAT:CAL:DCL? 4,0", {}, 0, {}},
    });
}

TEST_F(FamiliesTest, ProbeOffsetsByRowAndColumn) {
    // Constants 44 and 80 of channel 2's copy, read back below as probe and range offsets by row
    // and column.
    meter.channel(2).onCalParameter(44, 17.0f);
    meter.channel(2).onCalParameter(80, 0.5f);
    // Rows or columns past 4, 2^32 included, get no reply and no frame. POFF sends 12.7 as 12.0
    // while ROFF keeps 12.7; both use card command 0x07 like the other constants.
    rows({
        {":DIAG2:DAT:CAL:POFF? 4,3", {"17"}, 0, {}},
        {":DIAG2:DAT:CAL:ROFF? 3,3", {"0.5000"}, 0, {}},
        {":DIAG2:DAT:CAL:POFF? 5,0", {}, 0, {}},
        {":DIAG2:DAT:CAL:POFF? 0,4", {}, 0, {}},
        {":DIAG2:DAT:CAL:POFF? 0", {"syntax error in argument"}, 0, {}},
        {":DIAG2:DAT:CAL:POFF?", {"missing argument"}, 0, {}},
        {":DIAG2:DAT:CAL:POFF 0,0,12.7", {}, 2, {card(2, 0x07, "012D" + floatHex(12.0f))}},
        {":DIAG2:DAT:CAL:ROFF 4,0,12.7", {}, 2, {card(2, 0x07, "013D" + floatHex(12.7f))}},
        {":DIAG2:DAT:CAL:ROFF 4294967296,0,1", {}, 0, {}},
        {":DIAG2:DAT:CAL:ROFF 4,0", {"syntax error in argument"}, 0, {}},
        {":DIAG2:DAT:CAL:ROFF 4,0,NAN", {"argument out of range"}, 0, {}},
    });
}

// ---- Reports

TEST_F(FamiliesTest, ReportsAreTheModelsLinesInOrder) {
    Channel& ch = meter.channel(3);
    ch.insertProbe("HP-1", "S1");
    // Small tables, a probe and board texts so each report has content beyond its headings.
    ch.onCalTableSizes(3, 3, 3);
    ch.setBoardTexts("M3", "R3", "S3", "D3");
    struct Case {
        const char* line;
        Lines expected;
    } cases[] = {
        {":DIAG3:REP:DUMP?", ch.configurationDump()},
        {":DIAG3:REP:TABL?", ch.parameterTableReport()},
        {":DIAG3:REP:PROB?", ch.probeDataReport()},
        {":DIAG3:REP:PROB:DCL?", ch.probeDcLinearityReport()},
        {":DIAG3:REP:PROB:ACFR?", ch.probeAcCorrectionReport()},
        {":DIAG4:REP?", meter.backplaneInfoReport()},
        {":DIAG:BACK:REP?", meter.backplaneInfoReport()},
    };
    for (const Case& c : cases) {
        // Guards against comparing two empty or near-empty lists, which would pass without testing
        // the handler.
        ASSERT_GT(c.expected.size(), 3u) << c.line;
        EXPECT_EQ(ask(c.line), c.expected) << c.line;
    }
    // Channel 5 names no card, so no report lines.
    EXPECT_EQ(ask(":DIAG5:REP:DUMP?"), Lines{});

    // The memory dump: option 6 to the card, a second for its frames, then the lines.
    meter.frames(3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(":DIAG3:REP:PROB:MEM?"), ch.probeMemoryDump());
    // The dump waits at least one second for the card's frames before answering.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(meter.frames(3), Lines{card(3, 0x17, "0006000000000000")});
}

TEST_F(FamiliesTest, BootloadReportAnswersOneWordPerLine) {
    // Without a log file the query answers nothing.
    EXPECT_EQ(ask(":DIAG:BOOT?"), Lines{});
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next query reads it.
    std::ofstream(platform::dataFile("bootload.log")) << "1510\n1498\n1502\n";
    EXPECT_EQ(ask(":DIAG:BOOT?"), (Lines{"1510", "1498", "1502"}));
}

}  // namespace
