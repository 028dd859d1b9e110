#include "meter/MeterModel.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "channel/ErrorHandler.h"
#include "platform/Platform.h"
#include "ranges/RangeSpecTable.h"
#include "runtime/FirmwareUpdateModel.h"
#include "runtime/Logger.h"
#include "runtime/NetworkConfiguration.h"
#include "runtime/SaveStatus.h"
#include "status/ScpiErrorQueue.h"
#include "status/StatusConditions.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {
std::mutex instanceMutex;
MeterModel* theInstance = nullptr;
constexpr std::chrono::milliseconds kModelDecisionDelay{1500};

// Files of the program that cannot be written go into the SCPI error queue
// (made on first use, so a report never depends on who made it first).
void reportStorageErrorsToScpi() {
    SaveStatus::setSink([](const std::string& detail) {
        ScpiErrorQueue::instance()->pushError(ScpiErrorQueue::kMassStorageErrorCode, detail);
    });
}
}  // namespace

MeterModel* MeterModel::instance() {
    return instance("can0");
}

MeterModel* MeterModel::instance(const char* name) {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!theInstance) {
        theInstance = new MeterModel(name ? name : "can0");
        theInstance->installDataLogSource();
        reportStorageErrorsToScpi();
    }
    return theInstance;
}

MeterModel* MeterModel::existingInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    return theInstance;
}

MeterModel::MeterModel(const char* name)
    : canInterfaceName(name ? std::string(name).substr(0, 19) : "can0"),
      angleUnitText(kDegreeText),
      angleFormat(kDegreeFormat),
      settingsFile("settings file bp", platform::dataFile("bp"), settingsLayout()) {
    for (auto& value : backplaneCal) value = 0.0f;
    backplaneCal[0] = 38.0f;
    // Left by a program killed while it wrote them: before anything is written.
    platform::removeStaleTempFiles(settingsFile.path());
    for (unsigned slot = 1; slot <= kSlotCount; ++slot)
        platform::removeStaleTempFiles(platform::dataFile("ch" + std::to_string(slot)));

    for (unsigned slot = 1; slot <= kSlotCount; ++slot) {
        channels[slot - 1] = std::make_unique<ChannelModel>(static_cast<int>(slot), canInterfaceName.c_str());
        errorHandlers[slot - 1] = std::make_unique<ErrorHandler>(channels[slot - 1].get());
    }
    shareChannelUnits();
    // Before the first sum, its range is the first channel's.
    for (unsigned i = 0; i < kSlotCount; ++i) lastSum.readings[i] = channels[i]->getServedReading();
    lastSum.range = lastSum.readings[0].range;

    using Reading = void (MeterModel::*)(int);
    const Reading readingHandlers[kSlotCount] = {&MeterModel::onSlot1Reading, &MeterModel::onSlot2Reading,
                                                 &MeterModel::onSlot3Reading};
    for (unsigned i = 0; i < kSlotCount; ++i)
        channels[i]->signalNewReading().connect(sigc::mem_fun(*this, readingHandlers[i]));
    for (auto& ch : channels) ch->signalCaptureStateChanged().connect(sigc::mem_fun(*this, &MeterModel::onCaptureStateChanged));
    for (auto& ch : channels) ch->signalTriggerLevelChanged().connect(sigc::mem_fun(*this, &MeterModel::onTriggerLevelChanged));
    for (auto& ch : channels) ch->signalWaveformReady().connect(sigc::mem_fun(*this, &MeterModel::onWaveformReady));
    for (auto& ch : channels) ch->signalZeroingStateChanged().connect(sigc::mem_fun(*this, &MeterModel::onZeroingStateChanged));
    for (auto& ch : channels) ch->signalCaptureArmed().connect(sigc::mem_fun(*this, &MeterModel::onCaptureArmed));
    for (auto& ch : channels) ch->signalModeChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelModeChanged));
    for (auto& ch : channels) ch->signalChannelStatusChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelStatusChanged));

    statusTimer.signalTimeout().connect(sigc::mem_fun(*this, &MeterModel::onStatusTimer));
    saveTimer.signalTimeout().connect(sigc::mem_fun(*this, &MeterModel::onSaveTimer));
    triggerRateTimer.signalTimeout().connect(sigc::mem_fun(*this, &MeterModel::updateTriggerRate));

    networkConfiguration = new NetworkConfiguration();
    firmwareUpdateModel = new FirmwareUpdateModel();
}

MeterModel::~MeterModel() {
    // Only test models are ever destroyed: stop every thread that could call
    // in before the members go.
    statusTimer.stop();
    saveTimer.stop();
    triggerRateTimer.stop();
    stopCan();
    for (auto& handler : errorHandlers) handler.reset();
    for (auto& ch : channels) ch.reset();
    delete networkConfiguration;
    delete firmwareUpdateModel;
}

ChannelModel* MeterModel::getChannel(unsigned slot) const {
    if (slot < 1 || slot > kSlotCount) return nullptr;
    return channels[slot - 1].get();
}

ErrorHandler* MeterModel::getErrorHandler(unsigned slot) const {
    if (slot < 1 || slot > kSlotCount) return nullptr;
    return errorHandlers[slot - 1].get();
}

void MeterModel::startChannelLinks() {
    startChannelLinksAndDecide(false);
}

void MeterModel::startChannelLinksAndDecide(bool withStatusTimer) {
    for (auto& channel : channels) channel->startCan();
    if (withStatusTimer) statusTimer.start();
    std::this_thread::sleep_for(kModelDecisionDelay);
    bool all = true;
    std::string answered;   // the slots whose cards answered: "1, 3"
    for (auto& channel : channels) {
        const bool present = channel->isCardPresent();
        all = all && present;
        if (present) answered += (answered.empty() ? "" : ", ") + std::to_string(channel->getChannel());
    }
    threeChannelModel = all;
    // The model holds for the whole run: say which, and why.
    Logger::instance()->log(1, "MeterModel",
                            all ? "Model 4730 (three channels): cards " + answered + " answered"
                                : "Model 4710 (one channel, slot 2): " +
                                      (answered.empty() ? std::string("no card answered")
                                                        : "cards " + answered + " answered, not all three"));
}

void MeterModel::stopCan() {
    statusTimer.stop();
    // Whatever the backplane keeps may be lost by the time the link is up
    // again: its first answer then counts as its return.
    int present = kBackplanePresent;
    if (backplaneState.compare_exchange_strong(present, kBackplaneMissing)) statusTimer.setPeriod(kMissingPollMs);
    for (auto& channel : channels) channel->stopCan();
    std::shared_ptr<CANinterface> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        old.swap(backplaneLink);
    }
    if (!old) return;
    // The reader ends before the link goes; a sender still holding a copy
    // only delays the deletion.
    old->stopReader();
    old.reset();
}

std::shared_ptr<CANinterface> MeterModel::backplane() const {
    std::lock_guard<std::mutex> lock(linkMutex);
    return backplaneLink;
}

// ---- Busy and any-channel-active bits

void MeterModel::onZeroingStateChanged(int, int) {
    bool now = false;
    for (auto& ch : channels)
        if (ch->getChannelStatus() == kChannelProbeReady && ch->getZeroingState() == kZeroing) now = true;
    // Exchange, so that two readers reporting at once emit one change.
    if (busy.exchange(now) == now) return;
    if (now) stopAcquisition();
    status::report(status::Condition::Busy, now);
    busyChanged.emit(now);
}

void MeterModel::updateAnyChannelActive() {
    bool active = false;
    if (threeChannelModel) {
        for (auto& ch : channels)
            if (ch->getChannelStatus() != kChannelNoProbe) active = true;
    } else {
        active = channels[1]->getChannelStatus() != kChannelNoProbe;
    }
    if (anyChannelActive.exchange(active) == active) return;
    status::report(status::Condition::NoChannelActive, !active);
}

// ---- Data logging

void MeterModel::installDataLogSource() {
    FileIoManager* files = FileIoManager::instance();
    files->setDataLogSource(&dataLogBridge);
    files->signalLogFailed().connect(sigc::mem_fun(*this, &MeterModel::onDataLogFailed));
}

void MeterModel::onDataLogFailed(int destination, std::string logName, std::string reason) {
    Logger::instance()->log(1, "MeterModel", "Data log " + logName + " stopped after " +
                                                 std::to_string(getDataLogRowCount()) + " rows: " + reason);
    const std::string::size_type slash = logName.rfind('/');
    const std::string file = slash == std::string::npos ? logName : logName.substr(slash + 1);
    ScpiErrorQueue::instance()->pushError(ScpiErrorQueue::kMassStorageErrorCode,
                                          "data log " + file + " stopped: " + reason);
    dataLogFailed.emit(destination);
}

bool MeterModel::DataLogBridge::readChannel(unsigned slot, DataLogChannel& out) {
    ChannelModel* ch = meter.getChannel(slot);
    if (!ch) return false;
    // The columns of one moment of the channel.
    const ServedReading r = ch->getServedReading();
    out.mode = r.mode;
    out.fluxUnits = r.fluxUnits;
    out.temperatureUnits = r.temperatureUnits;
    out.timeUnits = r.timeUnits;
    // The temperature column follows the probe: a probe with a sensor has it
    // for the whole log, also one started while no temperature comes with a
    // reading (during a zero, before the first reading of a stream); the
    // rows leave it empty until one does.  A unit that names none has none.
    out.temperatureValid =
        ch->getProbe().hasTemperatureSensor() && std::isfinite(temperatureInUnit(0.0f, r.temperatureUnits));
    return true;
}

void MeterModel::startDataLogging(int destination) {
    FileIoManager* files = FileIoManager::instance();
    if (files->getLoggingState() == FileIoManager::kOff) {
        // A new log's rows owe nothing to the last one's.
        std::lock_guard<std::mutex> lock(computeMutex);
        forgetLogPace();
    }
    if (threeChannelModel) {
        files->startLogging(destination, channels[0]->getChannelStatus(), channels[1]->getChannelStatus(),
                            channels[2]->getChannelStatus());
    } else {
        files->startLoggingSingleChannel(destination, channels[1]->getChannelStatus());
    }
}

std::string MeterModel::stopDataLogging() {
    return FileIoManager::instance()->stopLogging();
}

void MeterModel::cancelDataLogging() {
    FileIoManager::instance()->discardLog();
}

int MeterModel::getDataLogRowCount() const {
    return FileIoManager::instance()->getRowCount();
}

std::string MeterModel::getDataLogError() const {
    return FileIoManager::instance()->getLogFailure();
}

namespace {
// A served reading as a row holds it: in every unit a column may name, the
// flux with its range's report format in that unit.  Not live: no reading.
DataLogReading logReading(const ServedReading& r) {
    DataLogReading out;
    out.present = r.isLive();
    if (!out.present) return out;
    out.number = r.number;
    out.keepsPace = r.paces();
    out.mode = r.mode;
    const RangeSpecTable* table = RangeSpecTable::instance();
    for (int unit = 0; unit < 4; ++unit) {
        const RangeSpec* spec = table->lookup(r.rangeIndex, unit, r.probeClass);
        out.flux[unit] = static_cast<float>(r.gauss * spec->getUnitScale());
        out.fluxFormat[unit] = spec->getReportFormat();
    }
    out.frequencyValid = r.hasFrequency;
    for (int unit = 0; unit < 2; ++unit) out.frequency[unit] = frequencyInTimeUnit(r.frequencyHz, unit);
    out.temperatureValid = r.hasTemperature;
    for (int unit = 0; unit < 3; ++unit) out.temperature[unit] = temperatureInUnit(r.temperatureCelsius, unit);
    return out;
}
}  // namespace

DataLogRow MeterModel::dataLogRow(const std::array<ServedReading, kSlotCount>& readings) {
    DataLogRow row;
    for (unsigned i = 0; i < kSlotCount; ++i) row.channels[i] = logReading(readings[i]);
    return row;
}

// The reading of each channel is the one of the computation; a channel that
// had no live reading then (no card, a probe getting ready, no reading since
// its card came back or its zero ended, its reading overdue, over range) has
// its columns empty, and so has one whose reading stood in the rows before
// (FileIoManager: in the row before only, while its readings keep pace).
bool MeterModel::writeDataLogRow(const VectorSumSnapshot& computation) {
    FileIoManager* files = FileIoManager::instance();
    if (files->getLoggingState() == FileIoManager::kOff) return false;
    return files->writeRow(dataLogRow(computation.readings));
}

// ---- The rows' pace (computeMutex held)

long long MeterModel::rowNow() const {
    const auto clock = rowClock.load();
    return clock ? clock() : ChannelModel::steadyClockNs();
}

long long MeterModel::halfPeriodNs(unsigned slot) const {
    return static_cast<long long>(0.5e9 / static_cast<double>(channels[slot - 1]->getDisplayRate()));
}

void MeterModel::forgetLogPace() {
    lastRowSlot = 0;
    lastRowMoment = 0;
    lastRowReading = 0;
    for (auto& rows : pendingRows) rows.clear();
}

void MeterModel::followLogPace(unsigned slot, const std::array<ServedReading, kSlotCount>& served,
                               const bool paces[kSlotCount], long long now) {
    if (FileIoManager::instance()->getLoggingState() == FileIoManager::kOff) {
        for (auto& rows : pendingRows) rows.clear();
        return;
    }
    const unsigned pacing = pacingSlot(paces);
    if (lastRowSlot != 0 && pacing != lastRowSlot && paces[pacing - 1] && !paces[lastRowSlot - 1])
        writeHandedOverRows(pacing, paces, now);
    if (slot == pacing || !paces[slot - 1]) return;
    std::deque<PendingRow>& rows = pendingRows[slot - 1];
    if (rows.size() == kPendingRows) rows.pop_front();
    rows.push_back({now, served[slot - 1].number, dataLogRow(served)});
}

// The moments of the slot's readings kept are each a period apart; the
// first may be of the last row's moment (the cards in step).
void MeterModel::writeHandedOverRows(unsigned slot, const bool paces[kSlotCount], long long now) {
    const long long half = halfPeriodNs(slot);
    for (PendingRow& pending : pendingRows[slot - 1]) {
        if (pending.moment - lastRowMoment < half) continue;
        // A channel that paces no more has its reading of the last row in
        // none after it: it is known now not to have kept pace.
        for (unsigned i = 0; i < kSlotCount; ++i)
            if (!paces[i]) pending.row.channels[i].keepsPace = false;
        pending.row.agoNs = now - pending.moment;
        if (!FileIoManager::instance()->writeRow(pending.row)) continue;
        lastRowSlot = slot;
        lastRowMoment = pending.moment;
        lastRowReading = pending.reading;
    }
    for (auto& rows : pendingRows) rows.clear();
}

void MeterModel::logPacedRow(unsigned slot, bool slotPaces, const VectorSumSnapshot& sum, long long now) {
    const std::uint64_t reading = sum.readings[slot - 1].number;
    for (auto& rows : pendingRows) rows.clear();
    if (slotPaces && slot == lastRowSlot && reading == lastRowReading) return;   // its row is written
    if (slotPaces && slot != lastRowSlot && lastRowSlot != 0 && now - lastRowMoment < halfPeriodNs(slot)) {
        lastRowSlot = slot;   // its next reading writes the next row
        lastRowReading = reading;
        return;
    }
    if (!writeDataLogRow(sum)) return;
    lastRowSlot = slot;
    lastRowMoment = now;
    lastRowReading = reading;
}

