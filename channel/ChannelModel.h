// ChannelModel: the state of one measurement channel and the driver of the
// channel-processor card in its slot (channel 1-3, CAN node channel + 2).
//
// The model has no thread of its own.  Its code runs on the caller's thread
// (GUI, SCPI, JSON, meter start-up), on the reader thread of its own
// CANinterface (every card reply, the settings load) and on the threads of its
// nine Timers.
//
// Thread safety: every scalar that one thread writes and another reads is an
// atomic; texts (board information, unit texts) are guarded by textMutex and
// handed out as copies; the calibration parameters are atomics of their own;
// the correction tables are guarded by calTableMutex.  The CAN link is a
// shared pointer taken under linkMutex (see link()), so a command racing
// stopCan either goes out on the old link or is dropped.  The sample path
// (onSample) allocates nothing; a frame that is skipped or only summed takes
// no lock, and a finished reading takes only servedMutex (see the end of the
// class), the pace timer's lock (after it), then overRangeMutex with
// servedMutex and the classifier's own lock under it (and, under autorange,
// autorangeMutex and the link's, when it sends a range).  Signals are raised on
// the thread of the operation, as sigc++ does; a slot that shares data with
// other threads guards it itself.
//
// Card-owned state: a command does not store what it asks for (mode,
// frequency range, range, capture state, parameters, texts); the card reports
// the new state and the reply handler stores it.  What was asked and is not
// reported yet is noted only for the requests that follow it (the mode and
// filter, the range autorange is switched off on).
#pragma once

#include "runtime/BoardText.h"
#include "runtime/Signal.h"
#include "channel/ClassifierController.h"
#include "channel/ServedReading.h"
#include "channel/InstrumentUnits.h"
#include "channel/RangeRequests.h"
#include "ranges/DigitsDisplaySpec.h"
#include "ranges/Probe.h"
#include "ranges/RangeSpec.h"
#include "ranges/RangeSpecTable.h"
#include "ranges/TimebaseSpecTable.h"
#include "runtime/SettingsFile.h"
#include "runtime/Timer.h"

#include <sigc++/sigc++.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CANinterface;

// 3 card not heard yet, 0 no probe or card silent, 1 probe found, 2 probe ready.
enum ChannelStatus {
    kChannelNoProbe = 0,
    kChannelProbeFound = 1,
    kChannelProbeReady = 2,
    kChannelStarting = 3,
};

// 0 zeroed, 1 zeroing, 2 timed out, 3 zero needed, 4 no probe.
enum ZeroingState {
    kZeroed = 0,
    kZeroing = 1,
    kZeroTimedOut = 2,
    kZeroNeeded = 3,
    kZeroNoProbe = 4,
};

// One waveform capture: the count the card announced (at most kCapacity) and
// the samples as received, pair k at samples 2k and 2k+1.
struct WaveformBuffer {
    static constexpr int kCapacity = 500;
    std::int32_t count = kCapacity;
    float samples[kCapacity] = {};
};

// The host's copy of the card's 93 calibration parameters.  Each entry is an
// atomic of its own: the CAN reader writes, SCPI/JSON/GUI threads read.
class CalParameterTable {
public:
    static constexpr int kSize = 93;
    CalParameterTable();
    float get(int index) const;              // 0.0 outside 0-92
    void set(int index, float value);        // ignored outside 0-92
    float operator[](int index) const { return get(index); }
    int size() const { return kSize; }
private:
    std::array<std::atomic<float>, kSize> values;
};

class ChannelModel : public sigc::trackable {
public:
    // Signals: the channel number first, then the values listed.
    using SignalI = tvl::Signal<int>;
    using SignalII = tvl::Signal<int, int>;
    using SignalIII = tvl::Signal<int, int, int>;
    using SignalIB = tvl::Signal<int, bool>;
    using SignalIF = tvl::Signal<int, float>;
    using SignalIBF = tvl::Signal<int, bool, float>;
    using SignalHolds = tvl::Signal<int, bool, bool, bool, bool, bool>;

    static constexpr int kWaveformRingSize = 12;
    static constexpr int kCalTableCount = 20;
    static constexpr int kFrequencyPointCount = 15;
    static constexpr float kQueryTimeoutResult = 99999.0f;
    using CalTables = std::array<std::vector<float>, kCalTableCount>;

    ChannelModel(int channel, const char* canInterfaceName);
    virtual ~ChannelModel();

    ChannelModel(const ChannelModel&) = delete;
    ChannelModel& operator=(const ChannelModel&) = delete;

    // ---- Card link and handshake
    void startCan();
    void stopCan();
    void onCardReady();
    void onHelloReply();
    void onStartupTimeout();
    // The link, or null while there is none.  Every command sends through it.
    std::shared_ptr<CANinterface> link() const;

    // ---- Card watch (ChannelCardWatch.cpp)
    // A synced card whose probe is ready streams samples unless something
    // pauses it (zeroing, a waveform capture; range, mode, calibration and
    // memory commands hold the count off).  One that stays silent longer
    // than silenceLimit() is given up: no card, no probe, as for a card that
    // never answered.  A card given up, or one that restarted (it reports a
    // probe found while the host holds a ready one), is greeted and synced
    // again when it speaks: hello and send-all, and at its card-ready the
    // channel's settings are sent again.
    enum LinkState {
        kLinkDown,        // no link (before startCan, after stopCan)
        kLinkOpening,     // link started, no card-ready yet
        kLinkSynced,      // card-ready handled, settings sent
        kLinkSilent,      // the synced card fell silent: greeted every tick
        kLinkGivenUp,     // the start-up watchdog gave up on it
        kLinkResyncing,   // greeted again, waiting for its card-ready
    };
    int getLinkState() const { return linkState; }
    // The shortest silence after which a card is given up (5 s); 0 switches
    // the card watch off.  For every channel of the process: test fixtures
    // whose scripted cards do not stream switch it off.
    static void setCardWatchFloor(std::chrono::milliseconds floor);
    static std::chrono::milliseconds getCardWatchFloor();
    // The floor, or 50 sample periods of the card's reported rate if longer.
    std::chrono::milliseconds silenceLimit() const;
    // No card present, no probe (status 0), announced.  The watch does this
    // for a silent card; the main window for every card while the channel
    // processors are loaded again.
    void markNoCard();
    void onCardWatchTick();

    // ---- Card commands (measurement set-up)
    void setFreqRange(int frequencyRange);
    void setMode(int mode);
    // Sends one set-mode frame; a negative value keeps the pending or
    // reported one.
    void requestModeAndFreqRange(int mode, int frequencyRange);
    void toggleMode();
    void setAutorange(bool on);
    // The start of a channel processor loaded again (see MeterModel::
    // startLoadedProcessors).
    void startLoadedProcessor();
    void sendGains();
    void sendTriggerMode(int mode);
    void requestAllData();

    // ---- Calibration and card memory
    void createNewCalTables(int a, int b, int c);
    void setCalParameter(int index, float value);
    float getCalParameter(int index) const;
    void loadCardEeprom();
    void writeCardEeprom();
    void restoreCardFactoryDefaults();
    void restoreCardRecalDefaults();
    void setBoardModel(const char* text);
    void setBoardRev(const char* text);
    void setBoardSerial(const char* text);
    void setBoardCalDate(const char* text);
    int startCurrentRecal();

    // ---- Analog outputs of the card
    void setCdacOutput(int value);
    void setUdacOutput(int value);
    void setMdacOutput(int value);
    void setMdacMode(int mode);

    // ---- Diagnostics
    void setDadcMode(int mode);
    void setMuxDadcInput(int input);
    void setMuxHallCurrent(int value);
    void setMuxControlCurrentMode(int value);
    void setMuxDcrefValue(int value);
    void setMuxMadcInput(int input);
    void setMuxHpfValue(int value);
    void setMuxTampInput(int input);
    void setMuxSampInput(int input);
    void setMuxFampInput(int input);
    void setMuxMdacRange(int value);
    void setMuxUdacInput(int value);
    void setMuxCdacRange(int value);
    void setMuxUdacRange(int value);
    void setDiagOption(int option, int a, int b, int c);
    void setClassifierLine0(int level);
    void setClassifierLine1(int level);

    // Synchronous queries: send, then wait at most 1 s (monotonic clock) for
    // the card's reply; 99999.0 when none came.  Serialised per channel; a
    // reply that comes after its query gave up is dropped.
    float getDadcReadingVolts();
    float getDadcReadingCounts();

    // ---- Card replies of the commands above
    void onQueryReply(float value);
    void onBoardInfo(int slot, const char* text);
    void onDiagModeReply(int decimals, const char* unit);


    // ---- Reading pipeline and autorange
    void onSample(float value, int status);
    void onRangeReply(int range);
    void onModeReply(int mode, int frequencyRange, float sampleRate);
    void onFrequency(float hz);
    // A fixed range asked for (keys, SCPI, JSON): false, and nothing
    // changed, when the range does not fit the probe or the relative
    // offset (error 11).
    bool setRange(int range);
    void stepRangeUp(int range);
    void cycleRange();
    bool rangeFits(int range) const;
    void sendRange(int range);
    void applyAutorange(float magnitude);
    void publishRange();
    void emitNewReading();
    void emitHolds();
    std::vector<std::string> getRangeNames() const;
    std::string getRangeName(int range) const;
    std::string getUnitName() const;
    std::string getValueFormat() const;
    std::string getReportFormat() const;

    // ---- Probe presence, settling and zeroing
    void onProbeChanged(int state);
    void onProbeSettled();
    void setZeroingState(int state);
    void startZero();
    void onZeroDone(int result);
    void onZeroingProgress(float percent);
    void onZeroTimeout();
    // Ends a zero in progress with state (timed out, no probe ...): stops its
    // time-out and starts the settings save again, as every end of a zero
    // does.  False when no zero was running.
    bool endZero(int state);
    void onZeroDue();
    void setBackplaneTemperature(float celsius);
    void checkZeroValidity();
    void setZeroMode(int mode);
    void clearManualZero();
    void editManualZero();
    void applyManualZero();
    void onCardEvent(int code);
    void updateProbeQuestionableBit();

    // ---- Holds, relative offset, trigger level and value editing
    void setHoldActive(bool on);
    void setMinHoldEnabled(bool on);
    void setMaxHoldEnabled(bool on);
    void setPeakHoldEnabled(bool on);
    void setValleyHoldEnabled(bool on);
    void toggleHoldActive();
    void toggleMinHold();
    void toggleMaxHold();
    void togglePeakHold();
    void toggleValleyHold();
    void resetHolds();
    void resetMinHold();
    void resetMaxHold();
    void resetPeakHold();
    void resetValleyHold();
    void onPeakValley(float peak, float valley);
    void setAutoRelative();
    void setManualRelative();
    void disableRelative();
    void toggleRelative();
    void editRelativeOffset();
    // False, nothing changed, for a value it refuses: not finite, or beyond
    // 1.1 x the full scale of the range in force.
    bool setRelativeOffset(float gauss);
    void editTriggerLevel(bool start);
    void updateTriggerLevel(float gauss, bool editing);   // non-finite values are refused
    void setTriggerLevel(float gauss);
    // The trigger channel's level, taken by another channel: stored, sent
    // and marked dirty, not announced.  The meter calls it from the trigger
    // channel's announcement; an announcement of this channel there would
    // take its signal lock under the trigger channel's, in the order that
    // reverses when the trigger channel changes.  Only the trigger
    // channel's level is shown.
    void followTriggerLevel(float gauss);
    void editIncrementDigit();
    void editDecrementDigit();
    void editDigitLeft();
    void editDigitRight();
    void editToggleSign();
    void editReset();
    bool isEditValueNegative() const;
    int getEditSelectedDigit() const;

    // ---- Units, analog outputs and waveform capture
    void setFluxUnits(int unit);
    void setTemperatureUnits(int unit);
    void setTimeUnits(int unit);
    void setDiagMode(int mode);
    void setCdacMode(int mode);
    void setUdacMode(int mode);
    void setCdacScaling(int tenthsOfVolt);
    void setUdacScaling(int tenthsOfVolt);
    void setWaveformScale(int scale);
    std::string getWaveformScaleText(int scale) const;
    std::string getCurrentWaveformScaleText() const;
    void armCapture();
    void onCaptureRefresh();
    void stopCapture();
    void onCaptureState(int state);
    void onWaveformStart(int sampleCount);
    void onWaveformData(float first, float second);
    void onWaveformEnd();

    // ---- Calibration parameter and correction tables
    void onCalParameter(int index, float value);
    void onCalTableSizes(int dcLength, int fullScaleLength, int rmsLength);
    void resizeDcLinearityTables(int length);
    void resizeFrequencyCorrectionTables(int length);
    void resizeRmsLinearityTables(int length);
    void onCalTableElement(int table, unsigned index, float value);
    float getCalTableElement(int table, int index) const;
    int setCalTableElement(int table, int index, float value);

    // ---- Settings file (ChannelSettings.cpp).  Its record holds what the
    // user set; the file is written from it and the model and card are
    // brought to it (runtime/SettingsFile.h).  Each save returns false when
    // the file could not be written (the old file stays; the failure is
    // reported once, see runtime/SaveStatus.h).
    // The save timer's tick: a change not written yet.
    bool saveSettingsIfDirty();
    // The record written now, whatever it holds.
    bool saveSettingsNow();
    bool saveSettingsFile(SettingsSave how);
    void startSettingsSaveTimer();
    // The file read into the record if it was not yet (the start-up's
    // reading), then the record applied to the model and, through the
    // setters, to the card: every card-ready does this.
    void loadSettings();
    // The record becomes the file as it is (the diagnostic option 7), and
    // is applied.
    void reloadSettings();
    // A profile restore replaced the record (MeterModel::restoreProfile):
    // applied.
    void applyRestoredSettings();
    SettingsFile& getSettingsFile() { return settingsFile; }
    // The pause after each setting applied to a card (20 ms), so the card
    // keeps up with the commands; for every channel of the process.  The
    // fuzzing harness, with no card, sets 0.
    static void setSettingPause(std::chrono::milliseconds length);

    // ---- Reports (each refills its line list under calTableMutex and
    // returns a copy of it, so callers on different threads never share one)
    std::vector<std::string> configurationDump();
    std::vector<std::string> parameterTableReport();
    std::vector<std::string> probeDataReport();
    std::vector<std::string> probeDcLinearityReport();
    std::vector<std::string> probeAcCorrectionReport();
    std::vector<std::string> probeMemoryDump();

    // ---- Small operations
    // The file is written again at the next save (its record did not change).
    void markSettingsDirty() { settingsFile.markChanged(); }
    void onClassifierSettingsChanged(int, unsigned stored);
    float applyOffsets(float reading) const;
    void resetAveraging();
    void skipHalfSecondAndPublish();
    void skipHalfSecond();
    void skipQuarterSecond();
    void setDisplayRate(float rate);             // rates <= 0 or not finite are refused
    // The samples per average of the display rate at the card's rate; and
    // the card's rate first, when cardRate is a positive number.
    void updateSamplesPerAverage(float cardRate = 0.0f);
    void onRateTimer();
    float waveformScaleValue(int setting) const;
    // One division of the waveform view at scale setting 0-5 for a full
    // scale f (any unit); 5.0 for any other setting.
    static float waveformDivision(float f, int setting);

    // ---- Accessors
    std::string getBoardModel() const;
    std::string getBoardRev() const;
    std::string getBoardSerial() const;
    std::string getBoardCalDate() const;
    int getChannel() const { return channel; }
    int getMode() const { return mode; }
    // The mode the user asked for, as the record holds it, is AC.
    bool recordMeasuresAc() const;
    int getFreqRange() const { return freqRange; }
    int getRange() const { return range; }
    int getFluxUnits() const { return units->get(InstrumentUnits::kFlux); }
    int getTemperatureUnits() const { return units->get(InstrumentUnits::kTemperature); }
    int getTimeUnits() const { return units->get(InstrumentUnits::kTime); }
    ClassifierController& getClassifierController() { return classifier; }
    const ClassifierController& getClassifierController() const { return classifier; }
    bool isAutorange() const { return autorange; }
    int getZeroingState() const { return zeroingState; }
    int getZeroMode() const { return zeroMode; }
    int getLastZeroMode() const { return lastZeroMode; }
    float getZeroingProgress() const { return zeroingProgress; }
    int getChannelStatus() const { return channelStatus; }
    bool isCardPresent() const { return cardPresent; }
    void setDemoMode(bool on) { demoMode = on; }
    bool isDemoMode() const { return demoMode; }
    float getRelativeOffset() const { return relativeOffset; }
    int getRelativeState() const { return relativeState; }
    float getManualZeroOffset() const { return manualZeroOffset; }
    int getManualZeroState() const { return manualZeroState; }
    DigitsDisplaySpec& getDigitEditor() { return digitEditor; }
    float getTriggerLevel() const { return triggerLevel; }
    float getDisplayTriggerLevel() const { return triggerLevel * displayScale; }
    bool isEditingTriggerLevel() const { return editingTriggerLevel; }
    float getMinHoldValue() const { return minHoldValue; }
    float getMaxHoldValue() const { return maxHoldValue; }
    float getPeakHoldValue() const { return peakHoldValue; }
    float getValleyHoldValue() const { return valleyHoldValue; }
    bool isHoldActive() const { return holdActive; }
    bool isMinHoldEnabled() const { return minHoldEnabled; }
    bool isMaxHoldEnabled() const { return maxHoldEnabled; }
    bool isPeakHoldEnabled() const { return peakHoldEnabled; }
    bool isValleyHoldEnabled() const { return valleyHoldEnabled; }
    int getDiagMode() const { return diagMode; }
    const RangeSpec* getRangeSpec() const { return rangeSpec; }
    int getCdacMode() const { return cdacMode; }
    int getCdacScaling() const { return cdacScaling; }
    int getUdacMode() const { return udacMode; }
    int getUdacScaling() const { return udacScaling; }
    int getMdacMode() const { return mdacMode; }
    float getBackplaneTemperature() const { return backplaneTemperature; }
    float getZeroTemperature() const { return zeroTemperature; }
    float getCardSampleRate() const { return cardSampleRate; }
    float getReceivedSampleRate() const { return receivedSampleRate; }
    float getDisplayRate() const { return displayRate; }
    float getDisplayedSampleRate() const { return displayedSampleRate; }
    void setDecimation(int n);                   // below 1 stores 1
    int getDecimation() const { return decimation; }
    void setSamplesPerAverage(int n);            // below 1 stores 1
    int getSamplesPerAverage() const { return samplesPerAverage; }
    const WaveformBuffer& getWaveformBuffer() const { return waveformBuffers[readyWaveformBuffer]; }
    int getWaveformScale() const { return waveformScale; }
    int getCaptureState() const { return captureState; }
    void setTimebase(int index) { timebaseIndex = index; }
    void setTriggerMode(int triggerModeValue);
    void setTriggerSlope(int slope) { triggerSlope = slope; }
    const TimebaseSpec* getTimebaseSpec() const;
    int getWaveformTimerPeriod() const;
    void setWaveformTimerPeriod(int ms);
    float getRmsOffset(int range) const;
    float getWaveformScaleValue() const { return waveformScaleValue(waveformScale); }
    const std::string& getSettingsPath() const { return settingsFile.path(); }
    bool isSettingsDirty() const { return settingsFile.isDirty(); }
    // True once the file has been read into the record.
    bool isSettingsFileRead() const { return settingsFile.wasRead(); }
    bool isProbeFaultClearable() const { return probeFaultClearable; }

    // ---- Forwarding accessors to the probe record
    Probe& getProbe() { return probe; }
    std::string getProbeModel() const;
    std::string getProbeSerialNumber() const;
    std::string getProbeCalibrationDate() const;
    int getProbeSeries() const;
    int getProbeHallCurrentLevel() const;
    int getProbeAxis() const;
    int getProbeType() const;
    int getProbeClass() const;
    bool isProbeSimulated() const;
    float getProbeLoadedSensitivity() const;
    float getProbeUnloadedSensitivity() const;
    float getProbeSensitivityMultiplier() const;
    float getProbeCalibrationCurrent() const;
    float getProbeHallOutputImpedance() const;
    float getProbeCableResistance() const;
    float getProbeLinearizingResistor() const;
    float getProbeAcCorrection200Hz() const;
    float getProbeAcCorrection500Hz() const;
    float getProbeAcCorrectionFactor(int index) const;
    float getProbeDcLinearityFactor(int index) const;

    // ---- Signals
    SignalIII& signalModeChanged() { return modeChanged; }
    SignalII& signalRangeChanged() { return rangeChanged; }
    SignalIB& signalOverRangeChanged() { return overRangeChanged; }
    SignalII& signalFluxUnitsChanged() { return fluxUnitsChanged; }
    SignalII& signalTemperatureUnitsChanged() { return temperatureUnitsChanged; }
    SignalII& signalTimeUnitsChanged() { return timeUnitsChanged; }
    SignalHolds& signalHoldsChanged() { return holdsChanged; }
    // A reading was made (the channel's number): what it serves now is
    // getServedReading's.
    SignalI& signalNewReading() { return newReading; }
    SignalI& signalWaveformReady() { return waveformReady; }
    SignalII& signalChannelStatusChanged() { return channelStatusChanged; }
    SignalII& signalZeroingStateChanged() { return zeroingStateChanged; }
    SignalII& signalZeroModeChanged() { return zeroModeChanged; }
    SignalIF& signalZeroingProgress() { return zeroingProgressChanged; }
    SignalII& signalRelativeStateChanged() { return relativeStateChanged; }
    SignalII& signalManualZeroStateChanged() { return manualZeroStateChanged; }
    SignalII& signalCdacModeChanged() { return cdacModeChanged; }
    SignalII& signalCdacScalingChanged() { return cdacScalingChanged; }
    SignalII& signalUdacModeChanged() { return udacModeChanged; }
    SignalII& signalUdacScalingChanged() { return udacScalingChanged; }
    SignalII& signalDiagModeChanged() { return diagModeChanged; }
    SignalII& signalError() { return error; }
    SignalII& signalWaveformScaleChanged() { return waveformScaleChanged; }
    SignalIBF& signalTriggerLevelChanged() { return triggerLevelChanged; }
    SignalII& signalCaptureStateChanged() { return captureStateChanged; }
    SignalI& signalCaptureArmed() { return captureArmed; }

protected:
    void sendBoardText(int firstSlot, const char* text);
    float runQuery(bool volts);
    void connectReplyHandlers(CANinterface& link);
    void copyText(char* dest, std::size_t size, const char* src);
    std::string readText(const char* src) const;

    // Value editing: the target the keys act on, in the order relative
    // offset, manual zero offset, trigger level.  digitEditor is guarded by
    // editMutex; no signal is raised while it is held.
    enum class EditTarget { kNone, kRelative, kManualZero, kTriggerLevel };
    EditTarget editTarget() const;
    float editLimit() const;                 // 1.1 x the current full scale
    void loadEditor(float gauss);            // range decimals, display units, digit 0
    void editStep(bool increment);
    void applyEdit(EditTarget target, float gauss);
    void emitEditTarget(EditTarget target);
    void requestWaveform(int cardMode);
    void loadTriggerLevel(float gauss);      // from the settings file
    // A user's setting that its setter puts in force: noted, put in force
    // (the card's frame, where it has one) and stored in one turn, so that
    // of two setters at once the record keeps the value in force; then
    // announced with the value in force.
    void putSetting(const char* key, std::atomic<int>& inForce, int value, SignalII& changed,
                    const std::function<void()>& send = {});
    void setHold(const char* key, std::atomic<bool>& flag, bool on);
    // Copies of the parameters and the tables, taken under calTableMutex.
    void copyCalibration(std::vector<float>& parameters, CalTables& tables) const;

    // ---- Data, in declaration order
    std::shared_ptr<CANinterface> canInterface;
    char canInterfaceName[20] = {};
    ClassifierController classifier;
    char boardModel[15] = "unknown";
    char boardRevision[15] = "0";
    char boardSerial[15] = "0000";
    char boardCalDate[15] = "01-01-1970";
    BoardTextHalves boardTextHalves;     // guarded by textMutex
    int channel;
    std::atomic<bool> demoMode{false};
    std::atomic<int> mode{0};
    std::atomic<int> freqRange{0};
    // The last set-mode request, trusted over the card's report for a short
    // while after it (see requestModeAndFreqRange).
    static constexpr std::chrono::milliseconds kModeRequestWindow{2000};
    std::mutex modeRequestMutex;
    int requestedMode = 0;
    int requestedFreqRange = 0;
    std::chrono::steady_clock::time_point modeRequestDeadline{};
    std::atomic<int> range{3};
    float reportedFreq = 0.0f;         // the card's last report in Hz; guarded by textMutex
    std::atomic<int> diagMode{0};
    std::atomic<int> diagDecimals{0};
    std::atomic<bool> autorange{true};
    // Autorange's step and the switch to off, each with the range it sends
    // (see setAutorange), and the card's range report with the requests it
    // answers; taken before the link's lock, after probeStateMutex.
    std::mutex autorangeMutex;
    // The ranges asked of the card (a user's, autorange's, the record's)
    // that it has not reported yet (guarded by autorangeMutex): the last is
    // the range the card is going to.  Forgotten when the card goes (lost,
    // greeted again, a new link, its processor loaded again), so that a
    // range asked of a card before then is never taken for where it is.
    RangeRequests askedRanges;
    // The gains worked out from the range and the flux unit and sent, one
    // at a time: of two at once (a unit change and a range report), the
    // card gets the last one's, made from the values in force.
    std::mutex gainsMutex;
    std::atomic<int> zeroingState{kZeroNoProbe};
    std::atomic<int> zeroMode{4};
    std::atomic<int> lastZeroMode{4};
    Probe probe;
    std::atomic<bool> cardPresent{false};
    std::atomic<float> value{0.0f};
    std::atomic<float> relativeOffset{0.0f};
    std::atomic<int> relativeState{0};
    std::atomic<float> manualZeroOffset{0.0f};
    std::atomic<int> manualZeroState{0};
    DigitsDisplaySpec digitEditor{6};
    char diagUnitText[12] = "??";
    std::atomic<float> displayScale{1.0f};
    std::atomic<bool> overRange{false};
    std::atomic<float> minHoldValue{0.0f};
    std::atomic<float> maxHoldValue{0.0f};
    std::atomic<float> peakHoldValue{0.0f};
    std::atomic<float> valleyHoldValue{0.0f};
    std::atomic<int> statusAccumulator{0};
    std::atomic<int> readingStatus{0};
    std::atomic<bool> holdActive{false};
    std::atomic<bool> minHoldEnabled{false};
    std::atomic<bool> maxHoldEnabled{false};
    std::atomic<bool> peakHoldEnabled{false};
    std::atomic<bool> valleyHoldEnabled{false};
    std::atomic<bool> resetHoldsPending{false};
    std::atomic<int> samplesToSkip{0};
    std::atomic<bool> publishRangeAfterSkip{false};
    std::atomic<int> channelStatus{kChannelStarting};
    // A reading was made since the stream last (re)started (getServedReading).
    std::atomic<bool> measured{false};
    // Counts the spells of valid readings (ServedReading::spell): a reading
    // taken in an earlier one (before the card was lost or the probe
    // changed) is not one of the channel's readings now.
    std::atomic<unsigned> readingSpell{0};
    // The range the stored reading was measured on: served with it until a
    // reading of the next range comes (written under servedMutex).
    std::atomic<int> readingRange{3};
    Timer startupTimer{17000, false};
    Timer settleTimer{500, false};
    std::atomic<int> waveformSampleIndex{0};
    WaveformBuffer waveformBuffers[kWaveformRingSize];
    // The reader fills one buffer of the ring while the pages copy another,
    // the last complete one; also before the first capture ends (the
    // pages draw an empty trace from buffer 0 until then).
    std::atomic<int> readyWaveformBuffer{0};
    std::atomic<int> fillWaveformBuffer{1};
    std::atomic<int> waveformScale{5};
    Timer zeroTimeoutTimer{130000, false};
    Timer zeroHourTimer{3600000, false};
    Timer zeroQuarterHourTimer{900000, false};
    std::atomic<float> zeroingProgress{0.0f};
    std::atomic<float> zeroTemperature{0.0f};
    std::atomic<float> backplaneTemperature{0.0f};
    std::atomic<float> cardSampleRate{610.0f};
    std::atomic<float> receivedSampleRate{0.0f};
    std::atomic<float> displayRate{1.0f};
    std::atomic<int> receivedSampleCount{0};
    std::atomic<float> displayedSampleRate{0.0f};
    std::atomic<int> displayedReadingCount{0};
    Timer rateTimer{4000, true};
    std::atomic<int> decimation{1};
    std::atomic<int> samplesPerAverage{61};
    std::atomic<int> averageCount{0};
    std::atomic<double> averageSum{0.0};
    std::atomic<int> decimationCounter{0};
    std::atomic<int> cdacMode{0};
    std::atomic<int> udacMode{0};
    std::atomic<int> mdacMode{0};
    std::atomic<int> cdacScaling{30};
    std::atomic<int> udacScaling{30};
    // Synchronous replies: one query at a time (queryMutex); the reply is
    // taken only while a query waits for it (replyMutex, replyCondition).
    std::mutex queryMutex;
    std::mutex replyMutex;
    std::condition_variable replyCondition;
    bool replyWanted = false;
    bool replyArrived = false;
    float replyValue = 0.0f;
    CalParameterTable calParameters;
    std::array<std::vector<float>, kCalTableCount> calTables;
    std::vector<float> frequencyPoints;
    std::vector<std::string> configurationDumpLines;
    std::vector<std::string> probeReportLines;
    SettingsFile settingsFile;
    Timer settingsSaveTimer{10000, true};
    RangeSpecTable* rangeSpecTable = nullptr;
    std::atomic<const RangeSpec*> rangeSpec{nullptr};
    TimebaseSpecTable timebaseTable;
    std::atomic<bool> zeroReferenceValid{false};
    std::atomic<float> triggerLevel{0.0f};
    std::atomic<bool> editingTriggerLevel{false};
    std::atomic<int> timebaseIndex{5};
    std::atomic<int> triggerMode{0};
    std::atomic<int> triggerSlope{0};
    std::atomic<int> captureState{0};
    std::atomic<bool> captureRunning{false};
    Timer waveformTimer{100, false};
    std::atomic<bool> probeFaultClearable{true};

    // Locks and link bookkeeping beyond the table above.
    mutable std::mutex linkMutex;        // guards canInterface
    mutable std::mutex textMutex;        // guards the char[] texts
    mutable std::mutex calTableMutex;    // guards calTables and the report lists
    // Serialises the probe and zero handlers (probe reports on the reader,
    // the start-up, settle, zero time-out and zero-due timers), each from
    // its decision to the last signal of the change it makes: a probe
    // removed while the settling runs is then reported after the ready
    // state, never before it.  It is an ordering lock, like a signal's own
    // and the SCPI registers' shared one, not a data mutex (the state it
    // orders is atomic; no getter takes it): it is taken only by those
    // handlers, each on a thread holding no lock but the timer's or probe's
    // signal, and by the destructor; nothing run under it takes it again,
    // takes the toolkit lock or waits for another thread.  Lock order: timer
    // and probe signals -> probeStateMutex -> this model's signals.
    std::mutex probeStateMutex;
    // A zero's start and its end (with its time-out's start and stop and the
    // state's signal) one at a time: an end racing a new start would else
    // stop the new zero's time-out and leave it zeroing for good.  Taken
    // after probeStateMutex, before this model's signals.
    std::recursive_mutex zeroMutex;
    mutable std::mutex editMutex;        // guards digitEditor
    CANinterface* replyHandlersLink = nullptr;  // link whose reply handlers are connected
    std::atomic<bool> settlePending{false};   // probe data read, settling not yet run

    // Card watch.  The tick runs from the first startCan on, idle while
    // there is no link.
    bool watching() const;
    void noCard();   // markNoCard with probeStateMutex held
    bool expectsStream() const;
    // silenceLimit() plus the longest course of the pauses in effect.
    std::chrono::milliseconds pauseLimit() const;
    // The silence count starts again: a frame from the card.
    void restartSilenceCount();
    // link() for a command after which the card may pause its stream for a
    // moment (range, mode, filter, diagnostic mode, send-all, calibration and
    // memory commands): the count starts again from it, once per silence.
    std::shared_ptr<CANinterface> pausingLink();
    std::chrono::nanoseconds silentFor() const;
    // Hello and send-all; kLinkResyncing until the card-ready comes.
    void greetCardAgain();
    // A card report from the reader: greets a card given up on, one never
    // synced on this link that missed the start-up's greetings, or one that
    // restarted (probeReport 1 while a probe is ready).  -1: no probe report.
    void onCardSpoke(int probeReport);
    // A send-all goes out: the first of a link ends its start-up greetings.
    void noteSendAll();
    // The link is opening and its card, now speaking, missed its start-up
    // greetings (see ChannelCardWatch.cpp).
    bool missedStartupGreetings() const;
    // A fixed range from the settings file or the probe's settling.
    void requestRange(int range);
    void takeRange(int range);   // one that fits
    // sendRange, the range noted as asked of the card (autorangeMutex held).
    void askRange(int range);
    // The card went: no range asked of it before is on its way.
    void forgetAskedRanges();
    // At a card's sync under autorange: the range in force to the card.
    void sendRangeInForce();
    void refuseRange();
    struct LoadState;
    void applyFile(const SettingsFile::Pairs& pairs, LoadState& state);
    void applyPairs(const SettingsFile::Pairs& pairs, LoadState& state);

    // ---- The settings record and the instrument's units (ChannelSettings.cpp,
    // ChannelUnits.cpp)
public:
    // The channel works in these units from here on (the meter's, shared by
    // its channels); at start-up, before any other thread uses the model.
    void shareUnits(std::shared_ptr<InstrumentUnits> shared);
    // The file read into the record, at start-up, without waiting for the
    // card; the first channel's record gives the instrument's units.
    void readSettingsRecord();
    // The record's settings of the model's own (not the card's) in force
    // at once, and the save timer running, whether a card answers or not.
    void showRecord();

protected:
    SettingsFile::Layout settingsLayout();
    // The record applied to the model and, through the setters, to the card.
    void applyRecord();
    // The record applied as applyRecord does, or to the model alone (the
    // card's settings left for its sync).
    void applyRecordTo(bool modelOnly);
    // The whole record was applied once (a card's sync); under the apply lock.
    std::atomic<bool> recordApplied{false};
    // The range of the record, when autorange is off in it and the range
    // fits the probe now (one the probe did not allow when it was applied).
    void applyRecordedRange();
    // After an application: in AC, the record's negative limits become 0.
    void limitsForAc();
    // The first channel's record gives the instrument's units.
    void takeUnitsFromRecord();
    // One of the instrument's units changed: this channel works in it.
    void takeUnit(InstrumentUnits::Kind kind);
    void setUnit(InstrumentUnits::Kind kind, int value);
    void putUnit(InstrumentUnits::Kind kind, const int* value);
    std::shared_ptr<InstrumentUnits> units;
    std::atomic<bool> unitsTaken{false};   // from the record read at start
    // ---- (end of the settings record's block)
    std::atomic<int> linkState{kLinkDown};
    std::atomic<bool> cardSpoke{false};             // since the last tick
    std::atomic<bool> commandSent{false};           // since the last tick
    bool commandPauseTaken = false;   // since the card last spoke; the tick's own (probeStateMutex)
    long long silentSinceNs = 0;   // steady clock; the tick's own (probeStateMutex)
    std::atomic<long long> resyncSinceNs{0};
    std::atomic<long long> firstSendAllNs{0};   // steady clock; 0: none on this link yet
    std::atomic<bool> captureRequestPending{false};
    std::atomic<long long> captureRecordMs{0};      // the record asked for takes this long
    bool streamExpected = false;   // at the last tick; the tick's own (probeStateMutex)
    Timer cardWatchTimer{1000, true};

    // ---- Signals
    SignalIII modeChanged;
    SignalII rangeChanged;
    SignalIB overRangeChanged;
    SignalII fluxUnitsChanged;
    SignalII temperatureUnitsChanged;
    SignalII timeUnitsChanged;
    SignalHolds holdsChanged;
    SignalI newReading;
    SignalI waveformReady;
    SignalII channelStatusChanged;
    SignalII zeroingStateChanged;
    SignalII zeroModeChanged;
    SignalIF zeroingProgressChanged;
    SignalII relativeStateChanged;
    SignalII manualZeroStateChanged;
    SignalII cdacModeChanged;
    SignalII cdacScalingChanged;
    SignalII udacModeChanged;
    SignalII udacScalingChanged;
    SignalII diagModeChanged;
    SignalII error;
    SignalII waveformScaleChanged;
    SignalIBF triggerLevelChanged;
    SignalII captureStateChanged;
    SignalI captureArmed;

    // ---- The reading served now (ChannelServed.cpp)
public:
    // What every output serves for this channel now (channel/
    // ServedReading.h), taken whole under servedMutex.
    ServedReading getServedReading() const;

    // ---- The readings' pace (ChannelPace.cpp)
    // A reading is live only while the card keeps pace: once its successor
    // is overdue by more than paceAllowance(), the channel serves no reading
    // (ServedReading::Kind::kNoReadingYet) until the next one comes, long
    // before the card watch gives a silent card up.  The successor is due a
    // reading period after the reading, or after what the host itself makes
    // it wait for (the skip of a range, mode or filter change, a waveform
    // capture's record).
    //
    // The clock the pace is judged by: nanoseconds on a monotonic clock.
    // Without one (null, the default) a reading stands until the next, as
    // in the unit tests that are not about the pace; tvl4700 judges by the
    // steady clock (steadyClockNs), tests of the pace by a clock of their own.
    // For every channel of the process; set before any reading.
    using PaceClock = long long (*)();
    static void setPaceClock(PaceClock clock);
    // The steady clock in nanoseconds (also the card watch's).
    static long long steadyClockNs();
    // The time one reading takes: its samples at the card's reported rate.
    std::chrono::nanoseconds readingPeriod() const;
    // How late a reading's successor may be: half a reading period, at
    // least 500 ms, times the allowance factor.
    std::chrono::nanoseconds paceAllowance() const;
    // The allowance factor (1, the default; below 1 counts as 1), for every
    // channel of the process: a program built with a sanitizer, several
    // times slower, gives its readings more time (tvl4700's main).
    static void setPaceAllowanceFactor(int factor);
    // The pace timer's end: when the served reading has become overdue, it
    // is announced as a change of what the channel serves (newReading, the
    // over-range state); else the timer is set to the new deadline.  The
    // timer runs with the steady clock only; a test that moves a clock of
    // its own calls this itself.
    void onPaceTimeout();

protected:
    // A finished reading of the stream (over range: its sign, no value),
    // stored with its clip bits; the first since the stream (re)started
    // begins a spell and is announced with the channel's status.  True when
    // the reading counts (the channel serves it); then, for a reading in
    // range, *holdResets takes the hold resets asked before it.
    bool storeReading(float gauss, bool over, int clipped, int* holdResets = nullptr);
    // A reading finished now would count: the probe ready, no zero running
    // (servedMutex held).
    bool readingWouldCount() const;
    // The stream (re)starts: no reading counts until the next one.  For a
    // zero begun or ended, a diagnostic mode or AC/DC changed, the card or
    // the probe lost.
    void restartReadings();
    // Stores the zero state; one that leaves a zero restarts the readings.
    // onlyEndingAZero: only while a zero runs (false: none ran, nothing
    // stored).
    bool storeZeroingState(int state, bool onlyEndingAZero);
    // Whether a reading counts and why not, servedMutex held.
    ServedReading::Kind servedKind() const;
    // Guards what the served answer is made of as one: the reading (value,
    // its sign, over range, clip bits), whether it counts (measured, the
    // spell), and the zero, diagnostic and probe-ready transitions that
    // restart the stream.  Innermost: nothing is taken or emitted under it
    // but textMutex.
    mutable std::mutex servedMutex;
    std::atomic<bool> readingNegative{false};
    // A frequency report came since the stream (re)started.
    std::atomic<bool> frequencyFresh{false};
    // Asked while the channel served no value (a zero, no reading yet, over
    // range): taken by the first reading in range that counts after the
    // request, never from a reading of before.  Asked and taken under
    // servedMutex.  Hold resets as kMinHoldReset | kMaxHoldReset.
    static constexpr int kMinHoldReset = 1;
    static constexpr int kMaxHoldReset = 2;
    std::atomic<int> holdResetsPending{0};
    std::atomic<bool> relativeCapturePending{false};
    // A hold reset now from the live value, or at the first that counts.
    void resetHoldsFromReading(int which);
    // The card's samples are skipped (a range, mode or filter change): set
    // with the skip, cleared by the next reading stored.
    std::atomic<bool> readingsHeld{false};
    // The samples of the next `samples` are dropped and the averaging starts
    // again: the readings are held until the next one.
    void holdReadings(int samples);

    // What the channel serves now, announced to the outputs that keep a
    // state of it.  The channel reads over range exactly while it serves an
    // over-range reading: its over-range signal and status bit say so, and
    // say it no longer once it serves anything else (a reading in range, a
    // zero, a restart of its stream, a loss of its card or probe, the
    // reading overdue).  The classifier sorts each reading in range it
    // serves, keeps its verdict through an over-range one and gives none
    // while it serves no reading.  Called after each of those, with
    // servedMutex free.
    void announceOverRange();
    // What announceOverRange announced last: over range, and the number of
    // the reading the classifier sorted last (under overRangeMutex).
    std::atomic<bool> servedOverRange{false};
    std::uint64_t sortedReading = 0;
    // One announcement at a time, in the order of the changes it reports:
    // an ordering lock (nothing under it waits for another thread), taken
    // before servedMutex, the classifier's lock and this model's signals.
    std::mutex overRangeMutex;

    // The raw state behind the served reading, for the channel's own tests:
    // the last value in range (gauss, offsets subtracted), whether the last
    // reading was over range, and its clip bits.
    float getRawValue() const { return value; }
    bool isRawOverRange() const { return overRange; }
    int getClipBits() const { return readingStatus; }
    // The decimals and unit the card gave for its diagnostic mode.
    int getDiagDecimals() const { return diagDecimals; }
    std::string getDiagUnitText() const { return readText(diagUnitText); }

    // ---- The readings' pace
    // Counts the readings stored (ServedReading::number).
    std::atomic<std::uint64_t> readingCount{0};
    // What the pace is judged by, under paceMutex (taken after servedMutex
    // where both are held): the reading's due time, the pauses that move it
    // and the pace timer's end change in one turn, so that no reading or
    // pause on one thread undoes another's and the timer is set last for
    // the due time in force.
    mutable std::mutex paceMutex;
    // The last reading found overdue (0: none yet had a successor due).
    mutable std::uint64_t overdueReading = 0;
    // The time (of the pace clock) from which the next reading is one
    // period away: the last reading's, or the end of a pause the host made.
    long long paceFromNs = 0;
    // The time of the last reading stored.
    long long lastReadingNs = 0;
    // When the capture still asked for (captureRequestPending) was asked.
    long long captureAskedNs = 0;
    // The time the pace timer was set for (what onPaceTimeout will judge).
    long long paceTimerDueNs = 0;
    // The clock's time now; 0 without a clock.
    static long long paceNow();
    // The time after which the stored reading is overdue (paceMutex held).
    long long readingDueNs() const;
    // The stored reading's successor is overdue (paceMutex held: found
    // overdue, the reading stays so).
    bool overdueAt(long long now) const;
    // The same, paceMutex taken here (servedMutex held or not).
    bool readingOverdue(long long now) const;
    // Changes what the due time depends on (change(now), paceMutex held):
    // a reading overdue before it stays overdue, and the pace timer is set
    // to the due time that follows.
    void movePace(const std::function<void(long long now)>& change);
    // The next reading comes only after a pause of this length from now
    // (a skip): its successor is due a period after the pause.
    void expectPause(std::chrono::nanoseconds pause);
    // A capture asked of the card: while its record has not come the card
    // may pause its stream for the record's length, counted from the last
    // reading; asked again before the record came, it moves nothing more.
    void captureAsked(std::chrono::milliseconds record);
    // The capture asked ended (its record came, or it was stopped): the
    // part of the record after the last reading (the record's length at
    // most, the time it took at most) stays counted as a pause.
    void captureEnded();
    // The averaging changes (set(), paceMutex held: the samples per
    // average, the decimation, the card's rate): the reading in progress
    // takes the new count of samples, so its successor's due time follows
    // the new period.
    void setAveraging(const std::function<void()>& set);
    // The pace timer set to the moment the reading becomes overdue (with
    // paceMutex held, and without).
    void armPaceTimerAt(long long now);
    void armPaceTimer();
    // Last, so that it is destroyed first: its handler uses the model.
    Timer paceTimer{1000, false};
};
