// ChannelModel: probe presence and settling, the zero state machine with its
// timers, manual zero, and the card's event codes with the questionable bit.
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"
#include "status/StatusConditions.h"

#include <cmath>

namespace {
constexpr float kZeroDriftLimit = 5.0f;       // degrees Celsius
constexpr float kUnsetAcOffsets = 0.00001f;
constexpr int kFirstAcRmsOffset = 65;
constexpr int kLastAcRmsOffset = 79;

bool marksProbeDataInvalid(int code) {
    return code == 1 || code == 4 || code == 6 || code == 9 || code == 10;
}

void startIfIdle(Timer& timer) {
    // Starting a running timer would begin its period afresh.
    if (!timer.isActive()) timer.start();
}
}  // namespace

// ---- Probe reports --------------------------------------------------------------

void ChannelModel::onProbeChanged(int state) {
    restartSilenceCount();   // a frame from the card
    std::lock_guard<std::mutex> lock(probeStateMutex);
    onCardSpoke(state);
    startupTimer.stop();
    switch (state) {
    case 1:
        // A probe found anew (a card that restarted): the stream of the
        // probe held before has ended, and so has a zero it ran, before the
        // channel says so (the meter's busy state follows the channel's).
        endZero(kZeroNeeded);
        channelStatus = kChannelProbeFound;
        restartReadings();
        channelStatusChanged.emit(channel, kChannelProbeFound);
        break;
    case 2:
        // The data of the probe that is ready already, sent again: every
        // send-all's answer carries it, and the sync asks twice.  That probe
        // stays as it settled (its zero, relative, holds and readings); a new
        // one is reported found first, or removed, or went with its card.
        if (channelStatus == kChannelProbeReady && !settlePending) break;
        settlePending = true;
        settleTimer.start();
        break;
    case 0:
        // A removal also cancels a settling still pending: the channel must
        // never become ready without a probe.
        settlePending = false;
        settleTimer.stop();
        if (!endZero(kZeroNoProbe)) setZeroingState(kZeroNoProbe);
        rateTimer.stop();
        zeroQuarterHourTimer.stop();
        resetHolds();
        disableRelative();
        // The probe's stream ended with it: no reading counts until the
        // next probe's.
        channelStatus = kChannelNoProbe;
        restartReadings();
        updateProbeQuestionableBit();
        channelStatusChanged.emit(channel, kChannelNoProbe);
        break;
    default:
        break;
    }
}

void ChannelModel::onProbeSettled() {
    std::lock_guard<std::mutex> lock(probeStateMutex);
    if (!settlePending.exchange(false)) return;   // removed in the meantime
    // The range chosen here is the instrument's, not a user's change: not
    // kept over the file's.
    SettingsFile::ProgramsOwn instrumentsOwn;

    const int probeClass = probe.getProbeClass();
    if (probeClass == 0) requestRange(3);
    lastZeroMode = 4;
    // A zero still running when the probe settled again (its card restarted)
    // is over.
    if (!endZero(kZeroNeeded)) setZeroingState(kZeroNeeded);

    if (rangeSpecTable->lookup(range, getFluxUnits(), probeClass)->isValid()) {
        sendGains();
    } else {
        for (int r = 0; r <= 3; ++r) {
            if (rangeSpecTable->lookup(r, getFluxUnits(), probeClass)->isValid()) {
                requestRange(r);
                break;
            }
        }
    }
    // A fixed range the user asked for before this probe allowed it.
    applyRecordedRange();

    resetAveraging();
    skipHalfSecondAndPublish();
    resetHoldsPending = true;
    if (auto l = link()) l->sendResetPeaks(channel, 2);

    receivedSampleCount = 0;
    startIfIdle(rateTimer);
    startIfIdle(zeroQuarterHourTimer);

    disableRelative();
    // No reading yet: what the channel held (the placeholder at start, the
    // last reading before a loss) is not a measurement of this probe, nor
    // the frequency reported before.
    frequencyFresh = false;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        measured = false;
        channelStatus = kChannelProbeReady;
    }
    announceOverRange();
    updateProbeQuestionableBit();
    channelStatusChanged.emit(channel, kChannelProbeReady);
}

// ---- Zeroing ----------------------------------------------------------------------

void ChannelModel::setZeroingState(int state) {
    storeZeroingState(state, false);
    zeroingStateChanged.emit(channel, state);
}

void ChannelModel::startZero() {
    if (channelStatus != kChannelProbeReady) return;
    std::lock_guard<std::recursive_mutex> zeroLock(zeroMutex);
    // Claim the zero under the served lock, so that two callers cannot both
    // start one, and no reading counts from here until one after the zero.
    {
        std::lock_guard<std::mutex> served(servedMutex);
        if (zeroingState == kZeroing) return;
        zeroingState = kZeroing;
        measured = false;
    }
    frequencyFresh = false;
    resetAveraging();
    announceOverRange();
    settingsSaveTimer.stop();
    clearManualZero();
    zeroingStateChanged.emit(channel, kZeroing);
    if (auto l = link()) l->sendStartZero(channel, zeroMode);
    zeroTimeoutTimer.start();
}

void ChannelModel::onZeroDone(int) {
    std::lock_guard<std::recursive_mutex> zeroLock(zeroMutex);
    zeroTimeoutTimer.stop();
    restartSilenceCount();   // the stream resumes from here
    // What the zero leaves is in place before it is announced as done.
    zeroTemperature = backplaneTemperature.load();
    lastZeroMode = zeroMode.load();
    setZeroingState(kZeroed);
    checkZeroValidity();
    startIfIdle(settingsSaveTimer);
}

void ChannelModel::onZeroingProgress(float percent) {
    restartSilenceCount();
    zeroingProgress = percent;
    zeroingProgressChanged.emit(channel, percent);
}

void ChannelModel::onZeroTimeout() {
    // A time-out that raced the zero's end finds no zero running.
    std::lock_guard<std::mutex> lock(probeStateMutex);
    endZero(kZeroTimedOut);
}

bool ChannelModel::endZero(int state) {
    std::lock_guard<std::recursive_mutex> zeroLock(zeroMutex);
    if (!storeZeroingState(state, true)) return false;
    zeroTimeoutTimer.stop();
    zeroingStateChanged.emit(channel, state);
    startIfIdle(settingsSaveTimer);
    return true;
}

void ChannelModel::onZeroDue() {
    std::lock_guard<std::mutex> lock(probeStateMutex);
    zeroReferenceValid = true;
    lastZeroMode = 4;
    setZeroingState(kZeroNeeded);
}

void ChannelModel::setBackplaneTemperature(float celsius) {
    backplaneTemperature = celsius;
    const int state = zeroingState;
    if ((state == kZeroed || state == kZeroTimedOut) && zeroReferenceValid &&
        std::fabs(celsius - zeroTemperature.load()) >= kZeroDriftLimit) {
        lastZeroMode = 4;
        setZeroingState(kZeroNeeded);
    }
}

void ChannelModel::checkZeroValidity() {
    if (lastZeroMode != 1) return;   // only after a DC-only zero
    const int state = zeroingState;
    if (state == kZeroed && mode == 1) {
        float sum = 0.0f;
        for (int i = kFirstAcRmsOffset; i <= kLastAcRmsOffset; ++i) sum += calParameters.get(i);
        if (std::fabs(sum) < kUnsetAcOffsets) setZeroingState(kZeroNeeded);
    } else if (state == kZeroNeeded && mode == 0) {
        setZeroingState(kZeroed);
    }
}

void ChannelModel::setZeroMode(int m) { putSetting("zeromode:", zeroMode, m, zeroModeChanged); }

// ---- Manual zero ------------------------------------------------------------------

void ChannelModel::clearManualZero() {
    manualZeroState = 0;
    manualZeroOffset = 0.0f;
    manualZeroStateChanged.emit(channel, 0);
}

void ChannelModel::editManualZero() {
    if (channelStatus != kChannelProbeReady) return;
    loadEditor(manualZeroOffset);
    manualZeroState = 2;
    manualZeroStateChanged.emit(channel, 2);
}

void ChannelModel::applyManualZero() {
    bool negative;
    {
        std::lock_guard<std::mutex> lock(editMutex);
        negative = digitEditor.isNegative();
    }
    const int state = (manualZeroOffset != 0.0f || negative) ? 1 : 0;
    manualZeroState = state;
    manualZeroStateChanged.emit(channel, state);
}

// ---- Card events ------------------------------------------------------------------

void ChannelModel::onCardEvent(int code) {
    if (marksProbeDataInvalid(code)) {
        probe.setDataValid(false);
        status::report(status::Condition::ProbeFault, channel, true);
    } else if (code == 2) {
        probeFaultClearable = false;
        status::report(status::Condition::ProbeFault, channel, true);
    }
    error.emit(channel, code);
}

void ChannelModel::updateProbeQuestionableBit() {
    if (probeFaultClearable && (channelStatus != kChannelProbeReady || probe.isDataValid())) {
        status::report(status::Condition::ProbeFault, channel, false);
    }
}
