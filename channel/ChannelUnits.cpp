// Units, diagnostic mode, the card's analog outputs, the waveform view's scale
// and the channel's side of waveform capture (the ring of 12 buffers, filled
// by onWaveformStart and onWaveformData).
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// The card's DACs as the frame builders number them.
constexpr int kCorrectedDac = 0;
constexpr int kUncorrectedDac = 1;
// Output mode 3: the output is driven to 0 instead of a mode command.
constexpr int kDacModeZero = 3;
}  // namespace

// ---- Units and diagnostic mode ----------------------------------------------

// A unit is the instrument's: set on one channel, every channel of the
// meter works in it, and every channel's file is written with it.
void ChannelModel::setFluxUnits(int unit) { setUnit(InstrumentUnits::kFlux, unit); }
void ChannelModel::setTemperatureUnits(int unit) { setUnit(InstrumentUnits::kTemperature, unit); }
void ChannelModel::setTimeUnits(int unit) { setUnit(InstrumentUnits::kTime, unit); }

// The unit goes into every channel's record at once, so that no file is
// ever written with another (one set before the files are read is kept over
// them); then every channel works in it.  The records and the unit in force
// change in one turn: two setters at once (SCPI and JSON, a client and the
// panel) leave both at the later's.  A unit that did not change has nothing
// to announce.
void ChannelModel::setUnit(InstrumentUnits::Kind kind, int value) { putUnit(kind, &value); }

// value: the unit to set, or null for the first channel's record's (read in
// the same turn, so that a user's change cannot come between the reading
// and the setting and be undone by it).
void ChannelModel::putUnit(InstrumentUnits::Kind kind, const int* value) {
    std::vector<SettingsFile*> files;
    for (ChannelModel* member : units->members()) files.push_back(&member->settingsFile);
    {
        std::lock_guard<std::mutex> turn(units->turn());
        int unit;
        if (value) {
            unit = *value;
        } else {
            const std::string text = settingsFile.value(InstrumentUnits::key(kind));
            if (text.empty()) return;
            unit = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
        }
        SettingsFile::setEverywhere(files, InstrumentUnits::key(kind), std::to_string(unit));
        if (units->exchange(kind, unit) == unit) return;
    }
    for (ChannelModel* member : units->members()) member->takeUnit(kind);
}

void ChannelModel::shareUnits(std::shared_ptr<InstrumentUnits> shared) {
    units = std::move(shared);
    units->join(this);
}

// Each announcement carries the unit in force when it is made: of two
// changes that race, every channel's last announcement is the last unit.
void ChannelModel::takeUnit(InstrumentUnits::Kind kind) {
    const int unit = units->get(kind);
    switch (kind) {
    case InstrumentUnits::kFlux:
        sendGains();
        fluxUnitsChanged.emit(channel, unit);
        break;
    case InstrumentUnits::kTemperature:
        temperatureUnitsChanged.emit(channel, unit);
        break;
    default:
        timeUnitsChanged.emit(channel, unit);
        break;
    }
}

void ChannelModel::setDiagMode(int modeValue) {
    if (modeValue != diagMode) {
        // The readings of one quantity are none of the other's: the mode
        // changes with the stream's restart, as one.
        {
            std::lock_guard<std::mutex> served(servedMutex);
            measured = false;
            diagMode = modeValue;
        }
        restartReadings();
    }
    if (auto l = pausingLink()) l->sendSetDiagMode(channel, static_cast<unsigned>(modeValue));
    diagModeChanged.emit(channel, modeValue);
}

// ---- Analog outputs -------------------------------------------------------------

namespace {
// Modes 0-2 go to the card as a mode command, mode 3 drives the output to 0,
// any other mode sends nothing.
void sendDacMode(CANinterface* l, int channel, int dac, int modeValue) {
    if (!l) return;
    if (modeValue >= 0 && modeValue <= 2)
        l->sendSetDacMode(channel, dac, modeValue);
    else if (modeValue == kDacModeZero)
        l->sendSetDacOutput(channel, dac, 0);
}
}  // namespace

void ChannelModel::putSetting(const char* key, std::atomic<int>& inForce, int value, SignalII& changed,
                              const std::function<void()>& send) {
    {
        const auto turn = settingsFile.turn();
        settingsFile.note(key, value);
        if (send) send();
        inForce = value;
    }
    changed.emitLatest([this, &inForce] { return std::make_tuple(channel, inForce.load()); });
}

void ChannelModel::setCdacMode(int modeValue) {
    putSetting("cdacmode:", cdacMode, modeValue, cdacModeChanged,
               [&] { sendDacMode(link().get(), channel, kCorrectedDac, modeValue); });
}

void ChannelModel::setUdacMode(int modeValue) {
    putSetting("udacmode:", udacMode, modeValue, udacModeChanged,
               [&] { sendDacMode(link().get(), channel, kUncorrectedDac, modeValue); });
}

// The builder refuses values above 100 (and negative ones, as unsigned); the
// value is stored and announced all the same.
void ChannelModel::setCdacScaling(int tenthsOfVolt) {
    putSetting("cdacrange:", cdacScaling, tenthsOfVolt, cdacScalingChanged, [&] {
        if (auto l = link()) l->sendSetDacScaling(channel, kCorrectedDac, static_cast<unsigned>(tenthsOfVolt));
    });
}

void ChannelModel::setUdacScaling(int tenthsOfVolt) {
    putSetting("udacrange:", udacScaling, tenthsOfVolt, udacScalingChanged, [&] {
        if (auto l = link()) l->sendSetDacScaling(channel, kUncorrectedDac, static_cast<unsigned>(tenthsOfVolt));
    });
}

// ---- Waveform view ------------------------------------------------------------------

void ChannelModel::setWaveformScale(int scale) { putSetting("waveformscale:", waveformScale, scale, waveformScaleChanged); }

std::string ChannelModel::getWaveformScaleText(int scale) const {
    const RangeSpec* spec = rangeSpec;
    if (!spec) return "";
    const float perDivision = waveformDivision(spec->getFullScale() * displayScale, scale);
    const std::string format = spec->getPerDivisionFormat();
    char text[64];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<double>(perDivision));
    return text;
}

std::string ChannelModel::getCurrentWaveformScaleText() const {
    return getWaveformScaleText(waveformScale);
}

// ---- Waveform capture -------------------------------------------------------------------

void ChannelModel::armCapture() {
    int cardMode = 0;
    switch (triggerMode) {
    case 0: case 1: case 2:
        cardMode = triggerMode;
        captureRunning = true;
        break;
    case 3:
        cardMode = 2;
        captureRunning = false;
        break;
    default:
        break;
    }
    if (captureState == 1) {
        captureArmed.emit(channel);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    requestWaveform(cardMode);
}

void ChannelModel::onCaptureRefresh() {
    const int tm = triggerMode;
    const int cardMode = tm == 1 ? 1 : (tm == 2 || tm == 3) ? 2 : 0;
    captureArmed.emit(channel);
    requestWaveform(cardMode);
}

// A capture asked for lengthens the card watch's limit by its record time
// until the record has come or the capture is stopped: a card may pause its
// stream while it records.  Its reading's successor may come that much later
// (captureAsked).
void ChannelModel::requestWaveform(int cardMode) {
    const TimebaseSpec* spec = getTimebaseSpec();
    if (!spec) return;
    if (auto l = link()) {
        const double recordUs = static_cast<double>(spec->getPoints()) * spec->getDecimation() *
                                TimebaseSpecTable::samplePeriodUs(freqRange);
        captureAsked(std::chrono::milliseconds(static_cast<long long>(std::ceil(recordUs / 1000.0))));
        l->sendWaveformRequest(channel, cardMode, triggerSlope, spec->getDecimation(), spec->getPoints());
    }
}

void ChannelModel::stopCapture() {
    captureRunning = false;
    waveformTimer.stop();
    if (auto l = pausingLink()) l->sendStopWaiting(channel);
    captureEnded();
}

void ChannelModel::onCaptureState(int state) {
    restartSilenceCount();   // a frame from the card
    captureState = state;
    captureStateChanged.emit(channel, state);
}

void ChannelModel::onWaveformEnd() {
    restartSilenceCount();
    captureEnded();
    const int filled = fillWaveformBuffer;
    readyWaveformBuffer = filled;
    fillWaveformBuffer = (filled + 1) % kWaveformRingSize;
    waveformReady.emit(channel);
    if (captureState == 1 && captureRunning) waveformTimer.start();
}
