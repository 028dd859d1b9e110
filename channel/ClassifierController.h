// ClassifierController: sorts one channel's readings into pass / high / low
// against two thresholds (gauss), drives the channel's two classifier output
// lines on the backplane (frame 0x149 [channel, line, level]; line 0 "low",
// line 1 "high") and mirrors the class in the SCPI measurement register.
//
// It sorts the reading the channel serves, and only that: while the channel
// serves none (no reading yet or its successor overdue, the card or probe
// gone, the card starting, a zero, a diagnostic mode) it gives no verdict
// (kClassNone), and its lines and bits are as with the classifier off, until
// the next reading is sorted.  An over-range reading has no value to sort:
// the verdict before it stands.  The channel model tells it each change of
// what it serves (ChannelModel::announceOverRange).
//
// Calls come from the CAN reader (classify, range and mode reports, settings
// load), the GUI and the SCPI threads; one mutex per controller makes each
// operation whole.  It is released before any signal is raised.  Under it a
// limit's setter reads the channel's mode in force and the mode its record
// holds (the settings file's state lock: mutex -> state, never the reverse).
#pragma once

#include "runtime/Signal.h"
#include "ranges/DigitsDisplaySpec.h"

#include <sigc++/sigc++.h>

#include <memory>
#include <mutex>

class CANinterface;
class ChannelModel;

// 0 pass, 1 high, 2 low, 3 no verdict (the channel serves no reading).
enum ClassifierState { kClassPass = 0, kClassHigh = 1, kClassLow = 2, kClassNone = 3 };
// Which thresholds a change stored (signalSettingsChanged), or'ed.
enum ClassifierLimits { kUpperLimit = 1, kLowerLimit = 2 };
// 0 off, 1 on, 2 editing the lower threshold, 3 editing the upper threshold.
enum ClassifierMode { kClassifierOff = 0, kClassifierOn = 1, kClassifierEditLower = 2, kClassifierEditUpper = 3 };

class ClassifierController : public sigc::trackable {
public:
    ClassifierController(int channel, ChannelModel* model);
    virtual ~ClassifierController();

    ClassifierController(const ClassifierController&) = delete;
    ClassifierController& operator=(const ClassifierController&) = delete;

    // The link the output frames go through; null withdraws it.
    void setCanInterface(std::shared_ptr<CANinterface> link);

    int getMode() const;
    int getState() const;
    // The mode and the state at one moment (the verdict FAIL? and the
    // readout give).
    struct Outcome {
        int mode;
        int state;
    };
    Outcome getOutcome() const;
    float getUpperThreshold() const;
    float getLowerThreshold() const;
    float getDisplayUpperThreshold() const;
    float getDisplayLowerThreshold() const;
    bool isEditValueNegative() const;
    int getEditSelectedDigit() const;

    // The channel serves this reading: its verdict (pass while off).
    void classify(float reading);
    // The channel serves no reading: no verdict until the next is sorted.
    void withdrawVerdict();
    void setState(int state);
    void setMode(int mode);
    // Ignored when not finite, beyond 1.1 x full scale or across the other
    // threshold; in AC (in force and in the record) a negative one is taken
    // as 0.
    void setUpperThreshold(float gauss);
    void setLowerThreshold(float gauss);
    // Both limits, taken in the order in which each is valid when taken.
    void setThresholds(float upper, float lower);
    // A settings record's pair, taken whole as it was saved: also beyond
    // 1.1 x the full scale in force (the record was made on another range,
    // or the range changed after the limits were set).  A pair that is not
    // finite or whose lower limit lies above the upper one is taken as
    // setThresholds takes it.
    void takeThresholds(float upper, float lower);
    void editUpperThreshold();
    void editLowerThreshold();
    void endEdit();
    void editDigitLeft();
    void editDigitRight();
    void selectEditDigit(int index);
    void editIncrementDigit();
    void editDecrementDigit();
    void editToggleSign();
    void editReset();
    void setLine0(int level);
    void setLine1(int level);
    // Drives both lines again as the present class has them (a backplane
    // that came back has lost them).
    void resendLines();
    void onRangeReport();
    // A mode or filter asked of the card switches a running classifier off;
    // the card's report of it (also of the mode a sync brings it back to)
    // leaves it as it is.
    void onModeRequest();
    // In AC no limit is negative: the card's report of AC turns a negative
    // one into 0, and so does a record applied in AC (ChannelModel::
    // limitsForAc).
    void onModeReport();
    void clearNegativeLimits();

    tvl::Signal<int, int, int>& signalChanged() { return changed; }
    // A threshold stored (channel, ClassifierLimits): also one set to the
    // value it had.
    tvl::Signal<int, unsigned>& signalSettingsChanged() { return settingsChanged; }
    tvl::Signal<int>& signalError() { return error; }

private:
    struct Limits { float fullScale; float displayScale; int decimals; };
    Limits currentLimits() const;
    bool inAc() const;         // the card measures AC
    bool measuresAc() const;   // in force and in the record; mutex held
    // Drives lines and bits for a new state (no verdict drives them as pass);
    // caller holds the mutex.  Returns whether the state changed.
    bool applyState(int newState);
    void sendLine(int line, int level);
    void sendLines(int forState);   // caller holds the mutex
    void setBits(bool high, bool low);
    void emitChanged();
    void editStep(bool increment);
    void reloadEditor(const Limits& limits, bool resetDigit);

    const int channel;
    ChannelModel* const model;
    std::shared_ptr<CANinterface> link;
    int mode = kClassifierOff;
    int savedMode = kClassifierOff;
    DigitsDisplaySpec editor{6};
    int state = kClassNone;   // no reading served yet
    float upperThreshold = 0.0f;
    float lowerThreshold = 0.0f;
    tvl::Signal<int, int, int> changed;
    tvl::Signal<int, unsigned> settingsChanged;
    tvl::Signal<int> error;
    mutable std::mutex mutex;
};

namespace testhooks {
// For tests: a function each limit's setter (setUpperThreshold,
// setLowerThreshold) calls on its own thread just before it takes the
// controller's mutex to judge the limit; none by default.
void setLimitJudgedHook(void (*hook)());
}  // namespace testhooks
