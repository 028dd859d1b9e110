/*
 * Plays a card on a CAN bus for the channel tests: a recorder thread reads every frame, keeps
 * those the host sends to this card's node (plus every classifier frame) and answers some commands
 * through a separate sender. Tests query the recorded frames by command, and `catchUp` sends a
 * marker frame and waits for the recorder to read it back, so that every frame sent before the
 * marker has been recorded. The constructor starts the recorder and the destructor stops it.
 */
#include "ScriptedCard.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace channeltest {

namespace {
constexpr unsigned kHostNode = 1;
// A card's catch-up marker: from and to a node no program on the bus has,
// so that the hosts' filters (frames from a card's node, frames to the host)
// drop it.  It carries the card's number in the process and its count: the
// other scripted cards on the bus read it too.
constexpr canid_t kMarkerId = 7u << 8 | 7u << 5;
// Counts cards made in this process; each card takes the next count as its marker owner, so its
// own markers tell apart from those of other cards on the bus.
std::atomic<std::uint32_t> cardsMade{0};

// Classifier frames are keyed by their whole id; every other frame is keyed by the low five bits
// of its id, its command.
unsigned commandOf(const can_frame& f) {
    return f.can_id == kClassifierId ? kClassifierId : (f.can_id & 0x1F);
}

// Writes the float's bit pattern most significant byte first; `gainOf` reads bytes 1 to 4 back in
// the same order.
void putFloat(char* d, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    d[0] = static_cast<char>(bits >> 24);
    d[1] = static_cast<char>(bits >> 16);
    d[2] = static_cast<char>(bits >> 8);
    d[3] = static_cast<char>(bits);
}
}  // namespace

float gainOf(const can_frame& f) {
    const std::uint32_t bits = std::uint32_t(f.data[1]) << 24 | std::uint32_t(f.data[2]) << 16 |
                               std::uint32_t(f.data[3]) << 8 | f.data[4];
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

ScriptedCard::ScriptedCard(const std::string& bus, int ch)
    : cardChannel(ch), cardNode(static_cast<unsigned>(ch) + 2), markerOwner(++cardsMade),
      sender(std::make_unique<CANinterface>(bus.c_str())),
      listener(platform::openCanTransport(bus.c_str())) {
    // A scripted card streams only when a test feeds it: the card watch
    // would give it up between feeds.  Tests of the watch switch it on.
    ChannelModel::setCardWatchFloor(std::chrono::milliseconds(0));
    recorder = std::thread([this] { recordLoop(); });
}

ScriptedCard::~ScriptedCard() {
    // Waking the listener lets a pending read return before its 50 ms timeout, so the join does
    // not wait on a quiet bus.
    stop = true;
    listener->wake();
    recorder.join();
}

void ScriptedCard::recordLoop() {
    while (!stop) {
        can_frame f{};
        // A read that times out or fails only loops back to check `stop`.
        if (listener->read(f, 50) <= 0) continue;
        if (f.can_id == kMarkerId) {
            std::uint32_t marker[2];
            std::memcpy(marker, f.data, sizeof marker);
            if (marker[0] == markerOwner) markerSeen.store(marker[1]);
            continue;
        }
        // Bits 8 to 10 of an id give the source node and bits 5 to 7 the destination node.
        const unsigned source = (f.can_id >> 8) & 7;
        const unsigned destination = (f.can_id >> 5) & 7;
        if (source != kHostNode) continue;
        if (f.can_id != kClassifierId && destination != cardNode) continue;
        {
            // A frame is recorded before it is answered, so a test that sees a reply can also find
            // the command that caused it.
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(f);
        }
        answer(f);
    }
}

void ScriptedCard::answer(const can_frame& f) {
    if (f.can_id == kClassifierId) return;
    switch (f.can_id & 0x1F) {
    case kHello:
        if (answerHello) sender->sendHelloReply(cardChannel);
        break;
    case kSetRange:
        if (echoRange) {
            sender->sendRangeReply(cardChannel, f.data[0]);
            ++rangeReplies;
        }
        break;
    case kSetMode:
        if (echoMode) sender->sendModeReply(cardChannel, f.data[0], f.data[1], sampleRate);
        break;
    case kDadc:
        // Only a query (first byte 2) is answered, after the optional delay, with the query value
        // in bytes 1 to 4 sent from this card's node to the host.
        if (f.data[0] == 2 && answerQueries) {
            if (queryDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(queryDelayMs));
            char d[5] = {0};
            putFloat(d + 1, queryValue);
            sender->sendRawFrame(static_cast<int>(cardNode << 8 | kHostNode << 5 | kDadc), 5, d);
            ++answeredQueries;
        }
        break;
    default:
        break;
    }
}

std::vector<can_frame> ScriptedCard::frames(unsigned command) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<can_frame> out;
    for (const auto& f : recorded)
        if (commandOf(f) == command) out.push_back(f);
    return out;
}

std::vector<unsigned> ScriptedCard::commands() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<unsigned> out;
    for (const auto& f : recorded) out.push_back(commandOf(f));
    return out;
}

bool ScriptedCard::waitForCount(unsigned command, std::size_t n, std::chrono::milliseconds deadline) const {
    return testsupport::waitUntil([&] { return count(command) >= n; }, deadline);
}

bool ScriptedCard::catchUp(std::chrono::milliseconds deadline) {
    // Each call takes a higher number; the wait ends once the recorder has read this marker or a
    // later one, and it fails at once if the marker cannot be sent.
    const std::uint32_t n = markersSent.fetch_add(1) + 1;
    const std::uint32_t marker[2] = {markerOwner, n};
    char d[sizeof marker];
    std::memcpy(d, marker, sizeof marker);
    if (sender->sendRawFrame(static_cast<int>(kMarkerId), sizeof d, d) != 0) return false;
    return testsupport::waitUntil([&] { return markerSeen.load() >= n; }, deadline);
}

void ScriptedCard::clear() {
    // Catching up first keeps frames still on their way from landing in the record after it is
    // cleared.
    EXPECT_TRUE(catchUp()) << "the card did not catch up with the bus";
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

void ScriptedCard::insertProbe(int probeClass) {
    // Presence comes first, then the probe's data, as a card that finds a probe reports it.
    sender->sendProbePresence(cardChannel, 1);
    sendProbeData(probeClass);
}

void ScriptedCard::sendProbeData(int probeClass) {
    const char config[7] = {2, 0, 0, 0, 0, 1, static_cast<char>(probeClass)};
    sender->sendProbeDataBytes(cardChannel, 6, config, 7);
    char multiplier[7] = {0};
    putFloat(multiplier, 1.0f);
    sender->sendProbeDataBytes(cardChannel, 9, multiplier, 7);
}

void ScriptedCard::removeProbe() {
    sender->sendProbePresence(cardChannel, 0);
}

void ScriptedCard::sendSamples(float value, int n, int status) {
    for (int i = 0; i < n; ++i) sender->sendSample(cardChannel, value, status);
}

}  // namespace channeltest
