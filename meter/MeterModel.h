// MeterModel: the instrument-wide singleton.  It owns the three channel
// models, one per card slot (slot n is channel card n, CAN node n + 2), with
// their error handlers; the backplane link to the backplane (node 2), the
// front-panel controller (node 0) and the power supply (node 6); the meter
// settings file and the profiles; the vector sum of the three channels with
// its holds and relative offset; the waveform acquisition; the backplane's
// two analog outputs; the network, firmware-update and serial-port
// configuration; and a CPU-load monitor that paces the waveform refresh.
//
// Sources, by concern:
//   MeterModel.cpp       singleton, construction, channel access, model
//                        decision, busy and any-channel-active bits, data-log
//                        glue, stopCan
//   MeterBackplane.cpp   the backplane link, its reports and commands
//   MeterSettings.cpp    the settings file "bp", save timer, profiles
//   VectorSum.cpp        vector sum, holds, relative offset and its entry
//   MeterWaveform.cpp    waveform mode, time base, trigger, acquisition
//   MeterAnalogOut.cpp   the backplane's analog outputs
//   BackplaneReport.cpp  the backplane board-information report
//
// Threads: the code runs on the GUI thread, the backplane link's reader, the
// channels' CAN readers and timers, the meter's three timers and the SCPI and
// JSON server threads.  Scalars shared between them are atomics; texts are
// guarded by textMutex and handed out as copies; the vector-sum results by
// vectorSumMutex (one consistent snapshot); the settings file by its
// SettingsFile; the trigger-count history by triggerMutex.  No code holds
// two of these at once.
//
// The backplane link exists from startBackplane to stopCan.  Every frame goes
// through backplane(), which hands out a shared reference or null: a command
// given while there is no link (before the start, during a reload of the
// channel processors) is dropped.
#pragma once

#include "channel/ServedReading.h"
#include "runtime/Signal.h"
#include "ranges/DigitsDisplaySpec.h"
#include "runtime/BoardText.h"
#include "ranges/TimebaseSpecTable.h"
#include "runtime/CpuMonitor.h"
#include "runtime/FileIoManager.h"
#include "runtime/RS232Configuration.h"
#include "runtime/SettingsFile.h"
#include "runtime/Timer.h"

#include <sigc++/sigc++.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CANinterface;
class ChannelModel;
class ErrorHandler;
class FirmwareUpdateModel;
class NetworkConfiguration;
class RangeSpec;
class TimebaseSpec;

class MeterModel : public sigc::trackable {
public:
    static constexpr unsigned kSlotCount = 3;
    static constexpr int kBackplaneCalCount = 14;
    static constexpr int kProfileCount = 10;
    // The status cycle, and its period while the backplane is missing.
    static constexpr int kStatusPeriodMs = 20000;
    static constexpr int kMissingPollMs = 2000;
    static const char* const kDegreeText;
    static const char* const kDegreeFormat;
    static const char* const kRadianText;
    static const char* const kRadianFormat;

    // ---- Singleton
    // The singleton; the first call creates it on "can0".  Never null.
    static MeterModel* instance();
    // The singleton; the first call creates it on the named CAN interface
    // (the command line's "-can" option, or a test's private bus).  Later
    // calls return the existing one whatever the name.
    static MeterModel* instance(const char* canInterfaceName);
    static MeterModel* instanceForInterface(const char* canInterfaceName) { return instance(canInterfaceName); }
    // The singleton when it has been made, else null (never makes it).
    static MeterModel* existingInstance();

    virtual ~MeterModel();
    MeterModel(const MeterModel&) = delete;
    MeterModel& operator=(const MeterModel&) = delete;

    // ---- Channels (no remapping: the single-channel model's card is slot 2)
    // The channel model of slot 1-3; null for any other slot.
    ChannelModel* getChannel(unsigned slot) const;
    ErrorHandler* getErrorHandler(unsigned slot) const;
    ChannelModel* getTriggerChannelModel() const;
    const TimebaseSpec* getTriggerChannelTimebaseSpec() const;

    // True on the three-channel model: every card answered the hello within
    // 1.5 s of the start of the channel links.  False until then and on the
    // single-channel model.
    bool isThreeChannelModel() const { return threeChannelModel; }

    // Starts the three channel links, waits 1.5 s and sets the three-channel
    // flag from the cards that answered (no backplane link).
    void startChannelLinks();
    const std::string& getCanInterfaceName() const { return canInterfaceName; }

    // ---- Backplane link (MeterBackplane.cpp)
    // Opens the backplane link, starts the channel links and the status
    // cycle, decides the model, asks for the backplane's status.
    void startBackplane();
    // The start of channel processors loaded again ("Initialize Chnl
    // Procs"): each card to DC on range 1, the program's own commands, not
    // the user's settings, which each card gets at its card-ready.
    void startLoadedProcessors();
    // Stops the status timer and every channel link, then the backplane
    // link: its reader has ended before the link is deleted.
    void stopCan();
    // The link, or null while there is none.  Every frame goes through it.
    std::shared_ptr<CANinterface> backplane() const;

    void onBackplaneTemperature(float celsius);
    void onBackplaneCalParameter(int index, float value);
    void onBackplaneBoardInfo(int slot, const char* chars);
    void onFrontPanelVersion(int major, int minor);
    void onPsuVersion(int major, int minor);
    void onPowerOnMode(int flag);
    void onStatusTimer();
    void enterDemoMode();
    // Sends the status request and notes it.
    void askBackplaneStatus(CANinterface& bp);
    // A temperature report came: true when it answers a request of the last
    // second, false when it was sent unasked.
    bool takeStatusAnswer();
    // Sends again what a restarted backplane and front panel have lost:
    // backlight levels, the analog and classifier outputs, and
    // signalBackplaneReturned (the key backlights).
    void resendBackplaneState();

    // The backplane's presence, judged by its answers to the status request:
    // missing once a request went unanswered until the next (or the link was
    // taken down); then asked every 2 s.  When it answers again its status is
    // asked for and what it keeps is sent again: backlight levels, the
    // analog and classifier outputs, and signalBackplaneReturned (the key
    // backlights).  A backplane that has just started reports its status
    // unasked: a temperature report that no status request of the last
    // second explains marks a restart, and the same is sent again at once.
    enum BackplaneState { kBackplaneUnheard, kBackplanePresent, kBackplaneMissing };
    int getBackplaneState() const { return backplaneState; }

    void setLcdLevel(int level);            // 1-8, else nothing
    void setButtonLevel(int level);         // 1-8, else nothing
    void setPowerOnMode(int mode);
    void sendHostReady();
    void loadBackplaneEeprom();
    void writeBackplaneEeprom();
    void restoreBackplaneRecalDefaults();
    void restoreBackplaneFactoryDefaults();
    void setBackplaneCalParameter(int index, float value);
    void setSineWaveDacOutput(int value);   // clamped to -32767..32767
    void setSineWaveDacMode(int mode);      // 0 or 1, else nothing
    void setBackplaneModel(const char* text);
    void setBackplaneRev(const char* text);
    void setBackplaneSerial(const char* text);
    void setBackplaneCalDate(const char* text);

    bool isDemoMode() const { return demoMode; }
    std::string getBackplaneModel() const;
    std::string getBackplaneRev() const;
    std::string getBackplaneSerial() const;
    std::string getBackplaneCalDate() const;
    float getBackplaneTemperature() const { return backplaneTemperature; }
    // Calibration value 0-13; 0 for other indexes.
    float getBackplaneCalParameter(int index) const;
    std::string getFrontPanelFirmwareVersion() const;
    std::string getPsuFirmwareVersion() const;
    int getPowerOnMode() const { return powerOnMode; }
    int getButtonLevel() const { return buttonLevel; }
    int getLcdLevel() const { return lcdLevel; }

    // ---- Backplane board-information report (BackplaneReport.cpp)
    // Rebuilds the report lines and returns them (a copy, so two reports on
    // different threads never share a list).
    std::vector<std::string> backplaneInfoReport();

    // ---- Settings file and profiles (MeterSettings.cpp).  What may be
    // written, and when, each file's SettingsFile decides
    // (runtime/SettingsFile.h).
    // The start-up's reading: this model's file and the channels' read into
    // their records (the channels' cards are brought to theirs when they
    // report ready), this model's record applied.
    void loadSettings();
    // Writes this model's file and the channels' now, their texts taken at
    // one moment; false when one could not be written.
    bool flushSettings();
    // Writes every file the program keeps dirty for a timer: this model's
    // settings and its channels', the error queue's file and the counters,
    // each as its state allows.  kLast for the program's stop (nothing is
    // written or read after it), kChanged for a save the program goes on
    // after; true when every one is up to date.  No save waits for a reading.
    // The stop ends a profile script first (endProfileScripts; the program's
    // stop has let the commands under way end since) and, once the settings
    // files are written, waits (at most a second) for a profile operation
    // still under way to report before it writes the error queue: a save or
    // restore it cut short is in the queue the next start reads.  No profile
    // operation runs after that wait, nor reports.
    bool saveDirtyFiles(SettingsSave how);
    // The stop's first step: the profile script running is ended (the
    // operation that ran it then ends as cut short), and none starts again.
    void endProfileScripts();
    void onSaveTimer();
    bool saveSettingsIfDirty();   // false when a write failed
    bool saveSettingsFile(SettingsSave how);
    void startSettingsSaveTimers();
    // Profiles 1-10; false for other numbers, when the settings files could
    // not be written first or when the script failed.  A failure is reported
    // (console and SCPI error queue).  One profile operation at a time.  Once
    // the stop has waited for the profile operations (saveDirtyFiles), false
    // at once, unreported: the queue has been written for the last time.
    bool saveProfile(unsigned n);
    // Profiles 0-10 (0: the factory settings); false for other numbers,
    // when the settings files (or the restore's journal) could not be
    // written first, or when the script failed.  Once the script has ended, every record is
    // the profile's file, all at once, and is applied.  A failed restore is
    // reported, changes no record and writes every record back over what
    // the script left.  The waveform view's trigger channel is judged once
    // every record is applied (checkTriggerChannel).  Refused as saveProfile
    // once the stop has waited for the profile operations.
    bool restoreProfile(unsigned n);
    bool restoreDefaults();
    // The channels work in one set of units (InstrumentUnits): done at
    // construction, and again by a test that puts channels of its own in.
    void shareChannelUnits();
    // The diagnostic option 7: the channel's file read again into its
    // record and applied (ChannelModel::reloadSettings); the waveform view's
    // trigger channel is judged once it is applied.
    void reloadChannelSettings(ChannelModel& channel);
    void setGpibAddress(int address);
    int getGpibAddress() const { return gpibAddress; }
    void setRS232Configuration(const RS232Configuration& config);
    RS232Configuration getRS232Configuration() const;
    const std::string& getSettingsPath() const { return settingsFile.path(); }
    SettingsFile& getSettingsFile() { return settingsFile; }
    bool isSettingsDirty() const { return settingsFile.isDirty(); }
    void markSettingsDirty() { settingsFile.markChanged(); }
    // The file's 20 lines as saveSettings writes them.
    std::string settingsFileContents() const;

    // ---- Vector sum, holds, relative offset (VectorSum.cpp)
    void onSlot1Reading(int);
    void onSlot2Reading(int);
    void onSlot3Reading(int);

    // One computation of the vector sum: what every reader takes a value
    // and its validity from, and what the data-log row of the reading that
    // started it is made of.  Each channel's served reading then
    // (ChannelModel::getServedReading: live or not, its spell, frequency and
    // temperature) and its value in its flux unit; the magnitude, the value
    // after the relative offset, the angles and the sum's range.
    struct VectorSumSnapshot {
        std::array<ServedReading, 3> readings{};
        float magnitude = 0.0f;           // gauss
        float value = 0.0f;               // gauss, after the relative offset
        std::array<float, 3> angles{};    // degrees
        const RangeSpec* range = nullptr;
        int rangeSlot = 0;                // the slot (0-2) whose range it is
        // Made of a live reading of each of the three channels.
        bool counts() const { return readings[0].isLive() && readings[1].isLive() && readings[2].isLive(); }
    };
    // Computes the sum from the channels' readings now, hands it to the
    // readers and returns it.
    VectorSumSnapshot computeVectorSum();

    // What a reading of a slot does (slots 1-3; paces: each slot's
    // readings come at their rate, ServedReading::paces: a reading of its
    // present stream has come and no skip holds the next one back): the
    // lowest slot that paces paces the sum and the data log; with none
    // pacing slots 2 and 3 both start computations and slot 2's readings
    // write the rows.  One row per reading of the slot that paces the log,
    // never one for each of two slots, and the log goes on at its rate
    // while a channel zeroes, starts its stream again or changes its range.
    // The cards' readings come together: a slot that takes the pace over
    // within half a reading period of the other's last row writes its first
    // row with its next reading (one row a moment).  A reading writes one
    // row at most, however often its channel announces it (its pace timer
    // may tell of its predecessor overdue just as it comes).  When the pace
    // passes from a slot that no longer paces (its reading found overdue, a
    // zero, a range change), the readings the slot taking it over made since
    // the last row are written first, each in a row of its own moment (the
    // readings of every channel then), but for one within half a period of
    // the last row: the rows go on at the pace of the readings that come.
    enum class ReadingRole { kNone, kComputes, kComputesAndLogs };
    static ReadingRole readingRole(unsigned slot, const bool paces[3]);
    // The slot whose readings pace the sum and the log: the lowest that
    // paces, slot 2 while none does.
    static unsigned pacingSlot(const bool paces[3]);

    // The clock the moments of the log's rows are taken by (nanoseconds on a
    // monotonic clock): the steady clock, or a test's (null: the steady
    // clock).  The channels' pace is judged by the same clock in tvl4700.
    void setRowClock(long long (*clock)()) { rowClock = clock; }

    // One slot's part in a vector sum: a live reading (ready), its range
    // 0-3, its probe's axis code (0 single-axis, 1 X, 2 Y, 3 Z) and its
    // reading in gauss.
    struct VectorSumInput {
        bool ready;
        int range;
        int axisCode;
        double value;
    };
    // The slot (0-2) whose range the vector sum takes: the highest range
    // among the ready slots, the lowest slot on a tie; slot 0 when none is
    // ready.
    static int vectorSumRangeSlot(const VectorSumInput in[3]);
    // The X, Y and Z components in gauss: a single-axis probe anywhere fixes
    // X, Y, Z to slots 1, 2, 3; otherwise each slot goes by its axis code.
    // A slot that is not ready, or an axis no slot claims, gives 0.
    static void vectorSumComponents(const VectorSumInput in[3], double component[3]);
    // Angles in degrees between the vector and the axes; all 0 for a zero
    // magnitude.
    static void vectorSumAngles(const double component[3], float magnitude, float angles[3]);

    // The last computation as the readers serve it.  A sum stands only
    // while it counts and each of its three readings is one its channel
    // still stands by (the channel has a live reading now, in the same
    // spell); each channel's reading in it likewise.  The readout,
    // :CALC:VSUM?, :MEAS:FLUX:ALL? and pollMeter take the value and its
    // validity from this one reading.  While the sum does not stand they
    // answer as the first channel without a live reading now does (missing,
    // its served reading in now), or, when every channel has one but no sum
    // of them has followed yet, as one getting ready (missing -1).
    struct VectorSumReading {
        VectorSumSnapshot sum;
        std::array<ServedReading, 3> now{};
        std::array<bool, 3> current{};
        bool valid = false;
        int missing = -1;   // slot index 0-2
        // The range each reading of the sum was measured on, in the flux
        // unit in force (also when the unit changed since the computation),
        // and the sum's range likewise.
        std::array<const RangeSpec*, 3> ranges{};
        const RangeSpec* range = nullptr;
        // The served reading of the missing channel, or null.
        const ServedReading* missingReading() const { return missing < 0 ? nullptr : &now[missing]; }
        // The value in the display unit of the range, its value format and
        // unit name; the magnitude and the value in the range's unit,
        // printed as the channels' remote replies are (its report format).
        float displayValue() const;
        std::string valueFormat() const;
        std::string unitName() const;
        float magnitudeInUnits() const;
        float valueInUnits() const;
        std::string reportFormat() const;
    };
    VectorSumReading readVectorSum() const;
    // The last computation, copied under the vector-sum lock.
    VectorSumSnapshot getVectorSumSnapshot() const;
    // The angles X, Y, Z of a sum in the present angle units.
    std::array<float, 3> anglesInUnit(const VectorSumSnapshot& sum) const;
    // The range of the last sum, in the flux unit of now (also when the
    // unit changed since the computation): the sum's holds and relative
    // offset are shown and answered in it.
    const RangeSpec* getVectorSumRangeSpec() const;
    // The holds in gauss.
    float getVectorSumMinHoldValue() const { return minHoldValue; }
    float getVectorSumMaxHoldValue() const { return maxHoldValue; }
    bool isVectorSumHoldActive() const { return holdActive; }
    bool isVectorSumMinHoldEnabled() const { return minHoldEnabled; }
    bool isVectorSumMaxHoldEnabled() const { return maxHoldEnabled; }
    int getVectorSumRelativeState() const { return relativeState; }
    float getVectorSumRelativeOffset() const { return relativeOffset; }
    bool isEditValueNegative() const;
    int getEditSelectedDigit() const;
    int getAngleUnits() const { return angleUnits; }
    // The degree sign (one Latin-1 byte, 176) or "rad"; "%3.2f" or "%1.3f".
    // Constant texts: the pointers stay valid for the life of the program.
    const char* getAngleUnitText() const { return angleUnitText; }
    const char* getAngleFormat() const { return angleFormat; }

    void setVectorSumHoldActive(bool on);
    void setVectorSumMinHoldEnabled(bool on);
    void setVectorSumMaxHoldEnabled(bool on);
    void toggleVectorSumHoldActive();
    // A hold reset, and a hold switched on whoever switches it on (the
    // setters below, the panel's toggles), takes the present sum while it
    // stands (readVectorSum); while none does, the first sum that counts
    // (the holds keep their values until then).
    void toggleVectorSumMinHold();
    void toggleVectorSumMaxHold();
    void resetVectorSumMinHold();
    void resetVectorSumMaxHold();
    void resetVectorSumHolds();
    void emitVectorSumHoldsChanged();
    void disableVectorSumRelative();
    // Relative "once": the offset becomes the present sum while it stands;
    // while none does, the first sum that counts (the state is auto at
    // once).  Any other relative operation before then ends the wait.
    void setVectorSumAutoRelative();
    void setVectorSumManualRelative();
    void setVectorSumRelativeOffset(float gauss);   // non-finite values are refused
    void editVectorSumRelativeOffset();
    void editIncrementDigit();
    void editDecrementDigit();
    void editDigitLeft();
    void editDigitRight();
    void editToggleSign();
    void editReset();
    void setAngleUnits(int units);
    void setDisplayRate(float readingsPerSecond);
    float getDisplayRate() const;

    // ---- Waveform acquisition (MeterWaveform.cpp)
    void enterWaveformMode();
    // The one frequency range of the waveform mode for the slots' ranges:
    // the widest of the ready slots' (3 below 2 below 1 below 0, 4 and 5
    // above them all, the first of those two met stays); 1 when none is
    // ready.
    static int commonFreqRange(const bool ready[3], const int freqRange[3]);
    void leaveWaveformMode() { waveformMode = false; }
    bool isWaveformMode() const { return waveformMode; }
    void startAcquisition();
    void stopAcquisition();
    int getAcquisitionState() const { return acquisitionState; }
    float getTriggerRate() const { return triggerRate; }
    void setAcquisitionState(int state);
    void setTimebase(int index);            // 0-5, else nothing
    void setTriggerMode(int mode);          // 0-3, else nothing
    void setTriggerSlope(int slope);        // 0-1, else nothing
    void setTriggerChannel(int slot);       // 1-3, else nothing
    int getTimebase() const { return timebaseIndex; }
    int getTriggerMode() const { return triggerMode; }
    int getTriggerSlope() const { return triggerSlope; }
    int getTriggerChannel() const { return triggerChannel; }
    std::string getTimebaseLabel(int index) const;
    std::string getTimebasePerDivText() const;
    void onCaptureStateChanged(int slot, int state);
    void onCaptureArmed(int slot);
    void onTriggerLevelChanged(int slot, bool editing, float level);
    void onWaveformReady(int slot);
    void onChannelModeChanged(int slot, int mode, int freqRange);
    void onChannelStatusChanged(int slot, int status);
    // In waveform mode, the trigger channel moves to the first ready AC
    // channel once the user's choice stops being one: the user measures DC
    // on it (its channel's record).  A card given up, a probe gone or a card
    // starting leave it in force, in the file too; Run is refused until its
    // probe is ready again.  With no ready AC channel it stays until one is
    // ready.  The channel moved to is the user's choice from then on, in
    // the file too.  A ready AC channel to move to is one the user measures
    // AC on too: a channel whose record turns it DC is none, even while its
    // card still reports AC.  While a reset, a restore or option 7 applies
    // records, nothing is judged: the trigger channel is judged once every
    // record is applied, so the meter record's channel stands unless the
    // records as a whole make it impossible.
    void checkTriggerChannel();
    // checkTriggerChannel once a reset, a restore or option 7 has applied
    // its records (not when the stop cut them short).
    void judgeTriggerChannelAfterRecords();
    void assignTriggerRoles();
    void armTriggerChannel();
    void updateTriggerRate();
    int getCapturePhase() const { return capturePhase; }
    int getCompletedCaptureCount() const { return completedCaptures; }
    // The trigger channel's new refresh period after a capture at this CPU
    // load (percent), from the present period: 60..950 ms.
    static int pacedPeriod(int periodMs, double load);

    // ---- Busy and any-channel-active bits (MeterModel.cpp)
    bool isBusy() const { return busy; }
    void onZeroingStateChanged(int slot, int state);
    void updateAnyChannelActive();
    bool isAnyChannelActive() const { return anyChannelActive; }

    // ---- Analog outputs (MeterAnalogOut.cpp)
    void setVectorSumOutputMode(int mode);
    void setAuxOutputMode(int mode);
    void setVectorSumOutputScaling(int tenths);
    void setAuxOutputScaling(int tenths);
    void setVectorSumDacRange(int range);
    void setAuxDacRange(int range);
    void setVectorSumDacOutput(int value);
    void setAuxDacOutput(int value);
    int getVectorSumOutputMode() const { return vectorSumOutputMode; }
    int getAuxOutputMode() const { return auxOutputMode; }
    int getVectorSumOutputScaling() const { return vectorSumOutputScaling; }
    int getAuxOutputScaling() const { return auxOutputScaling; }

    // ---- Data logging (MeterModel.cpp); FileIoManager exceptions pass through
    // (LocalExceptionLogRunning while a log runs: one log at a time).
    void startDataLogging(int destination);
    // The stopped log's name, "" when there was none to stop.
    std::string stopDataLogging();
    void cancelDataLogging();
    int getDataLogRowCount() const;
    // Why the last data log stopped on a write failure; "" when it did not.
    std::string getDataLogError() const;
    // Appends the row of a computation to the running log: each channel's
    // reading in it, its columns empty when the channel had no live reading
    // then, its values in the units the log's header names.
    // True when the row was written.
    bool writeDataLogRow(const VectorSumSnapshot& computation);
    // Lets the file manager read this model's channels for log headers and
    // report a log stopped by a write failure (the singleton installs itself
    // on creation).
    void installDataLogSource();
    // A log stopped because a row could not be written: console, SCPI error
    // queue, then signalDataLogFailed (destination: 0 USB drive, 1 internal).
    void onDataLogFailed(int destination, std::string logName, std::string reason);

    // ---- Owned configuration
    NetworkConfiguration* getNetworkConfiguration() const { return networkConfiguration; }
    FirmwareUpdateModel* getFirmwareUpdateModel() const { return firmwareUpdateModel; }

    // ---- Signals
    using SignalVoid = tvl::Signal<>;
    using SignalB = tvl::Signal<bool>;
    using SignalI = tvl::Signal<int>;
    using SignalF = tvl::Signal<float>;
    using SignalBBB = tvl::Signal<bool, bool, bool>;
    using SignalFFFF = tvl::Signal<float, float, float, float>;
    using SignalRS232 = tvl::Signal<RS232Configuration>;

    SignalFFFF& signalVectorSumUpdated() { return vectorSumUpdated; }
    SignalBBB& signalVectorSumHoldsChanged() { return vectorSumHoldsChanged; }
    SignalI& signalVectorSumOutputModeChanged() { return vectorSumOutputModeChanged; }
    SignalI& signalVectorSumOutputScalingChanged() { return vectorSumOutputScalingChanged; }
    SignalI& signalAuxOutputModeChanged() { return auxOutputModeChanged; }
    SignalI& signalAuxOutputScalingChanged() { return auxOutputScalingChanged; }
    SignalF& signalDisplayRateChanged() { return displayRateChanged; }
    SignalI& signalAngleUnitsChanged() { return angleUnitsChanged; }
    SignalI& signalVectorSumRelativeChanged() { return vectorSumRelativeChanged; }
    SignalI& signalTimebaseChanged() { return timebaseChanged; }
    SignalI& signalTriggerModeChanged() { return triggerModeChanged; }
    SignalI& signalTriggerSlopeChanged() { return triggerSlopeChanged; }
    SignalI& signalTriggerChannelChanged() { return triggerChannelChanged; }
    SignalI& signalAcquisitionStateChanged() { return acquisitionStateChanged; }
    SignalB& signalBusyChanged() { return busyChanged; }
    SignalVoid& signalWaveformReady() { return waveformReady; }
    SignalI& signalGpibAddressChanged() { return gpibAddressChanged; }
    SignalRS232& signalRS232ConfigurationChanged() { return rs232ConfigurationChanged; }
    SignalVoid& signalDefaultsRestored() { return defaultsRestored; }
    SignalVoid& signalPowerOnModeReceived() { return powerOnModeReceived; }
    // A data log stopped on a write failure (destination 0 USB, 1 internal).
    SignalI& signalDataLogFailed() { return dataLogFailed; }
    // The backplane answers again after it was missing (backplane reader).
    SignalVoid& signalBackplaneReturned() { return backplaneReturned; }

protected:
    // A user's setting that its setter puts in force: noted, put in force
    // (putInForce: the backplane's frame, the channels' copies) and stored in
    // one turn, so that of two setters at once the record keeps the value in
    // force; then announced with the value in force.
    void putSetting(const char* key, std::atomic<int>& inForce, int value, SignalI& changed,
                    const std::function<void()>& putInForce = {});

    // Tests make models of their own through a subclass; the program uses
    // instance().
    explicit MeterModel(const char* canInterfaceName);

    void startChannelLinksAndDecide(bool withStatusTimer);
    void sendBoardText(int firstSlot, const char* text);
    // One step of the selected digit of the offset entry; a step that would
    // leave 1.1 x full scale is undone with a beep.
    void editStepDigit(bool up);
    void afterBackplaneEeprom();
    // A report of the backplane (node 2) came: it is present.
    void onBackplaneReport();
    void onBackplaneBack();
    void resendOutputs();   // MeterAnalogOut.cpp
    // "" when the script ran and succeeded, else why it did not: the reason a
    // status of the script stands for ("it was never saved"), or its status.
    std::string runProfileScript(const char* script, unsigned n);
    void reportProfileFailure(unsigned n, const char* what, const std::string& reason);
    // The record applied to this model through the setters.
    void applyRecord();
    SettingsFile::Layout settingsLayout();
    // This model's file and the channels', meter first.
    std::vector<SettingsFile*> settingsFiles();
    static std::string restoreJournal();
    static void clearInterruptedProfileSaves();
    void applyDefaultSettings();
    bool applySetting(const std::string& key, int value);
    // The loader's way into the serial configuration: no signal.
    void setRS232Field(int field, int code);
    // A reading of a slot: a computation (and a log row) as readingRole says.
    void onReading(unsigned slot);
    // The log's part of a reading (computeMutex held; MeterModel.cpp): the
    // hand-over's rows, the reading kept when it paces but not the log, and
    // the row of the slot that paces the log.
    static DataLogRow dataLogRow(const std::array<ServedReading, kSlotCount>& readings);
    long long rowNow() const;
    long long halfPeriodNs(unsigned slot) const;
    void followLogPace(unsigned slot, const std::array<ServedReading, kSlotCount>& served,
                       const bool paces[kSlotCount], long long now);
    void writeHandedOverRows(unsigned slot, const bool paces[kSlotCount], long long now);
    void logPacedRow(unsigned slot, bool slotPaces, const VectorSumSnapshot& sum, long long now);
    void forgetLogPace();
    // Hands a computation to the readers (under the vector-sum lock).
    void publishVectorSum(const VectorSumSnapshot& sum);
    // A hold reset: the present sum's value while it stands, else the first
    // sum that counts.
    void resetVectorSumHold(std::atomic<float>& hold, std::atomic<bool>& pending);
    // A hold's enable flag set (key: its settings-file key); switched on, the
    // hold is reset.
    void setVectorSumHoldEnabled(const char* key, std::atomic<bool>& enabled, std::atomic<float>& hold,
                                 std::atomic<bool>& pending, bool on);
    // The slot's probe is ready and its card reports AC.
    bool isReadyAc(unsigned slot) const;
    // The user's mode for the slot's channel is AC, whether its card is
    // there or not.
    bool isUsersAc(unsigned slot) const;
    // The stop's wait for the profile operation under way (saveDirtyFiles),
    // after which none runs.
    void closeProfileOperations();

    class DataLogBridge : public DataLogSource {
    public:
        explicit DataLogBridge(MeterModel& meter) : meter(meter) {}
        bool isThreeChannelModel() override { return meter.isThreeChannelModel(); }
        bool readChannel(unsigned slot, DataLogChannel& out) override;
    private:
        MeterModel& meter;
    };

    // ---- Data, in the order of the model's table
    std::array<std::unique_ptr<ChannelModel>, kSlotCount> channels;
    std::array<std::unique_ptr<ErrorHandler>, kSlotCount> errorHandlers;
    std::string canInterfaceName;
    std::shared_ptr<CANinterface> backplaneLink;
    char backplaneModel[15] = "unknown";
    char backplaneRevision[15] = "0";
    char backplaneSerial[15] = "0000";
    char backplaneCalDate[15] = "01-01-1970";
    BoardTextHalves boardTextHalves;       // guarded by textMutex
    std::atomic<bool> demoMode{false};
    NetworkConfiguration* networkConfiguration = nullptr;
    FirmwareUpdateModel* firmwareUpdateModel = nullptr;

    // The last computation, guarded by vectorSumMutex.
    mutable std::mutex vectorSumMutex;
    VectorSumSnapshot lastSum;
    // One computation (and the data-log row after it) at a time.
    std::mutex computeMutex;
    // The data log's rows (MeterModel.cpp), guarded by computeMutex: the
    // slot whose readings write them (0: none in this log yet), the moment
    // of the last row (rowClock) and that slot's reading in it.
    unsigned lastRowSlot = 0;
    long long lastRowMoment = 0;
    std::uint64_t lastRowReading = 0;
    // The rows the readings of a slot that paces, but not the log, would
    // make, since the last row: written when the pace passes to the slot.
    // The pace passes at the latest once a reading's successor is overdue:
    // a period and its allowance after the last row, four times the
    // allowance in a sanitizer's build.  Up to five readings a second that
    // is 11 readings; the oldest go beyond kPendingRows.
    struct PendingRow {
        long long moment;
        std::uint64_t reading;   // the slot's
        DataLogRow row;
    };
    static constexpr std::size_t kPendingRows = 16;
    std::array<std::deque<PendingRow>, kSlotCount> pendingRows;
    std::atomic<long long (*)()> rowClock{nullptr};
    std::atomic<float> minHoldValue{0.0f};
    std::atomic<float> maxHoldValue{0.0f};
    // A reset or relative "once" that waits for the first sum that counts.
    std::atomic<bool> minHoldPending{false};
    std::atomic<bool> maxHoldPending{false};
    std::atomic<bool> relativeCapturePending{false};
    std::atomic<bool> holdActive{false};
    std::atomic<bool> minHoldEnabled{false};
    std::atomic<bool> maxHoldEnabled{false};
    std::atomic<float> relativeOffset{0.0f};
    std::atomic<int> relativeState{0};
    mutable std::mutex editMutex;          // guards offsetEntry
    DigitsDisplaySpec offsetEntry{6};
    std::atomic<int> angleUnits{0};
    std::atomic<const char*> angleUnitText;
    std::atomic<const char*> angleFormat;

    std::atomic<int> vectorSumOutputMode{0};
    std::atomic<int> auxOutputMode{0};
    std::atomic<int> vectorSumOutputScaling{30};
    std::atomic<int> auxOutputScaling{30};

    SettingsFile settingsFile;
    std::mutex profileMutex;               // one profile save or restore at a time, held until it has reported
    std::atomic<int> profileScriptGroup{0};   // the profile script running (its process group), 0, or closed by the stop
    std::atomic<bool> profilesClosed{false};   // the stop has waited for the profile operations: none runs
    // Applications of records (a reset, a restore, option 7) under way: the
    // trigger channel is judged once they have ended.
    std::atomic<int> recordsBeingApplied{0};
    CpuMonitor cpuMonitor;
    std::atomic<int> completedCaptures{0};
    std::atomic<int> powerOnMode{0};
    std::atomic<float> backplaneTemperature{0.0f};
    std::atomic<bool> threeChannelModel{false};
    std::string frontPanelVersion = "unknown";
    std::string psuVersion = "unknown";
    std::atomic<int> buttonLevel{5};
    std::atomic<int> lcdLevel{5};
    std::atomic<bool> waveformMode{false};
    std::atomic<int> timebaseIndex{5};
    std::atomic<int> triggerMode{0};
    std::atomic<int> triggerSlope{0};
    std::atomic<int> triggerChannel{2};
    std::atomic<int> acquisitionState{0};
    std::atomic<int> capturePhase{0};
    std::atomic<int> acksOutstanding{0};
    std::atomic<int> recordsOutstanding{0};
    std::mutex triggerMutex;               // triggerCount and triggerHistory
    int triggerCount = 0;
    std::deque<float> triggerHistory;
    TimebaseSpecTable timebaseTable;
    std::atomic<bool> busy{false};
    std::atomic<float> triggerRate{0.0f};
    std::array<std::atomic<float>, kBackplaneCalCount> backplaneCal;
    std::atomic<int> gpibAddress{1};
    RS232Configuration rs232Configuration;  // guarded by textMutex
    std::atomic<bool> anyChannelActive{true};
    std::atomic<int> backplaneState{kBackplaneUnheard};
    std::atomic<bool> statusRequestOpen{false};   // asked, no report since
    // The status requests whose temperature has not come yet, and when the
    // last was sent (steady clock); guarded by statusAskMutex.
    std::mutex statusAskMutex;
    long long statusAskedNs = 0;
    int statusAnswersDue = 0;

    mutable std::mutex linkMutex;          // guards backplaneLink
    mutable std::mutex textMutex;          // board texts, versions, serial settings
    DataLogBridge dataLogBridge{*this};

    // ---- Signals
    SignalFFFF vectorSumUpdated;
    SignalBBB vectorSumHoldsChanged;
    SignalI vectorSumOutputModeChanged;
    SignalI vectorSumOutputScalingChanged;
    SignalI auxOutputModeChanged;
    SignalI auxOutputScalingChanged;
    SignalF displayRateChanged;
    SignalI angleUnitsChanged;
    SignalI vectorSumRelativeChanged;
    SignalI timebaseChanged;
    SignalI triggerModeChanged;
    SignalI triggerSlopeChanged;
    SignalI triggerChannelChanged;
    SignalI acquisitionStateChanged;
    SignalB busyChanged;
    SignalVoid waveformReady;
    SignalI gpibAddressChanged;
    SignalRS232 rs232ConfigurationChanged;
    SignalVoid defaultsRestored;
    SignalVoid powerOnModeReceived;
    SignalI dataLogFailed;
    SignalVoid backplaneReturned;

    // Timers last: they are destroyed first, so no tick runs into members
    // already gone.
    Timer statusTimer{kStatusPeriodMs, true};
    Timer saveTimer{10000, true};
    Timer triggerRateTimer{250, true};
};
