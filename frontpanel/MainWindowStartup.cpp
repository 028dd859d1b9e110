// MainWindow: the start-up step, the screen layout and the model-signal
// handlers that keep the menus in step with the models.
//
// Threads (the program's one scheme: runtime/Signal.h, widgets/GuiThread.h):
// the handlers below run on the thread that emits (a channel's CAN reader,
// a timer, a server or the key link's reader).  They call the models there,
// and hand all their menu and screen work to the GUI thread with gui::post,
// which runs it in emission order with the toolkit lock held: so the menus
// change on one thread only, however many readers report at once, and no
// handler ever waits for the toolkit lock while its signal's lock is held.
// The connections are made here, once, and never undone.
#include "frontpanel/MainWindow.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "channel/ClassifierController.h"
#include "frontpanel/ButtonHandler.h"
#include "frontpanel/ButtonView.h"
#include "frontpanel/Menu.h"
#include "frontpanel/MenuElement.h"
#include "frontpanel/MenuTree.h"
#include "json/JsonServer.h"
#include "meter/MeterModel.h"
#include "pages/DiagDisplay.h"
#include "pages/NumericDisplay.h"
#include "pages/SystemInfoDisplay.h"
#include "pages/VectorSumDisplay.h"
#include "runtime/ErrorList.h"
#include "runtime/FileIoManager.h"
#include "runtime/Logger.h"
#include "platform/Platform.h"
#include "scpi/ScpiServerGPIB.h"
#include "scpi/ScpiServerSerial.h"
#include "scpi/ScpiServerTcp.h"
#include "status/ScpiErrorQueue.h"
#include "widgets/GuiThread.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using menutree::MenuId;

// Blocks only the calling thread, which during start-up is the one running initializeMeter; the
// pauses below space out its steps.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Item style 1 shows an item as marked and 0 as unmarked; a null menu is skipped, so callers need
// not test for it.
void mark(Menu* menu, int item, bool on) {
    if (menu) menu->setItemStyle(item, on ? 1 : 0);
}

void retitle(Menu* menu, const char* title) {
    if (menu) menu->setTitle(title);
}

// The menu of channel c (1-3) in a per-channel array; null otherwise.
template <typename M>
M* of(M* const (&menus)[3], int c) {
    // Example: c = 2 gives menus[1], while c = 0 or 4 gives null instead of reading outside the
    // array, so a handler can pass a channel number straight from a signal.
    return c >= 1 && c <= 3 ? menus[c - 1] : nullptr;
}

// Handlers test this before using c - 1 as an index into arrays such as acFreqEntries or
// triggerLevelEntries.
bool validChannel(int c) { return c >= 1 && c <= 3; }

}  // namespace

// ---- Start-up step ----------------------------------------------------------

void MainWindow::startKeyInterface() {
    // keyInterface is null until this line; onRemoteState and startButtonTest test it and leave
    // the key link alone before then.
    keyInterface = new CANinterface(canInterfaceName);
    keyInterface->setFilter(0x020, 0x7E0);
    // The Enter handler has each key from onFrontPanelKey, inside the one
    // turn a key press takes.  Connected before the reader starts, since the
    // key signal is a plain one raised on that reader only.
    buttonHandler = new ButtonHandler(nullptr, 32);
    // This connection is kept in keyConnection, unlike the model connections in initializeMeter,
    // which are never stored.
    keyConnection = keyInterface->signalKeyPressed().connect(
        sigc::mem_fun(*this, &MainWindow::onFrontPanelKey));
    keyInterface->startReader();
}

// The order of steps matters: ButtonView is built from the keyInterface and buttonHandler that
// startKeyInterface makes, so it must follow it. The meter handlers are connected before
// loadSettings, so any change signal that loadSettings raises already has its handler. The servers
// start only once the settings are loaded.
void MainWindow::initializeMeter() {
    meterModel->startBackplane();
    startKeyInterface();
    buttonView = new ButtonView(keyInterface, buttonHandler, meterModel);
    // Nothing else in this step runs during the pause; any change a channel reports meanwhile is
    // picked up later by markAllFromModels.
    sleepMs(2000);

    // All three slots are wired whatever the model, so a handler can be called with any channel
    // from 1 to 3.
    for (unsigned slot = 1; slot <= 3; ++slot) {
        ChannelModel* ch = meterModel->getChannel(slot);
        ch->signalModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onModeChanged));
        ch->signalRangeChanged().connect(sigc::mem_fun(*this, &MainWindow::onRangeChanged));
        ch->signalChannelStatusChanged().connect(sigc::mem_fun(*this, &MainWindow::onChannelStatusChanged));
        ch->signalHoldsChanged().connect(sigc::mem_fun(*this, &MainWindow::onHoldsChanged));
        ch->signalFluxUnitsChanged().connect(sigc::mem_fun(*this, &MainWindow::onFluxUnitsChanged));
        ch->signalTemperatureUnitsChanged().connect(sigc::mem_fun(*this, &MainWindow::onTemperatureUnitsChanged));
        ch->signalTimeUnitsChanged().connect(sigc::mem_fun(*this, &MainWindow::onTimeUnitsChanged));
        ch->signalCdacModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onCdacModeChanged));
        ch->signalCdacScalingChanged().connect(sigc::mem_fun(*this, &MainWindow::onCdacScalingChanged));
        ch->signalUdacModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onUdacModeChanged));
        ch->signalUdacScalingChanged().connect(sigc::mem_fun(*this, &MainWindow::onUdacScalingChanged));
        ch->signalRelativeStateChanged().connect(sigc::mem_fun(*this, &MainWindow::onRelativeStateChanged));
        ch->signalDiagModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onDiagModeChanged));
        ch->signalWaveformScaleChanged().connect(sigc::mem_fun(*this, &MainWindow::onWaveformScaleChanged));
        ch->getClassifierController().signalChanged().connect(
            sigc::mem_fun(*this, &MainWindow::onClassifierChanged));
        ch->signalZeroModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onZeroModeChanged));
        // A 20 ms pause after each slot's connections, which adds 60 ms to start-up.
        sleepMs(20);
    }

    // This thread may run front-panel code under the toolkit lock: it holds
    // no other lock here (the bootloader's finished signal is a plain one,
    // whose emission takes none).
    {
        gui::Lock lock;
        // The layout is chosen once here; showMeasurementDisplays asks isThreeChannelModel again
        // each time it lays the readouts out.
        if (meterModel->isThreeChannelModel())
            setupThreeChannelScreen();
        else
            setupSingleChannelScreen();
        // The channels may have changed before their handlers were connected.
        markAllFromModels();
        // showMenu takes gui::Lock itself; the lock is recursive, so calling it here with the lock
        // already held does not block.
        showMenu();
    }
    // The step runs once per bootloader run; this thread is the one emitting.
    bootloadConnection.disconnect();

    MeterModel& m = *meterModel;
    m.signalVectorSumHoldsChanged().connect(sigc::mem_fun(*this, &MainWindow::onVectorSumHoldsChanged));
    m.signalVectorSumOutputModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onVectorSumOutputModeChanged));
    m.signalVectorSumOutputScalingChanged().connect(
        sigc::mem_fun(*this, &MainWindow::onVectorSumOutputScalingChanged));
    m.signalDisplayRateChanged().connect(sigc::mem_fun(*this, &MainWindow::onDisplayRateChanged));
    m.signalAngleUnitsChanged().connect(sigc::mem_fun(*this, &MainWindow::onAngleUnitsChanged));
    m.signalVectorSumRelativeChanged().connect(sigc::mem_fun(*this, &MainWindow::onVectorSumRelativeChanged));
    m.signalTimebaseChanged().connect(sigc::mem_fun(*this, &MainWindow::onTimebaseChanged));
    m.signalTriggerChannelChanged().connect(sigc::mem_fun(*this, &MainWindow::onTriggerChannelChanged));
    m.signalTriggerModeChanged().connect(sigc::mem_fun(*this, &MainWindow::onTriggerModeChanged));
    m.signalTriggerSlopeChanged().connect(sigc::mem_fun(*this, &MainWindow::onTriggerSlopeChanged));
    m.signalBusyChanged().connect(sigc::mem_fun(*this, &MainWindow::onBusyChanged));
    m.signalDefaultsRestored().connect(sigc::mem_fun(*this, &MainWindow::onDefaultsRestored));
    m.signalPowerOnModeReceived().connect(sigc::mem_fun(*this, &MainWindow::onPowerOnModeReceived));
    m.signalDataLogFailed().connect(sigc::mem_fun(*this, &MainWindow::onDataLogFailed));
    FileIoManager::instance()->signalLoggingStateChanged().connect(
        sigc::mem_fun(*this, &MainWindow::onLoggingStateChanged));

    // Every channel and meter handler is connected by now, so whatever the loaded settings change
    // reaches the menus by way of gui::post.
    m.loadSettings();
    m.sendHostReady();
    // The entry that ErrorList gives for this code is queued before any server starts, so the
    // first SCPI client finds it waiting.
    ScpiErrorQueue::instance()->push(ErrorList::instance()->lookup(-500));

    // The SCPI servers (TCP, RS-232, GPIB) and the JSON server start here;
    // their ports and address (loopback in the PC build): platform/Network.h.
    // startedObjects keeps each one, started or not, until the window goes.
    const sigc::slot<void, bool> remoteState = sigc::mem_fun(*this, &MainWindow::onRemoteState);
    // All three SCPI servers share one remoteState slot; each call to onRemoteState sets the keys
    // on or off, so the last call wins.
    ScpiServer::openAndStart(startedObjects.keep(std::make_unique<ScpiServerTcp>()), remoteState);
    ScpiServer::openAndStart(
        startedObjects.keep(std::make_unique<ScpiServerSerial>(platform::resolve(platform::path::kSerialPort))),
        remoteState);
    ScpiServer::openAndStart(startedObjects.keep(std::make_unique<ScpiServerGPIB>()), remoteState);
    // The JSON server is given no remote-state slot, so only the SCPI servers can lock out the
    // front-panel keys.
    startedObjects.keep(std::make_unique<JsonServer>())->start();

    {
        gui::Lock lock;
        // The readout check marks are set only now, after the servers have started;
        // updateDisplayCheckMarks also redraws the soft buttons through showMenu.
        updateDisplayCheckMarks();
        redraw();
    }
    // syncCards holds this thread for at least 600 ms, so the completion line is logged only after
    // every card has been asked for its data.
    syncCards();
    Logger::instance()->log(1, "MainWindow", "Meter Initialization Complete");
}

// Each card sends all it has and, at its card-ready, gets the channel's
// settings; one card after the other.
void MainWindow::syncCards() {
    for (unsigned slot = 1; slot <= 3; ++slot) {
        meterModel->getChannel(slot)->requestAllData();
        // The pause follows every slot, the last one included: slot 1's request, 200 ms, slot 2's
        // request, 200 ms, and so on.
        sleepMs(200);
    }
}

// The three-channel model keeps the per-channel menu titles as they are; only the readouts are
// laid out.
void MainWindow::setupThreeChannelScreen() { showMeasurementDisplays(); }

// retitle and mark skip null menus, so each step here has effect only on the menus that exist.
void MainWindow::setupSingleChannelScreen() {
    // The card sits in slot 2: the channel-2 menus serve the single channel.
    retitle(channelMenus[1], "Channel\nSettings");
    retitle(modeMenus[1], "Mode");
    retitle(rangeMenus[1], "Range");
    retitle(holdMenus[1], "Hold");
    retitle(acFreqMenus[1], "AC Freq\nSetup");
    retitle(relativeMenus[1], "Relative");
    retitle(zeroMenus[1], "Zero");
    retitle(classifierMenus[1], "Classifiers");
    // The new link's Enter runs gotoMenu, which makes the main menu the parent of the channel-2
    // menu, so Back from there returns to the main menu.
    if (mainMenu) mainMenu->setItem(0, makeSubmenuLink("Channel\nSettings", channelMenus[1]));

    // singleChannelAnalogMenus: analog, corrected scaling, corrected full
    // scale, corrected mode, uncorrected scaling, uncorrected mode,
    // uncorrected full scale, classifiers.
    Menu* const* analog = singleChannelAnalogMenus;
    // Index i names the menu at singleChannelAnalogMenus[i], in the order the comment above gives,
    // so both lists must change together.
    const char* const titles[8] = {"Analog\nOutput", "Scaling", "Corrected\nFull Scale", "Output\nMode",
                                   "Scaling",        "Output\nMode", "Uncorr\nFull Scale", "Classifiers"};
    for (int i = 0; i < 8; ++i) retitle(analog[i], titles[i]);
    if (externalOutputsMenu) {
        // Items 0 and 1 are replaced with links to the analog menu (analog[0]) and the classifier
        // menu (analog[7]).
        externalOutputsMenu->setItem(0, makeSubmenuLink("Analog\nOutput", analog[0]));
        externalOutputsMenu->setItem(1, makeSubmenuLink("Classifiers", analog[7]));
    }

    // In single-channel mode showMeasurementDisplays ignores showChannel and showVectorSum, so the
    // entry that leads to the readout choice is removed.
    if (displayMenu) displayMenu->removeItem(displayChannelsEntry);
    // This removes by position, not by entry; item 2, which onTriggerChannelChanged replaces,
    // keeps its place.
    if (triggerSetupMenu) triggerSetupMenu->removeItemAt(3);

    retitle(scaleMenus[1], "Scale");
    if (waveformMenu) {
        waveformMenu->setItem(1, makeSubmenuLink("Scale", scaleMenus[1]));
        // The channel-2 AC-frequency entry takes item 5, so the waveform menu reaches the single
        // channel's AC-frequency settings.
        waveformMenu->setItem(5, acFreqEntries[1]);
    }

    // The page has a 5-pixel margin on each side: it is panelWidth - 10 wide and h() - 10 high.
    if (systemInfoDisplay) delete systemInfoDisplay;
    systemInfoDisplay = new SystemInfo4710Display(x() + 5, y() + 5, panelWidth - 10, h() - 10);
    add(systemInfoDisplay);
    // An FLTK widget joins whichever group is current when it is made; add moves it into this
    // window and remove then detaches it, so it belongs to no group until showPage adds it.
    remove(systemInfoDisplay);

    showMeasurementDisplays();
    redraw();
}

// hideAllPanels runs first, so only the readouts placed below remain visible.
void MainWindow::showMeasurementDisplays() {
    hideAllPanels();
    // Readouts are resized only in the three-channel layout; the single readout keeps its own size
    // and is placed at the window's top.
    auto place = [this](Fl_Widget* readout, int top, int height, bool resizeIt) {
        if (!readout) return;
        if (resizeIt) readout->resize(x(), top, panelWidth, height);
        add(readout);
        readout->show();
    };
    if (meterModel->isThreeChannelModel()) {
        // Each bool counts as 0 or 1. Example: channels 1 and 3 plus the vector sum give 3.
        shownDisplayCount = showChannel[0] + showChannel[1] + showChannel[2] + showVectorSum;
        if (shownDisplayCount > 0) {
            // 480 divides evenly by 1 to 4. Example: 3 shown readouts get 160 pixels each, stacked
            // at y(), y()+160 and y()+320. With 0 shown, nothing is placed.
            const int height = 480 / shownDisplayCount;
            int top = y();
            for (unsigned slot = 1; slot <= 3; ++slot) {
                if (!showChannel[slot - 1]) continue;
                // A channel whose diagnostic mode is above 0 shows its diagnostic readout in place
                // of its numeric one, in the same slot and size.
                const bool diag = meterModel->getChannel(slot)->getDiagMode() > 0;
                Fl_Widget* readout = diag ? static_cast<Fl_Widget*>(diagDisplays[slot - 1])
                                          : numericDisplays[slot - 1];
                place(readout, top, height, true);
                top += height;
            }
            // The vector sum always goes last, below every channel that is shown.
            if (showVectorSum) place(vectorSumDisplay, top, height, true);
        }
    } else {
        const bool diag = meterModel->getChannel(2)->getDiagMode() > 0;
        // The single-channel model reads channel 2, the slot the card sits in.
        place(diag ? static_cast<Fl_Widget*>(singleDiagDisplay) : singleNumericDisplay, y(), h(), false);
    }
    redraw();
}

// Items 0-2 of the readout menu follow showChannel[0-2] and item 3 follows showVectorSum; the
// vector-sum menu's item 0 repeats that last mark, so the two menus agree.
void MainWindow::updateDisplayCheckMarks() {
    for (int i = 0; i < 3; ++i) mark(displayChannelsMenu, i, showChannel[i]);
    mark(displayChannelsMenu, 3, showVectorSum);
    mark(vectorSumMenu, 0, showVectorSum);
    showMenu();
}

void MainWindow::refreshRangeMenu(int c) {
    RadioButtonMenu* menu = of(rangeMenus, c);
    if (!menu) return;
    ChannelModel* ch = meterModel->getChannel(static_cast<unsigned>(c));
    for (int i = 0; i < 4; ++i) {
        MenuElement* item = menu->getItem(i);
        if (!item) continue;
        const std::string name = ch->getRangeName(i);
        item->setName(name.c_str());
        // A range the channel reports as "N/A" keeps its item but cannot be chosen.
        item->setEnabled(name != "N/A");
    }
    showMenu();
}

void MainWindow::refreshTriggerChannelMenu() {
    if (!triggerChannelMenu) return;
    gui::Lock lock;   // one change: emptied and filled again
    triggerChannelMenu->removeAllItems();
    for (unsigned slot = 1; slot <= 3; ++slot) {
        ChannelModel* ch = meterModel->getChannel(slot);
        // Only channels whose status is 2 and mode is 1 get an entry; entry slot - 1 belongs to
        // each slot, so the list keeps slot order.
        if (ch->getChannelStatus() != 2 || ch->getMode() != 1) continue;
        triggerChannelMenu->addItem(triggerChannelEntries[slot - 1]);
    }
    // The mark is placed after the refill, so it lands on the items that exist now.
    markFromModel(MenuId::TriggerChannel);
    showMenu();
}

void MainWindow::restoreAcFreqEntries() {
    if (meterModel->isThreeChannelModel()) {
        for (int i = 0; i < 3; ++i) {
            // The hasItem test keeps a second call from adding the entry twice; the entry goes
            // back at position 3 of its channel menu.
            if (!channelMenus[i] || channelMenus[i]->hasItem(acFreqEntries[i])) continue;
            channelMenus[i]->insertItem(3, acFreqEntries[i]);
            showMenu();
        }
    }
    // Waveform mode is left on both models, including the single-channel one, where no entries are
    // restored.
    meterModel->leaveWaveformMode();
}

// The AC-frequency entries are restored and waveform mode ends before the readouts are laid out
// again.
void MainWindow::showMeasurementScreen() {
    restoreAcFreqEntries();
    gui::Lock lock;
    showMeasurementDisplays();
}

// ---- Channel handlers -------------------------------------------------------

void MainWindow::onModeChanged(int c, int, int) {
    // The manual zero is cleared on the emitting thread; only the menu work is posted to the GUI
    // thread.
    if (!validChannel(c)) return;
    meterModel->getChannel(static_cast<unsigned>(c))->clearManualZero();
    gui::post([this, c] {
        markFromModel(MenuId::ChannelMode, c);
        markFromModel(MenuId::AllMode);
        markFromModel(MenuId::ChannelAcFreq, c);
        markFromModel(MenuId::AllAcFreq);
        // The labels of the six timebase items are read again from the meter, since this handler
        // runs for every mode change.
        for (int i = 0; i < 6 && timeBaseMenu; ++i)
            if (MenuElement* e = timeBaseMenu->getItem(i)) e->setName(meterModel->getTimebaseLabel(i).c_str());
        // The trigger channel list depends on each channel's mode, so it is rebuilt here.
        refreshTriggerChannelMenu();
        showMenu();
    });
}

void MainWindow::onRangeChanged(int c, int) {
    if (!validChannel(c)) return;
    meterModel->getChannel(static_cast<unsigned>(c))->clearManualZero();
    gui::post([this, c] {
        markFromModel(MenuId::ChannelRange, c);
        markFromModel(MenuId::AllRange);
        updateWaveformScaleItems(c);
        showMenu();
    });
}

void MainWindow::onChannelStatusChanged(int c, int status) {
    if (!validChannel(c)) return;
    gui::post([this, c, status] {
        Menu* channelMenu = of(channelMenus, c);
        MenuElement* acFreq = acFreqEntries[c - 1];
        // Status 0 puts the entry back at position 3 unless it is already there, so repeated
        // reports do not add it twice.
        if (status == 0 && channelMenu && !channelMenu->hasItem(acFreq)) {
            channelMenu->insertItem(3, acFreq);
            showMenu();
        } else if (status == 2) {
            refreshRangeMenu(c);
            if (meterModel->getChannel(static_cast<unsigned>(c))->getProbeClass() == 0 && channelMenu) {
                channelMenu->removeItem(acFreq);
                Menu* acFreqMenu = of(acFreqMenus, c);
                // When the AC-frequency menu is the one showing, its parent takes over, so the
                // soft buttons do not stay on a menu whose link has just been removed.
                if (acFreqMenu && currentMenu == acFreqMenu) currentMenu = acFreqMenu->getParent();
            }
            showMenu();
        }
        refreshTriggerChannelMenu();
    });
}

// The menu order differs from the argument order: item 0 is max, 1 is min, 2 is peak, 3 is valley
// and 4 is active.
void MainWindow::onHoldsChanged(int c, bool active, bool min, bool max, bool peak, bool valley) {
    if (!validChannel(c)) return;
    gui::post([=] {
        Menu* menu = of(holdMenus, c);
        mark(menu, 0, max);
        mark(menu, 1, min);
        mark(menu, 2, peak);
        mark(menu, 3, valley);
        mark(menu, 4, active);
        updateAllChannelsHoldMarks();
        showMenu();
    });
}

// Range names and waveform scale items depend on the flux units, so both are refreshed along with
// the unit marks.
void MainWindow::onFluxUnitsChanged(int c, int) {
    if (!validChannel(c)) return;
    gui::post([this, c] {
        markFromModel(MenuId::FluxUnits, c);
        refreshRangeMenu(c);
        updateWaveformScaleItems(c);
    });
}

void MainWindow::onTemperatureUnitsChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::TemperatureUnits, c);
}

void MainWindow::onTimeUnitsChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::TimeUnits, c);
}

void MainWindow::onCdacModeChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::CorrectedMode, c);
}

void MainWindow::onCdacScalingChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::CorrectedScaling, c);
}

void MainWindow::onUdacModeChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::UncorrectedMode, c);
}

void MainWindow::onUdacScalingChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::UncorrectedScaling, c);
}

void MainWindow::onRelativeStateChanged(int c, int state) {
    if (!validChannel(c)) return;
    gui::post([this, c, state] {
        markFromModel(MenuId::ChannelRelative, c);
        markFromModel(MenuId::AllRelative);
        // States 2 and 3 leave the current menu alone; any other state closes an open
        // relative-offset entry.
        if (state == 2 || state == 3) {
            showMenu();
            return;
        }
        Menu* entry = of(valueEntryMenus, c);
        // Example: state 0 arrives while channel 1's value-entry menu is editing a relative
        // offset; currentMenu becomes that menu's parent. A menu editing another value stays.
        if (entry && currentMenu == entry && editMode == kEditRelativeOffset) currentMenu = entry->getParent();
        showMenu();
    });
}

// No channel check is needed: any channel's diagnostic mode can change which readout
// showMeasurementDisplays picks, so the whole screen is laid out again.
void MainWindow::onDiagModeChanged(int, int) {
    gui::post([this] { showMeasurementScreen(); });
}

void MainWindow::onWaveformScaleChanged(int c, int) {
    if (validChannel(c)) markLater(MenuId::ChannelScale, c);
}

void MainWindow::onClassifierChanged(int c, int mode, int) {
    if (!validChannel(c)) return;
    gui::post([this, c, mode] {
        mark(of(classifierMenus, c), 0, mode == 1);
        auto modeOf = [this](unsigned slot) { return meterModel->getChannel(slot)->getClassifierController().getMode(); };
        const bool same = modeOf(1) == modeOf(2) && modeOf(1) == modeOf(3);
        // The all-channels mark is set only when all three modes are equal and this channel's mode
        // is 1. Example: modes 1, 1, 0 leave it unmarked.
        mark(allChannelsClassifierMenu, 0, same && mode == 1);
        showMenu();
    });
}

void MainWindow::onZeroModeChanged(int c, int mode) {
    if (!validChannel(c)) return;
    gui::post([this, c, mode] {
        // Items 0-2 are marked by zero mode 1, 4 and 0; other modes leave them.
        auto marksFor = [](int m, bool out[3]) {
            // Example: mode 4 gives marks {false, true, false}. A mode other than 0, 1 or 4
            // returns false, and the per-channel marks are left as they were.
            if (m != 0 && m != 1 && m != 4) return false;
            out[0] = m == 1;
            out[1] = m == 4;
            out[2] = m == 0;
            return true;
        };
        bool marks[3];
        if (marksFor(mode, marks))
            for (int i = 0; i < 3; ++i) mark(of(autoZeroMenus, c), i, marks[i]);
        const int z1 = meterModel->getChannel(1)->getZeroMode();
        const bool same = z1 == meterModel->getChannel(2)->getZeroMode() &&
                          z1 == meterModel->getChannel(3)->getZeroMode();
        // If the channels' zero modes differ, all three all-channels marks are cleared. If they
        // agree on a mode outside 0, 1 and 4, the marks are left as they were.
        if (!same) {
            for (int i = 0; i < 3; ++i) mark(allChannelsZeroMenu, i, false);
        } else if (marksFor(z1, marks)) {
            for (int i = 0; i < 3; ++i) mark(allChannelsZeroMenu, i, marks[i]);
        }
        showMenu();
    });
}

// ---- Meter handlers ---------------------------------------------------------

void MainWindow::onVectorSumHoldsChanged(bool active, bool min, bool max) {
    gui::post([=] {
        mark(vectorSumHoldMenu, 2, active);
        mark(vectorSumHoldMenu, 1, min);
        mark(vectorSumHoldMenu, 0, max);
        showMenu();
    });
}

void MainWindow::onVectorSumOutputModeChanged(int) { markLater(MenuId::VectorSumOutputMode); }

void MainWindow::onVectorSumOutputScalingChanged(int) { markLater(MenuId::VectorSumScaling); }

void MainWindow::onDisplayRateChanged(float) { markLater(MenuId::UpdateRate); }

void MainWindow::onAngleUnitsChanged(int) { markLater(MenuId::AngleUnits); }

void MainWindow::onTimebaseChanged(int) { markLater(MenuId::TimeBase); }

void MainWindow::onTriggerChannelChanged(int slot) {
    gui::post([this, slot] {
        // Item 2 of the trigger menu becomes the chosen slot's trigger-level entry; an
        // out-of-range slot leaves it as it is but still rebuilds the channel list.
        if (triggerSetupMenu && validChannel(slot)) triggerSetupMenu->setItem(2, triggerLevelEntries[slot - 1]);
        refreshTriggerChannelMenu();
    });
}

void MainWindow::onTriggerModeChanged(int) { markLater(MenuId::TriggerMode); }

void MainWindow::onTriggerSlopeChanged(int) { markLater(MenuId::TriggerSlope); }

// Only a change to busy while waveform mode is on acts: the readouts come back and the main menu
// is shown. A change back to not busy does nothing.
void MainWindow::onBusyChanged(bool busy) {
    if (!busy || !meterModel->isWaveformMode()) return;
    gui::post([this] {
        showMeasurementScreen();
        gotoMenu(mainMenu);
    });
}

// The model values are set on the emitting thread. Levels of 5 sit inside the 1-8 range that
// stepBrightness keeps.
void MainWindow::onDefaultsRestored() {
    meterModel->setDisplayRate(1.0f);
    meterModel->setLcdLevel(5);
    meterModel->setButtonLevel(5);
    gui::post([this] {
        showChannel[0] = showChannel[1] = showChannel[2] = true;
        showVectorSum = false;
        updateDisplayCheckMarks();
        // All three channel readouts are switched on and the vector sum off. The profiles page
        // stays up if its menu is the one showing; otherwise the measurement screen returns.
        if (currentMenu != profilesMenu) showMeasurementScreen();
    });
}

void MainWindow::onPowerOnModeReceived() {
    gui::post([this] {
        // The controller may report its mode more than once: one entry.
        if (systemMoreMenu && powerOnEntry && !systemMoreMenu->hasItem(powerOnEntry))
            systemMoreMenu->addItem(powerOnEntry);
        // The mark is placed after the entry is added, so on the first report it lands on an entry
        // that exists.
        markFromModel(MenuId::PowerOn);
        showMenu();
    });
}
