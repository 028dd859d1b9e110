/*
 * Simulates one channel card on a CAN link. The constructor loads fixed board text, default
 * calibration parameters and correction tables. It connects one handler to each host request
 * signal on the link, registers a stream tick, and starts the capture thread and the link reader.
 * Host requests come in through those handlers, which change the card's state and mostly answer on
 * the same link. Zero runs each get a thread, listed in zeroRuns under zeroMutex. The destructor
 * stops things in a fixed order: the tick, the stop flag, the reader, the zero runs, the capture
 * thread, then the link.
 */
#include "simulator/ChannelSim.h"

#include "can/CANinterface.h"
#include "can/FrameCodec.h"
#include "console/Console.h"
#include "ranges/RangeSpecTable.h"
#include "ranges/TimebaseSpecTable.h"
#include "simulator/StreamTicker.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns a float into its bit pattern as an int, the form sendProbeDataValue and
// sendProbeDataIndexed take.
int floatBits(float value) { return static_cast<int>(can::floatBits(value)); }

// Tick period and the rate reported for a measurement mode and frequency
// range, and how many of the card's own ticks a tick stands for.
struct TickRate {
    int periodUs;
    float rate;
    int ownTicks;
};

// Mode 0 is always slow. Mode 1 picks by frequency range: 1 is slow, 2 or 3 is low frequency, and
// any other range is fast. Every other mode is fast. For example, mode 1 with range 3 gives a
// 78125 µs period at 12.8 samples a second.
TickRate tickRateFor(int mode, int freqRange) {
    constexpr TickRate slow{3276, 305.2f, 1};
    constexpr TickRate lowFrequency{78125, 12.8f, 1};
    constexpr TickRate fast{1638, 610.5f, 1};
    if (mode == 0) return slow;
    if (mode == 1) {
        if (freqRange == 1) return slow;
        if (freqRange == 2 || freqRange == 3) return lowFrequency;
        return fast;
    }
    return fast;
}

// The period before the host has set a mode.
constexpr TickRate kStartRate{1800, 555.6f, 1};

// A rate divided by the card's rate divisor; below 100 samples a second it
// is kept (see ChannelSim's constructor).
TickRate divided(TickRate own, int divisor) {
    // For example, fast with divisor 4 becomes 6552 µs, 152.6 a second and 4 own ticks per tick.
    // Low frequency (12.8 a second) is never divided, and neither is any rate with a divisor of 1
    // or less.
    if (divisor <= 1 || own.rate < 100.0f) return own;
    return {own.periodUs * divisor, own.rate / static_cast<float>(divisor), divisor};
}

struct DiagReply {
    int mode;
    int value;
    const char* text;
};

constexpr DiagReply kDiagReplies[] = {
    {1, 9, "Vrms"},
    {2, 0, "CTrms"},
    {3, 9, "Vavg"},
    {4, 0, "CTavg"},
};

// Indexed by board string k = slot / 2, so the eight slots 0..7 map onto these four names.
const char* const kBoardTextNames[] = {"_model = ", "_rev = ", "_serial = ", "_calDate = "};

// Correction tables by group: A, B and C have the lengths the host chooses,
// the fixed tables always 15 elements.
constexpr int kTablesA[] = {0, 1, 2, 3, 4};
// Table numbers by group: A is 0-4, B is 5-8, fixed is 9-12 plus 18 and 19, and C is 13-17.
constexpr int kTablesB[] = {5, 6, 7, 8};
constexpr int kTablesFixed[] = {9, 10, 11, 12, 18, 19};
constexpr int kTablesC[] = {13, 14, 15, 16, 17};

}  // namespace

// The divisor is clamped into 1..kMaxRateDivisor before the start period is derived. For example,
// divisor 2 turns kStartRate into 3600 µs, since 555.6 is at least 100.
ChannelSim::ChannelSim(int channel_, const char* interfaceName, double /*unused*/, double noise, int divisor)
    : channel(channel_), link(new CANinterface(interfaceName)),
      sine(std::make_unique<SineTable>(TimebaseSpecTable::samplePeriodUs(0))),
      rateDivisor(std::clamp(divisor, 1, kMaxRateDivisor)),
      tickPeriodUs(divided(kStartRate, rateDivisor).periodUs),
      ownTicksPerTick(divided(kStartRate, rateDivisor).ownTicks) {
    board.set(0, "111112222233333");   // all 15 bytes, no terminator
    board.set(1, "111");
    board.set(2, "1111");
    board.set(3, "01-01-1111");
    noiseLevel = noise;

    // rangeTable must be set before _lookupRangeSpec reads it. tables must be resized to
    // kTableCount before the create calls index into it.
    rangeTable = RangeSpecTable::instance();
    _setDefaultCalParameters();
    tables.resize(kTableCount);
    _createTablesA(10);
    _createTablesB(10);
    _createTablesC(12);
    _lookupRangeSpec();

    // For channel 1 the value is 96 (0x60). Mask 0x0E0 covers bits 5 to 7, where channel + 2 is
    // placed.
    link->setFilter((channel + 2) << 5, 0x0E0);
    // Every handler is connected before startReader at the end, so the reader never delivers a
    // request before its handler exists.
    link->signalSetModeRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleSetMode));
    link->signalSetRangeRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleSetRange));
    link->signalTriggerModeRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleTriggerMode));
    link->signalWaveformRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleWaveformRequest));
    link->signalStopWaitingRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleStopWaiting));
    link->signalTriggerLevelRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleTriggerLevel));
    link->signalBoardInfoRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleBoardInfo));
    link->signalResetPeaksRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleResetPeaks));
    link->signalSendAllRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleSendAll));
    link->signalCalSaveToEepromRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleCalSaveToEeprom));
    link->signalCalLoadFromEepromRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handlCalLoadFromEeprom));
    link->signalCalSetParameterRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleCalSetParameter));
    link->signalCalCreateNewTablesRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleCalCreatNewTables));
    link->signalSetCalTableElementRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleSetCalTableElement));
    link->signalHelloRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleHello));
    link->signalSetDiagModeRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleSetDiagMode));
    link->signalZeroRequest().connect(sigc::mem_fun(*this, &ChannelSim::_handleZero));

    // The period is read through the lambda, so a new tickPeriodUs from _handleSetMode takes
    // effect without registering again.
    streamHandle = sim::StreamTicker::add([this] { return int(tickPeriodUs); }, [this] { _streamTick(); });
    captureThread = std::thread(&ChannelSim::_captureLoop, this);
    link->startReader();
}

ChannelSim::~ChannelSim() {
    // No tick runs from here on.
    sim::StreamTicker::remove(streamHandle);
    // Once stopped, no handler starts a zero run and every sleep ends at once.
    stopFlag.stop();
    // The reader is stopped before the zero runs are collected, so a request still arriving cannot
    // start a new run.
    link->stopReader();
    // The runs are swapped out under zeroMutex but joined outside it. _handleZero takes that mutex
    // and checks the stop flag under it, so after this swap it cannot add a run.
    std::vector<ZeroRun> runs;
    {
        std::lock_guard<std::mutex> lock(zeroMutex);
        runs.swap(zeroRuns);
    }
    for (auto& run : runs) run.thread.join();
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        // captureStopping is set under captureMutex before the notify, so the capture loop cannot
        // miss the wake-up between its check and its wait.
        captureStopping = true;
    }
    captureCv.notify_all();
    captureThread.join();
    // Joins the reader; a handler still running may yet send on the link.
    delete link;
}

// ---- Operations called by main -------------------------------------------

void ChannelSim::_setChannelId(int code) { axisCode = code; }

// A new probe class picks a different range spec for the current range.
void ChannelSim::_setProbeType(int cls) {
    probeClass = cls;
    _lookupRangeSpec();
}

// Status 2 sends the whole probe record, which begins with presence 2 itself. Any other status
// sends only the presence.
void ChannelSim::_setStatus(int status) {
    probeStatus = status;
    if (status == 2)
        _sendProbeData();
    else
        link->sendProbePresence(channel, status);
}

void ChannelSim::_lookupRangeSpec() {
    currentRange = rangeTable->lookup(range, 0, probeClass);
}

void ChannelSim::setEnabled(bool on) {
    // exchange returns the old value, so setting the same state twice leaves the reader alone
    // rather than starting or stopping it again.
    if (enabled.exchange(on) == on) return;
    if (on)
        link->startReader();
    else
        link->stopReader();
}

void ChannelSim::_sendCardEvent(int code) { link->sendCardEvent(channel, code); }

void ChannelSim::_sendProbeMemoryImage(const unsigned char* image, int size) {
    // Each item is a two-byte big-endian offset followed by four image bytes, sent as probe data
    // item 23. For example, size 10 sends offsets 0 and 4; bytes 8 and 9, fewer than four, are not
    // sent.
    for (int index = 0; index + 4 <= size; index += 4) {
        const char item[6] = {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF),
                              static_cast<char>(image[index]), static_cast<char>(image[index + 1]),
                              static_cast<char>(image[index + 2]), static_cast<char>(image[index + 3])};
        link->sendProbeDataBytes(channel, 23, item, 6);
    }
}

float ChannelSim::fullScale() const {
    const RangeSpec* spec = currentRange;
    // Gives 0 when the lookup found no range spec.
    return spec ? spec->getFullScale() : 0.0f;
}

// ---- Calibration data -----------------------------------------------------

void ChannelSim::_setDefaultCalParameters() {
    static const float kFirst[] = {4038.133f, 403.8133f, 40.38133f, 4.038133f, 0.3333333f,
                                   200.6567f, 20.65667f, 2.656667f, 1.008f};
    // Parameters 0-8 come from kFirst, and 9-39 get 1 + i/1000 (for example, 25 gets 1.025). The
    // rest stay 0. This needs kCalParameterCount to be at least 40.
    calParameters.assign(kCalParameterCount, 0.0f);
    for (int i = 0; i < 9; ++i) calParameters[i] = kFirst[i];
    for (int i = 9; i <= 39; ++i) calParameters[i] = static_cast<float>(1.0 + i / 1000.0);
}

void ChannelSim::_createTablesA(int length) {
    lengthA = length;
    for (int t : kTablesA) tables[t].assign(length, 1.0f);
}

void ChannelSim::_createTablesB(int length) {
    lengthB = length;
    for (int t : kTablesB) tables[t].assign(length, 1.0f);
    // The fixed tables are refilled along with B, so every host create request also resets them to
    // 1.0.
    for (int t : kTablesFixed) tables[t].assign(kFixedTableLength, 1.0f);
}

void ChannelSim::_createTablesC(int length) {
    lengthC = length;
    for (int t : kTablesC) tables[t].assign(length, 1.0f);
}

void ChannelSim::_sendCalTables() {
    // Elements go out index by index, each index across every table of the group. For example,
    // lengthA 10 sends 50 elements for group A.
    auto sendGroup = [this](const int* group, int groupSize, int length) {
        for (int index = 0; index < length; ++index)
            for (int k = 0; k < groupSize; ++k)
                link->sendCalTableElement(channel, group[k], index, tables[group[k]][index]);
    };
    sendGroup(kTablesA, 5, lengthA);
    sendGroup(kTablesB, 4, lengthB);
    sendGroup(kTablesFixed, 6, kFixedTableLength);
    sendGroup(kTablesC, 5, lengthC);
}

// ---- Probe data -----------------------------------------------------------

void ChannelSim::_sendProbeData() {
    // Presence 2 goes first, then items 0 to 6: text, zeros, date pieces and the config bytes.
    link->sendProbePresence(channel, 2);
    link->sendProbeDataBytes(channel, 0, "ABC123", 6);
    link->sendProbeDataBytes(channel, 1, "456789", 6);
    link->sendProbeDataBytes(channel, 2, "012345", 6);
    const char zeros[4] = {0, 0, 0, 0};
    link->sendProbeDataBytes(channel, 3, zeros, 4);
    link->sendProbeDataBytes(channel, 4, "04-20-", 6);
    link->sendProbeDataBytes(channel, 5, "2020", 4);
    // Byte 1 carries the axis code and byte 6 the probe class, both loaded atomically.
    const char config[7] = {2, static_cast<char>(axisCode.load()), 0, 0, 0, 1,
                            static_cast<char>(probeClass.load())};
    link->sendProbeDataBytes(channel, 6, config, 7);

    // Sensitivity multiplier by probe class: 0.001X ... 1000X.
    const float multiplier = static_cast<float>(std::pow(10.0, probeClass.load() - 3));
    const struct {
        int item;
        float value;
    } values[] = {{7, 10.0f}, {8, 10.0f}, {9, multiplier}, {10, 10.0f}, {11, 2.0f},
                  {12, 0.0f}, {13, 0.0f}, {14, 1.0f}, {15, 1.0f}, {20, 26.3f}};
    for (const auto& v : values) link->sendProbeDataValue(channel, v.item, floatBits(v.value));

    // Items 16 and 17 send 61 and 40 entries, all 1.0.
    for (int i = 0; i <= 60; ++i) link->sendProbeDataIndexed(channel, 16, i, floatBits(1.0f));
    for (int i = 0; i <= 39; ++i) link->sendProbeDataIndexed(channel, 17, i, floatBits(1.0f));

    const char mainChecksums[4] = {0x12, 0x34, 0x56, 0x78};
    const char tempChecksums[4] = {static_cast<char>(0x87), 0x65, 0x43, 0x21};
    link->sendProbeDataBytes(channel, 21, mainChecksums, 4);
    link->sendProbeDataBytes(channel, 22, tempChecksums, 4);
}

// ---- Host commands ---------------------------------------------------------

void ChannelSim::_handleSetMode(int newMode, int newFreqRange) {
    // The mode itself is not stored; only the period, own ticks and frequency range are kept. The
    // reply reports the divided rate.
    const TickRate tick = divided(tickRateFor(newMode, newFreqRange), rateDivisor);
    tickPeriodUs = tick.periodUs;
    ownTicksPerTick = tick.ownTicks;
    freqRange = newFreqRange;
    link->sendModeReply(channel, newMode, newFreqRange, tick.rate);
}

void ChannelSim::_handleSetRange(int newRange) {
    // Ranges 0-3 switch to manual and get a reply. Range 4 turns autorange on with no reply and
    // keeps the current range. Any other value is ignored.
    if (newRange >= 0 && newRange <= 3) {
        autorange = false;
        range = newRange;
        _lookupRangeSpec();
        link->sendRangeReply(channel, newRange);
    } else if (newRange == 4) {
        autorange = true;
    }
}

void ChannelSim::_handleTriggerMode(int newMode) {
    triggerMode = newMode;
    link->sendTriggerModeReply(channel, newMode);
}

void ChannelSim::_handleStopWaiting() { waitingForTrigger = false; }

void ChannelSim::_handleTriggerLevel(float level) { triggerLevel = level; }

void ChannelSim::_sendBoardInfoString(int k) {
    // String k occupies slots 2k and 2k+1; each is sent as a half.
    for (int slot = 2 * k; slot <= 2 * k + 1; ++slot)
        link->sendBoardInfo(channel, slot, board.half(slot), sim::BoardInfo::kHalf);
}

void ChannelSim::_handleBoardInfo(int slot, const char* text) {
    if (slot < 0 || slot > 7) return;
    // A slot the board store refuses is neither printed nor echoed.
    if (!board.store(slot, text)) return;
    const int k = slot / 2;
    console::say(kBoardTextNames[k], board.text(k));
    _sendBoardInfoString(k);
}

void ChannelSim::_handleResetPeaks() {
    peakMax = -30000.0f;
    peakMin = 30000.0f;
}

void ChannelSim::_handleSendAll() {
    // The order is board strings, parameters, table sizes, tables and probe. Card ready goes out
    // only after all of that state.
    synced = true;
    for (int k = 0; k < 4; ++k) _sendBoardInfoString(k);
    for (int index = 0; index < kCalParameterCount; ++index)
        link->sendCalParameter(channel, index, calParameters[index]);
    link->sendCalTableSizes(channel, lengthA, lengthB, lengthC);
    _sendCalTables();
    // The probe as it stands: a probe found and not read yet is reported as
    // found, so that a host that asks meanwhile is told the truth.
    if (probeStatus == 2)
        _sendProbeData();
    else
        link->sendProbePresence(channel, probeStatus);
    link->sendCardReady(channel);
}

void ChannelSim::_handleCalSaveToEeprom() { console::say("_handleCalSaveToEeprom"); }

void ChannelSim::_handlCalLoadFromEeprom() { console::say("_handlCalLoadFromEeprom"); }

void ChannelSim::_handleCalSetParameter(int index, float value) {
    console::say("_handleCalSetParameter ", index, ", ", static_cast<double>(value));
    // An index outside 0..kCalParameterCount-1 is dropped silently. An accepted one is echoed
    // back.
    if (index < 0 || index >= kCalParameterCount) return;
    calParameters[index] = value;
    link->sendCalParameter(channel, index, value);
}

// The three lengths are passed on unchecked. Every table is rebuilt at 1.0 and then sent in full.
void ChannelSim::_handleCalCreatNewTables(int a, int b, int c) {
    console::say("_handleCalCreatNewTables ", a, ", ", b, ", ", c);
    _createTablesA(a);
    _createTablesB(b);
    _createTablesC(c);
    link->sendCalTableSizes(channel, a, b, c);
    _sendCalTables();
}

void ChannelSim::_handleSetCalTableElement(int table, int index, float value) {
    // Only tables 0-17 can be written, so 18 and 19 keep the value their create call gave them.
    // The index is checked against the length of the table's group.
    if (table < 0 || table > 17) return;
    int length;
    if (table <= 4)
        length = lengthA;
    else if (table <= 8)
        length = lengthB;
    else if (table <= 12)
        length = kFixedTableLength;
    else
        length = lengthC;
    if (index < 0 || index >= length) return;
    tables[table][index] = value;
    console::say("_handleSetCalTableElement ", table, ", ", index, ", ", static_cast<double>(value));
    link->sendCalTableElement(channel, table, index, value);
}

void ChannelSim::_handleHello() { link->sendHelloReply(channel); }

void ChannelSim::_handleSetDiagMode(int newMode) {
    for (const auto& reply : kDiagReplies) {
        if (reply.mode == newMode) {
            link->sendDiagModeReply(channel, reply.value, reply.text);
            return;
        }
    }
    link->sendDiagModeReply(channel, 0, "??");
}

void ChannelSim::_handleZero(int zeroMode, int /*unused*/) {
    // Only zero mode 0 starts a run. The stop flag is checked under zeroMutex, which pairs with
    // the destructor's swap.
    if (zeroMode != 0) return;
    std::lock_guard<std::mutex> lock(zeroMutex);
    if (stopFlag.isStopped()) return;
    // Let go of the runs that have ended.
    for (auto it = zeroRuns.begin(); it != zeroRuns.end();) {
        // Finished runs are joined and removed here, so the list grows only by the runs still
        // going.
        if (it->done->load()) {
            it->thread.join();
            it = zeroRuns.erase(it);
        } else {
            ++it;
        }
    }
    // done is shared between the thread and its list entry, so the flag outlives whichever lets go
    // of it first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    zeroRuns.push_back({std::thread([this, done] {
                            _zeroLoop();
                            *done = true;
                        }),
                        done});
}
