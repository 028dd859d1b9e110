// The backplane link: the backplane (node 2), the front-panel controller
// (node 0) and the power supply (node 6), their reports and the commands the
// meter model sends them.
#include "meter/MeterModel.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "channel/ClassifierController.h"
#include "console/Console.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {
constexpr int kHostFilterId = 0x020;   // destination node 1, any source
constexpr int kHostFilterMask = 0x0E0;
// The pause after an EEPROM load or write, before the channels are told.
constexpr std::chrono::milliseconds kEepromPause{500};
constexpr int kEepromDoneOption = 10;
// A status answer comes within milliseconds; a temperature report later than
// this after the last status request was sent unasked.
constexpr std::chrono::milliseconds kStatusAnswerWindow{1000};

// The steady clock, so status timing does not move when the wall clock is set.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Backlight levels 1 to 8 inclusive; 0 or 9 is rejected both by the setters and on resend.
bool isLevel(int level) { return level >= 1 && level <= 8; }

// For major 2 and minor 5 this gives "2.5".
std::string versionText(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}
}  // namespace

void MeterModel::startLoadedProcessors() {
    for (auto& ch : channels) ch->startLoadedProcessor();
}

// The new link is fully wired and reading before it replaces the old one, so no report from it is
// missed.
void MeterModel::startBackplane() {
    auto link = std::make_shared<CANinterface>(canInterfaceName.c_str());
    link->setFilter(kHostFilterId, kHostFilterMask);
    link->signalBackplaneTemperature().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneTemperature));
    link->signalBackplaneCalParameter().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneCalParameter));
    link->signalBackplaneBoardInfo().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneBoardInfo));
    link->signalFrontPanelVersion().connect(sigc::mem_fun(*this, &MeterModel::onFrontPanelVersion));
    link->signalPowerOnMode().connect(sigc::mem_fun(*this, &MeterModel::onPowerOnMode));
    link->signalPsuVersion().connect(sigc::mem_fun(*this, &MeterModel::onPsuVersion));
    link->startReader();
    std::shared_ptr<CANinterface> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        old.swap(backplaneLink);
        backplaneLink = link;
    }
    // The old reader is stopped outside linkMutex, so backplane() callers are not blocked while it
    // ends.
    if (old) old->stopReader();
    old.reset();

    // This starts the channel links and the status timer, then sleeps 1.5 s while the cards
    // answer, before the first status request.
    startChannelLinksAndDecide(true);
    if (auto bp = backplane()) askBackplaneStatus(*bp);
}

void MeterModel::askBackplaneStatus(CANinterface& bp) {
    // The answer is marked due before the request goes out, so a fast reply on the reader thread
    // finds it counted.
    statusRequestOpen = true;
    {
        std::lock_guard<std::mutex> lock(statusAskMutex);
        statusAskedNs = nowNs();
        ++statusAnswersDue;
    }
    bp.sendTemperatureRequest();
}

bool MeterModel::takeStatusAnswer() {
    std::lock_guard<std::mutex> lock(statusAskMutex);
    // The call consumes one due answer only if the last request was at most 1 s ago. For example,
    // two requests due and a report 300 ms later gives true with one due left; a report 1.2 s
    // after the last request gives false and clears the count.
    const bool recent =
        statusAnswersDue > 0 && std::chrono::nanoseconds(nowNs() - statusAskedNs) <= kStatusAnswerWindow;
    if (!recent) {
        statusAnswersDue = 0;
        return false;
    }
    --statusAnswersDue;
    return true;
}

// ---- Reports (backplane link's reader thread)

void MeterModel::onBackplaneTemperature(float celsius) {
    // The temperature ends the answer to a status request; one that no
    // recent request explains was sent by a backplane that has just started.
    const bool answer = takeStatusAnswer();
    // The state is taken before onBackplaneReport marks the backplane present.
    const int before = backplaneState;
    onBackplaneReport();
    backplaneTemperature = celsius;
    for (auto& ch : channels) ch->setBackplaneTemperature(celsius);
    // A missing backplane that reports is handled by onBackplaneReport; one
    // heard before the settings were read gets them from the start-up step.
    const bool restarted = !answer && before != kBackplaneMissing &&
                           (before == kBackplanePresent || settingsFile.wasRead());
    // An unasked report while the state was present means the backplane restarted. So does one
    // while the state was unknown but the settings were already read. Either way, what it keeps is
    // sent again.
    if (restarted) {
        console::say("Backplane restarted");
        resendBackplaneState();
    }
}

void MeterModel::onBackplaneCalParameter(int index, float value) {
    onBackplaneReport();
    // An out-of-range index is dropped, but it still counts as a sign of life.
    if (index < 0 || index >= kBackplaneCalCount) return;
    backplaneCal[index] = value;
}

void MeterModel::onBackplaneBoardInfo(int slot, const char* chars) {
    onBackplaneReport();
    char* texts[4] = {backplaneModel, backplaneRevision, backplaneSerial, backplaneCalDate};
    bool demo = false;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        // Only a complete model text decides demo mode: slot 1 is the second half of the model,
        // after which its bytes are compared with "DEMO" and a terminator.
        if (boardTextHalves.accept(slot, chars, texts) && slot == 1)
            demo = std::memcmp(backplaneModel, "DEMO\0", 5) == 0;
    }
    // Demo mode is entered outside textMutex; nothing in this code turns it off again.
    if (demo) enterDemoMode();
}

void MeterModel::enterDemoMode() {
    demoMode = true;
    for (auto& ch : channels) ch->setDemoMode(true);
}

void MeterModel::onFrontPanelVersion(int major, int minor) {
    std::lock_guard<std::mutex> lock(textMutex);
    frontPanelVersion = versionText(major, minor);
}

void MeterModel::onPsuVersion(int major, int minor) {
    std::lock_guard<std::mutex> lock(textMutex);
    psuVersion = versionText(major, minor);
}

void MeterModel::onPowerOnMode(int flag) {
    // Any nonzero flag is stored as 1.
    powerOnMode = flag != 0 ? 1 : 0;
    powerOnModeReceived.emit();
}

void MeterModel::onStatusTimer() {
    auto bp = backplane();
    if (!bp) return;
    // The last request went unanswered for a whole period: the backplane is
    // missing, and is asked more often until it answers.
    if (statusRequestOpen.exchange(true)) {
        int present = kBackplanePresent;
        // Only the change from present to missing logs and shortens the period, so repeated silent
        // ticks do nothing more.
        if (backplaneState.compare_exchange_strong(present, kBackplaneMissing)) {
            console::say("Backplane silent");
            statusTimer.setPeriod(kMissingPollMs);
        }
    }
    askBackplaneStatus(*bp);
    // While the backplane is missing, only status is asked; version requests wait for it to
    // answer.
    if (backplaneState == kBackplaneMissing) return;
    // A version is asked for on every tick while its text still reads "unknown".
    if (getFrontPanelFirmwareVersion() == "unknown") bp->sendFrontPanelVersionRequest();
    if (getPsuFirmwareVersion() == "unknown") bp->sendPsuVersionRequest();
}

void MeterModel::onBackplaneReport() {
    statusRequestOpen = false;
    // exchange ensures that only the report which ends a missing state calls onBackplaneBack,
    // once.
    if (backplaneState.exchange(kBackplanePresent) == kBackplaneMissing) onBackplaneBack();
}

// The backplane answers again (it restarted, or the link was down while the
// channel processors were loaded): what it reports is asked for, what it
// keeps is sent again.
void MeterModel::onBackplaneBack() {
    console::say("Backplane back");
    statusTimer.setPeriod(kStatusPeriodMs);
    auto bp = backplane();
    if (!bp) return;
    // A fresh request, so that the next temperature counts as an answer rather than as another
    // restart.
    askBackplaneStatus(*bp);
    resendBackplaneState();
}

// What the backplane and the front panel keep and lose when they restart.
void MeterModel::resendBackplaneState() {
    auto bp = backplane();
    if (!bp) return;
    // Each level is read once; one outside 1–8, such as a level never set, is not sent.
    const int lcd = lcdLevel, button = buttonLevel;
    if (isLevel(lcd)) bp->sendLcdBacklightLevel(lcd);
    if (isLevel(button)) bp->sendButtonBacklightLevel(button);
    resendOutputs();
    for (auto& ch : channels) ch->getClassifierController().resendLines();
    // Emitted after every resend has been issued.
    backplaneReturned.emit();
}

// ---- Texts

std::string MeterModel::getBackplaneModel() const {
    // The reader thread writes these texts, so each getter copies under textMutex.
    std::lock_guard<std::mutex> lock(textMutex);
    return backplaneModel;
}

std::string MeterModel::getBackplaneRev() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return backplaneRevision;
}

std::string MeterModel::getBackplaneSerial() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return backplaneSerial;
}

std::string MeterModel::getBackplaneCalDate() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return backplaneCalDate;
}

std::string MeterModel::getFrontPanelFirmwareVersion() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return frontPanelVersion;
}

std::string MeterModel::getPsuFirmwareVersion() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return psuVersion;
}

float MeterModel::getBackplaneCalParameter(int index) const {
    // Out of range reads as 0.0.
    if (index < 0 || index >= kBackplaneCalCount) return 0.0f;
    return backplaneCal[index];
}

// ---- Commands

void MeterModel::setLcdLevel(int level) {
    if (!isLevel(level)) return;
    // The settings turn covers both the note and the stored level. The level is noted and stored
    // even with no link, and only sent when a link exists.
    const auto turn = settingsFile.turn();
    settingsFile.note("lcdlevel:", level);
    lcdLevel = level;
    if (auto bp = backplane()) bp->sendLcdBacklightLevel(level);
}

void MeterModel::setButtonLevel(int level) {
    if (!isLevel(level)) return;
    const auto turn = settingsFile.turn();
    settingsFile.note("buttonlevel:", level);
    buttonLevel = level;
    if (auto bp = backplane()) bp->sendButtonBacklightLevel(level);
}

void MeterModel::setPowerOnMode(int mode) {
    // Neither validated nor stored here; powerOnMode changes only when the backplane reports it.
    if (auto bp = backplane()) bp->sendSetPowerOnMode(mode);
}

void MeterModel::sendHostReady() {
    if (auto bp = backplane()) bp->sendHostReady();
}

void MeterModel::afterBackplaneEeprom() {
    // Sleeps 500 ms on the caller's thread, then sets the option on every channel, even when no
    // command could be sent.
    std::this_thread::sleep_for(kEepromPause);
    for (auto& ch : channels) ch->setDiagOption(kEepromDoneOption, 0, 0, 0);
}

void MeterModel::loadBackplaneEeprom() {
    if (auto bp = backplane()) bp->sendBackplaneEepromLoad();
    afterBackplaneEeprom();
}

void MeterModel::writeBackplaneEeprom() {
    if (auto bp = backplane()) bp->sendBackplaneEepromWrite();
    afterBackplaneEeprom();
}

void MeterModel::restoreBackplaneRecalDefaults() {
    if (auto bp = backplane()) bp->sendBackplaneRecalDefaults();
}

void MeterModel::restoreBackplaneFactoryDefaults() {
    if (auto bp = backplane()) bp->sendBackplaneFactoryDefaults();
}

void MeterModel::setBackplaneCalParameter(int index, float value) {
    if (auto bp = backplane()) bp->sendSetBackplaneCalParameter(index, value);
}

void MeterModel::setSineWaveDacOutput(int value) {
    // Clamped to ±32767: 40000 is sent as 32767, and -40000 as -32767.
    value = std::max(-32767, std::min(32767, value));
    if (auto bp = backplane()) bp->sendSetSineWaveDacOutput(value);
}

void MeterModel::setSineWaveDacMode(int mode) {
    if (mode != 0 && mode != 1) return;
    if (auto bp = backplane()) bp->sendSetSineWaveDacMode(static_cast<unsigned>(mode));
}

void MeterModel::sendBoardText(int firstSlot, const char* text) {
    char buffer[15] = {};
    // At most 14 characters go into a zeroed buffer; a null text sends zeros only.
    if (text) std::strncpy(buffer, text, 14);
    auto bp = backplane();
    if (!bp) return;
    bp->sendSetBackplaneBoardInfo(firstSlot, buffer, 7);
    // The text goes in two 7-byte halves. "ABCDEFGHIJ" sends "ABCDEFG" to firstSlot and "HIJ" with
    // four zeros to the next slot.
    bp->sendSetBackplaneBoardInfo(firstSlot + 1, buffer + 7, 7);
}

// Each text takes two slots: model 0–1, revision 2–3, serial 4–5, calibration date 6–7.
void MeterModel::setBackplaneModel(const char* text) { sendBoardText(0, text); }
void MeterModel::setBackplaneRev(const char* text) { sendBoardText(2, text); }
void MeterModel::setBackplaneSerial(const char* text) { sendBoardText(4, text); }
void MeterModel::setBackplaneCalDate(const char* text) { sendBoardText(6, text); }
