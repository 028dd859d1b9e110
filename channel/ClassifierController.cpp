// ClassifierController: pass / high / low against two thresholds, the two
// backplane output lines and the SCPI measurement bits of one channel.
#include "channel/ClassifierController.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "runtime/Speaker.h"
#include "status/StatusConditions.h"

#include <atomic>
#include <cmath>

namespace {

// A threshold may reach 1.1 times the range's full scale in either sign: with a full scale of 300
// G, -330 to 330 G is admitted and 330.5 G is refused.
constexpr float kLimitFactor = 1.1f;

// Atomic so that a test can install or clear the hook while setter threads load it; null means no
// hook.
std::atomic<void (*)()> limitJudgedHook{nullptr};

void beforeLimitJudged() {
    // One load, so the pointer tested and the pointer called are the same even if another thread
    // swaps the hook in between.
    if (void (*hook)() = limitJudgedHook.load()) hook();
}

}  // namespace

void testhooks::setLimitJudgedHook(void (*hook)()) { limitJudgedHook = hook; }

ClassifierController::ClassifierController(int channelNumber, ChannelModel* owner)
    : channel(channelNumber), model(owner) {}

ClassifierController::~ClassifierController() = default;

void ClassifierController::setCanInterface(std::shared_ptr<CANinterface> l) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaced under the mutex because sendLine reads link on paths that already hold it.
    link = std::move(l);
}

// ---- Accessors ------------------------------------------------------------------

int ClassifierController::getMode() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mode;
}

int ClassifierController::getState() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

ClassifierController::Outcome ClassifierController::getOutcome() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Both are read under one lock, so the pair belongs to one moment; separate getMode and
    // getState calls could straddle a change.
    return {mode, state};
}

float ClassifierController::getUpperThreshold() const {
    std::lock_guard<std::mutex> lock(mutex);
    return upperThreshold;
}

float ClassifierController::getLowerThreshold() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lowerThreshold;
}

float ClassifierController::getDisplayUpperThreshold() const {
    const float scale = currentLimits().displayScale;
    // Gauss to display units, e.g. 2.5 G at a display scale of 1000 shows 2500.
    return getUpperThreshold() * scale;
}

float ClassifierController::getDisplayLowerThreshold() const {
    const float scale = currentLimits().displayScale;
    return getLowerThreshold() * scale;
}

bool ClassifierController::isEditValueNegative() const {
    std::lock_guard<std::mutex> lock(mutex);
    return editor.isNegative();
}

int ClassifierController::getEditSelectedDigit() const {
    std::lock_guard<std::mutex> lock(mutex);
    return editor.getSelectedDigit();
}

ClassifierController::Limits ClassifierController::currentLimits() const {
    const RangeSpec* spec = model ? model->getRangeSpec() : nullptr;
    // Without a model or range spec the full scale is 0, so the setters refuse every limit except
    // ±0; the display scale is 1 and decimals 0.
    if (!spec) return {0.0f, 1.0f, 0};
    float scale = spec->getDisplayScale();
    // A zero, NaN or infinite display scale falls back to 1, since editStep and editToggleSign
    // divide by it.
    if (!(scale != 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    return {spec->getFullScale(), scale, spec->getDecimals()};
}

// ---- Classification and outputs ---------------------------------------------------

void ClassifierController::sendLine(int line, int level) {
    // Only the level's low byte is sent, e.g. 0x101 goes out as 1; with no link nothing is sent.
    if (link) link->sendClassifierOutput(channel, line, level & 0xFF);
}

void ClassifierController::setBits(bool high, bool low) {
    // Both conditions are reported on each call, so setting one clears the other.
    status::report(status::Condition::ClassifierHigh, channel, high);
    status::report(status::Condition::ClassifierLow, channel, low);
}

void ClassifierController::sendLines(int forState) {
    sendLine(0, forState == kClassLow ? 1 : 0);
    sendLine(1, forState == kClassHigh ? 1 : 0);
}

bool ClassifierController::applyState(int newState) {
    // An unchanged state returns false, so callers raise no signal and no frame is sent.
    if (newState == state) return false;
    // Pass and no verdict drive the same outputs: lines low, bits clear.
    const auto outputs = [](int st) { return st == kClassHigh || st == kClassLow ? st : kClassPass; };
    // Outputs move only when the mapped output differs: none to pass changes the state but sends
    // nothing, while high to low sends both lines and both bits.
    if (outputs(newState) != outputs(state)) {
        sendLines(newState);
        setBits(newState == kClassHigh, newState == kClassLow);
    }
    state = newState;
    return true;
}

void ClassifierController::resendLines() {
    std::lock_guard<std::mutex> lock(mutex);
    // Sends even when nothing changed, unlike applyState.
    sendLines(state);
}

void ClassifierController::emitChanged() {
    int m, s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        m = mode;
        s = state;
    }
    // Raised outside the lock so that a slot can call back into the controller without blocking on
    // the mutex; the pair sent is whatever holds when it was read.
    changed.emit(channel, m, s);
}

void ClassifierController::classify(float reading) {
    bool moved;
    {
        std::lock_guard<std::mutex> lock(mutex);
        int next = kClassPass;
        if (mode != kClassifierOff) {
            // Comparisons are strict: with upper 100, a reading of 100 passes and 100.01 is high.
            // In the two edit modes readings are still sorted.
            if (reading > upperThreshold) next = kClassHigh;
            else if (reading < lowerThreshold) next = kClassLow;
        }
        moved = applyState(next);
    }
    // Only a real change is announced; a run of pass readings raises nothing.
    if (moved) emitChanged();
}

// No verdict drives the outputs as pass, so going from pass to none changes only the state and
// sends no frame.
void ClassifierController::withdrawVerdict() { setState(kClassNone); }

void ClassifierController::setState(int newState) {
    bool moved;
    {
        std::lock_guard<std::mutex> lock(mutex);
        moved = applyState(newState);
    }
    if (moved) emitChanged();
}

// Any mode but on puts a verdict back to pass: switched off, the outputs say
// pass until it is on again; editing a limit, only until the next reading,
// which is sorted in every mode but off.  Without a reading there stays no
// verdict, also once it is on again.
void ClassifierController::setMode(int newMode) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        mode = newMode;
        // A standing verdict becomes pass whenever the new mode is not on; switching to on changes
        // no verdict until the next reading.
        if (newMode != kClassifierOn && state != kClassNone) applyState(kClassPass);
    }
    // Raised even when mode and state stay as they were.
    emitChanged();
}

void ClassifierController::setLine0(int level) {
    std::lock_guard<std::mutex> lock(mutex);
    // Drives the line raw, leaving state and bits alone; the next change of outputs or resendLines
    // overwrites it.
    sendLine(0, level);
}

void ClassifierController::setLine1(int level) {
    std::lock_guard<std::mutex> lock(mutex);
    sendLine(1, level);
}

// ---- Thresholds ---------------------------------------------------------------------

bool ClassifierController::inAc() const { return model && model->getMode() == 1; }

// In AC no limit is negative: one asked for on a channel in AC, in force and
// as the user asked for it (not one on its way to DC), is taken as 0, as the
// card's report of AC makes those in force (onModeReport).  Both modes are
// read under the mutex, which the report's clearNegativeLimits takes after
// the model has put the card's mode in force: a report of AC (and the user's
// AC before it) comes either before the judgement, which sees AC in both, or
// after the limit is stored, which the report then finds and makes 0.  The
// mode in force is an atomic; the record's takes the settings file's state
// lock, under which nothing calls in here.
bool ClassifierController::measuresAc() const { return inAc() && model->recordMeasuresAc(); }

void ClassifierController::setUpperThreshold(float gauss) {
    // NaN and infinity are refused before anything else, with no signal.
    if (!std::isfinite(gauss)) return;
    const Limits limits = currentLimits();
    // Runs outside the mutex, after the limits are read and before the judgement, so a test can
    // interleave another thread there.
    beforeLimitJudged();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Refused silently: no beep and no signal.
        if (std::fabs(gauss) > kLimitFactor * limits.fullScale) return;
        // Clamped only when AC holds both in force and in the record; e.g. -5 becomes 0 and is
        // then checked against the lower limit.
        if (gauss < 0.0f && measuresAc()) gauss = 0.0f;
        // Equal to the lower limit is allowed, so the two limits may coincide.
        if (gauss < lowerThreshold) return;
        upperThreshold = gauss;
        if (mode == kClassifierEditUpper) editor.setValue(gauss * limits.displayScale);
    }
    // Both signals are raised even when the stored value is the same as before.
    emitChanged();
    settingsChanged.emit(channel, kUpperLimit);
}

void ClassifierController::setLowerThreshold(float gauss) {
    if (!std::isfinite(gauss)) return;
    const Limits limits = currentLimits();
    beforeLimitJudged();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::fabs(gauss) > kLimitFactor * limits.fullScale) return;
        if (gauss < 0.0f && measuresAc()) gauss = 0.0f;
        // Judged after the AC clamp: in AC a lower limit of -3 becomes 0 and is kept only if the
        // upper limit is at least 0.
        if (gauss > upperThreshold) return;
        lowerThreshold = gauss;
        if (mode == kClassifierEditLower) editor.setValue(gauss * limits.displayScale);
    }
    emitChanged();
    settingsChanged.emit(channel, kLowerLimit);
}

void ClassifierController::setThresholds(float upper, float lower) {
    // The order lets the first setter see a valid pair. With lower 10 and upper 20, the pair (5,
    // 2) goes lower first (2, then 5 ≥ 2), because 5 would be refused while the lower limit is 10.
    // The pair (30, 25) goes upper first, because 25 would be refused while the upper limit is 20.
    if (upper < lower || upper >= getLowerThreshold()) {
        setUpperThreshold(upper);
        setLowerThreshold(lower);
    } else {   // the new pair lies below the lower limit in force
        setLowerThreshold(lower);
        setUpperThreshold(upper);
    }
}

void ClassifierController::takeThresholds(float upper, float lower) {
    // Here the setters refuse what is not finite, so only the parts they accept are stored; e.g.
    // (NaN, 5) can store at most the lower limit 5.
    if (!std::isfinite(upper) || !std::isfinite(lower) || lower > upper) return setThresholds(upper, lower);
    const Limits limits = currentLimits();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // No full-scale check and no AC clamp. Both limits are stored under one lock, so lower ≤
        // upper holds throughout.
        upperThreshold = upper;
        lowerThreshold = lower;
        if (mode == kClassifierEditUpper) editor.setValue(upper * limits.displayScale);
        if (mode == kClassifierEditLower) editor.setValue(lower * limits.displayScale);
    }
    emitChanged();
    // One signal carrying both bits (3).
    settingsChanged.emit(channel, kUpperLimit | kLowerLimit);
}

// ---- Front-panel entry --------------------------------------------------------------

void ClassifierController::editUpperThreshold() {
    // An edit starts only on a probe-ready channel; otherwise nothing changes.
    if (!model || model->getChannelStatus() != kChannelProbeReady) return;
    const Limits limits = currentLimits();
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.setDecimals(limits.decimals);
        editor.setValue(upperThreshold * limits.displayScale);
        // Starting an edit from inside the other edit saves that edit mode, so endEdit returns to
        // it.
        savedMode = mode;
    }
    // An edit mode is not on, so setMode turns a standing verdict into pass.
    setMode(kClassifierEditUpper);
}

void ClassifierController::editLowerThreshold() {
    if (!model || model->getChannelStatus() != kChannelProbeReady) return;
    const Limits limits = currentLimits();
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.setDecimals(limits.decimals);
        editor.setValue(lowerThreshold * limits.displayScale);
        savedMode = mode;
    }
    setMode(kClassifierEditLower);
}

void ClassifierController::endEdit() {
    int back;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // savedMode is written only when an edit starts; before any edit it is off.
        back = savedMode;
    }
    setMode(back);
}

void ClassifierController::editDigitLeft() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Left raises the selected index by one, right lowers it by one.
        editor.setSelectedDigit(editor.getSelectedDigit() + 1);
    }
    emitChanged();
}

void ClassifierController::editDigitRight() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.setSelectedDigit(editor.getSelectedDigit() - 1);
    }
    emitChanged();
}

void ClassifierController::selectEditDigit(int index) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.setSelectedDigit(index);
    }
    emitChanged();
}

void ClassifierController::editStep(bool increment) {
    const Limits limits = currentLimits();
    bool beyondFullScale = false;
    bool crossed = false;
    unsigned stored = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The same lambda with the opposite direction undoes a refused step.
        auto step = [this](bool up) { up ? editor.incrementDigit() : editor.decrementDigit(); };
        step(increment);
        // Back to gauss: an editor value of 2500 at a display scale of 1000 is 2.5 G.
        const float v = editor.getValue() / limits.displayScale;
        // The bound is in display units: a full scale of 300 G at scale 1 gives 330. A step past
        // it is undone, beeps and raises no signal.
        if (editor.isBeyond(static_cast<double>(kLimitFactor) * limits.fullScale * limits.displayScale)) {
            step(!increment);
            beyondFullScale = true;
        } else if (mode == kClassifierEditLower) {
            // A step that would put the lower limit above the upper one is undone and beeps; equal
            // limits are accepted.
            if (v <= upperThreshold) {
                lowerThreshold = v;
                stored = kLowerLimit;
            } else {
                step(!increment);
                crossed = true;
            }
        } else if (mode == kClassifierEditUpper) {
            if (v >= lowerThreshold) {
                upperThreshold = v;
                stored = kUpperLimit;
            } else {
                step(!increment);
                crossed = true;
            }
        }
    }
    if (beyondFullScale || crossed) Speaker::instance()->beep();
    if (beyondFullScale) return;   // undone at the limit: nothing is announced
    emitChanged();
    // settingsChanged is raised only when a threshold was stored.
    if (stored != 0) settingsChanged.emit(channel, stored);
}

void ClassifierController::editIncrementDigit() { editStep(true); }
void ClassifierController::editDecrementDigit() { editStep(false); }

void ClassifierController::editToggleSign() {
    // In AC the sign cannot be toggled: no beep and no signal, so the front panel cannot make a
    // limit negative.
    if (inAc()) return;
    const Limits limits = currentLimits();
    bool beep = false;
    unsigned stored = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.toggleSign();
        // No full-scale check is needed, since toggling the sign keeps the magnitude.
        const float v = editor.getValue() / limits.displayScale;
        if (mode == kClassifierEditLower) {
            // With lower 5 and upper 10, editing the lower limit turns it into -5, which is
            // stored; editing the upper limit, -10 < 5 is undone and beeps.
            if (v <= upperThreshold) {
                lowerThreshold = v;
                stored = kLowerLimit;
            } else {
                editor.toggleSign();
                beep = true;
            }
        } else if (mode == kClassifierEditUpper) {
            if (v >= lowerThreshold) {
                upperThreshold = v;
                stored = kUpperLimit;
            } else {
                editor.toggleSign();
                beep = true;
            }
        }
    }
    if (beep) Speaker::instance()->beep();
    // Raised even when the toggle was undone, unlike a step beyond the full scale.
    emitChanged();
    if (stored != 0) settingsChanged.emit(channel, stored);
}

void ClassifierController::editReset() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        editor.setValue(0.0f);
        upperThreshold = 0.0f;
        // Both limits become 0 in any mode, which keeps lower ≤ upper; once on, any reading other
        // than 0 sorts as high or low.
        lowerThreshold = 0.0f;
    }
    emitChanged();
    settingsChanged.emit(channel, kUpperLimit | kLowerLimit);
}

// ---- Card reports -------------------------------------------------------------------

void ClassifierController::reloadEditor(const Limits& limits, bool resetDigit) {
    editor.setDecimals(limits.decimals);
    // Caller holds the mutex. Editing the lower limit shows it; any other mode shows the upper
    // limit.
    editor.setValue((mode == kClassifierEditLower ? lowerThreshold : upperThreshold) * limits.displayScale);
    if (resetDigit) editor.setSelectedDigit(0);
}

void ClassifierController::onRangeReport() {
    const Limits limits = currentLimits();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Outside an edit nothing is reloaded and no signal is raised.
        if (mode != kClassifierEditLower && mode != kClassifierEditUpper) return;
        reloadEditor(limits, true);
    }
    emitChanged();
}

void ClassifierController::onModeRequest() {
    // Only a running classifier is switched off; off and the edit modes stay as they are.
    if (getMode() == kClassifierOn) setMode(kClassifierOff);
}

void ClassifierController::onModeReport() {
    // Cleared before the reload, so an editor open on a negative limit shows the 0.
    if (inAc()) clearNegativeLimits();
    onRangeReport();
}

void ClassifierController::clearNegativeLimits() {
    unsigned moved = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With lower -5 and upper 3 only the lower limit moves (bits 2); both negative gives 3.
        // Both end at or above 0 without breaking lower ≤ upper.
        if (lowerThreshold < 0.0f) {
            lowerThreshold = 0.0f;
            moved |= kLowerLimit;
        }
        if (upperThreshold < 0.0f) {
            upperThreshold = 0.0f;
            moved |= kUpperLimit;
        }
    }
    // Only settingsChanged is raised; no changed signal follows here.
    if (moved != 0) settingsChanged.emit(channel, moved);
}
