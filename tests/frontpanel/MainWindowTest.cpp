// The main window over a real meter model and mendra's three cards: the
// start-up step, the model-signal handlers (which hand their menu work to
// the GUI thread), the front-panel keys, the pop-up and its Enter press,
// the readouts' layout and the actions of the window.
#include "MainWindowFixture.h"
#include "../widgets/WidgetTestSupport.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "frontpanel/ButtonHandler.h"
#include "frontpanel/ButtonView.h"
#include "frontpanel/EngineeringPasswordDisplay.h"
#include "frontpanel/MainWindow.h"
#include "frontpanel/Menu.h"
#include "frontpanel/MenuElement.h"
#include "frontpanel/MessagePopup.h"
#include "frontpanel/NumericKeypad.h"
#include "frontpanel/SoftButton.h"
#include "pages/FirmwareUpdateDisplay.h"
#include "pages/NumericDisplay.h"
#include "pages/VectorSumDisplay.h"
#include "meter/MeterModel.h"
#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "runtime/FileIoManager.h"
#include "status/ScpiErrorQueue.h"
#include "support/Turns.h"
#include "support/TestSupport.h"
#include "widgets/Form.h"
#include "widgets/GuiThread.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using namespace mwtest;

// The fixture's hook for whether cards answer: true here, so every test in this file runs against
// the three-channel window, while the single-channel tests return false from the same hook.
bool mwtest::withCards() { return true; }

namespace {

// Start-up with cards answering: the model counts three channels, the key objects exist, and the
// six soft buttons are stacked at the right edge, each 132 wide and 60 high at x 508.
TEST(MainWindowStartup, ThreeCardsGiveTheThreeChannelModel) {
    EXPECT_TRUE(mw->meterModel->isThreeChannelModel());
    ASSERT_NE(mw->keyInterface, nullptr);
    ASSERT_NE(mw->buttonHandler, nullptr);
    ASSERT_NE(mw->buttonView, nullptr);
    // The three SCPI servers and the JSON server, kept whether they opened or not.
    EXPECT_EQ(mw->startedObjects.size(), 4u);
    // Tops step by 62 (60 high plus a gap of 2), except the fourth, which starts at 188, 4 below
    // the third's bottom at 124 + 60 = 184.
    const int tops[6] = {0, 62, 124, 188, 250, 312};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(mw->softButtons[k]->x(), 508);
        EXPECT_EQ(mw->softButtons[k]->y(), tops[k]);
        EXPECT_EQ(mw->softButtons[k]->w(), 132);
        EXPECT_EQ(mw->softButtons[k]->h(), 60);
    }
}

// The entry is removed first so that its return can be counted: three reports of the mode must
// leave it in the menu once, not three times.
TEST(MainWindowHandlers, PowerOnOptionsEntryIsAddedOnce) {
    Menu* more = mw->systemMoreMenu;
    MenuElement* entry = mw->powerOnEntry;
    RadioButtonMenu* options = mw->powerOnMenu;
    more->removeItem(entry);
    const int before = more->getItemCount();
    // The backplane link's reader reports the mode, as often as the
    // controller sends it.
    std::thread reader([] {
        // Emitted from a thread other than the GUI thread, as the link's reader would, so the
        // handler may only queue its menu work.
        for (int i = 0; i < 3; ++i) mw->meterModel->signalPowerOnModeReceived().emit();
    });
    reader.join();
    // Running the queued GUI work is what adds the entry; three queued adds must still give one
    // occurrence and one more item than before.
    gui::runPending();
    EXPECT_EQ(occurrences(more, entry), 1);
    EXPECT_EQ(more->getItemCount(), before + 1);
    EXPECT_EQ(options->getSelected(), mw->meterModel->getPowerOnMode());
}

// Each channel menu loses its AC-frequency entry so its return can be seen; the entry is expected
// back at index 3, which the ASSERT_GE below makes possible.
TEST(MainWindowHandlers, ChannelReadersNeverChangeMenusThemselves) {
    // Three cards report at once: each reader thread runs its handler while
    // this (GUI) thread holds the toolkit lock.  The handlers must neither
    // wait for that lock nor touch the menus: the menus change here, in
    // order, when the queue runs.
    for (int i = 0; i < 3; ++i) {
        mw->channelMenus[i]->removeItem(mw->acFreqEntries[i]);
        ASSERT_GE(mw->channelMenus[i]->getItemCount(), 3);
    }
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    // Three reader threads, one per channel, each emitting 50 status reports while this thread
    // holds the toolkit lock.
    for (int c = 1; c <= 3; ++c)
        readers.emplace_back([c, &done] {
            ChannelModel* ch = mw->meterModel->getChannel(static_cast<unsigned>(c));
            for (int i = 0; i < 50; ++i) ch->signalChannelStatusChanged().emit(c, 0);
            ++done;
        });
    // A handler that waited for the toolkit lock would never finish, so the readers not all being
    // done within 10 s is the failure this test looks for.
    const bool finished = testsupport::waitUntil([&] { return done.load() == 3; }, 10s);
    // Releasing the lock lets blocked readers end so the joins do not hang, and taking it again
    // gives the fixture back its lock before the assertion fails the test.
    if (!finished) Fl::unlock();   // let them end before failing
    for (auto& t : readers) t.join();
    if (!finished) Fl::lock();
    ASSERT_TRUE(finished) << "a channel handler waited for the toolkit lock";
    // Until the queue runs, no menu has changed: the handlers only queued their work.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(mw->channelMenus[i]->hasItem(mw->acFreqEntries[i])) << i;

    // 150 queued handlers, yet each menu ends with its entry once, at index 3.
    gui::runPending();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(occurrences(mw->channelMenus[i], mw->acFreqEntries[i]), 1) << i;
        EXPECT_EQ(mw->channelMenus[i]->getItem(3), mw->acFreqEntries[i]) << i;
    }
}

// Soft keys are numbered from 1: key 2 presses softButtons[1] and selects item 1; key 4 presses
// softButtons[3] but selects nothing, because the menu has only two items.
TEST(MainWindowKeys, SoftKeyPressesItsButtonForAWhileAndSelectsTheItem) {
    Menu menu("Test");
    std::vector<int> selected;
    MenuElement items[2] = {MenuElement("one"), MenuElement("two")};
    for (int i = 0; i < 2; ++i) {
        items[i].signalActivated().connect([&selected, i] { selected.push_back(i); });
        menu.addItem(&items[i]);
    }
    // The window's current menu is swapped for the test's and put back at the end, so later tests
    // see the window as it was.
    Menu* saved = mw->currentMenu;
    mw->currentMenu = &menu;
    mw->onFrontPanelKey(2);
    mw->onFrontPanelKey(4);   // no item there: the button is still pressed
    EXPECT_TRUE(mw->softButtons[1]->isPressed());
    EXPECT_TRUE(mw->softButtons[3]->isPressed());
    EXPECT_EQ(selected, std::vector<int>{1});
    // The buttons stay pressed after the key; only their release timers, run by pumping the GUI,
    // give them their look back.
    EXPECT_TRUE(pump([] { return !mw->softButtons[1]->isPressed() && !mw->softButtons[3]->isPressed(); }))
        << "the release timers give the buttons their look back";
    mw->currentMenu = saved;
}

// A key is a user's command: it waits for a record being applied and then
// acts, is refused with the beep when its turn does not come within the
// bound, and does nothing once the stop has begun.  (Channel 1's Hold key
// here.)
TEST(MainWindowKeys, AKeyTakesItsTurnAfterARecordAndNoneActsAfterTheStop) {
    const testsupport::TurnsBackAtEnd goOnAfter;
    constexpr int kHoldKey = 9;
    ChannelModel* ch = mw->meterModel->getChannel(1);
    // Each press that acts toggles Hold, so every expectation below is stated relative to the
    // level found here.
    const bool held = ch->isHoldActive();
    {
        SCOPED_TRACE("a record being applied");
        testsupport::RecordBeingApplied restore;
        std::atomic<bool> pressed{false};
        // The press runs on its own thread because it blocks, waiting for its turn while the
        // record is being applied; this thread pumps meanwhile.
        std::thread key([&] {
            mw->onFrontPanelKey(kHoldKey);
            pressed = true;
        });
        // One press waiting for its turn, and Hold still unchanged: the key has not acted yet.
        EXPECT_TRUE(pump([] { return commands::testhooks::waitingForTurns() == 1; }));
        EXPECT_EQ(ch->isHoldActive(), held);
        restore.end();
        EXPECT_TRUE(pump([&] { return pressed.load(); }));
        key.join();
        EXPECT_EQ(ch->isHoldActive(), !held) << "the key acted once the record was applied";
    }
    {
        SCOPED_TRACE("its turn not come within the bound");
        // The key's bound is cut to 20 ms so that the refused press returns quickly; the second
        // bound keeps kOperationWait.
        commands::testhooks::setTurnBounds(20ms, commands::kOperationWait);
        testsupport::RecordBeingApplied restore;
        const unsigned long tones = platform::toneCount();
        // Refused: Hold keeps the level the first block left, and the beep's two tones are
        // counted.
        mw->onFrontPanelKey(kHoldKey);
        EXPECT_EQ(ch->isHoldActive(), !held);
        EXPECT_EQ(platform::toneCount(), tones + 2) << "the beep: two tones";
    }
    {
        SCOPED_TRACE("the stop");
        // After reopening, the stop is begun; a press from then on must change nothing.
        commands::testhooks::reopen();
        commands::beginStop();
        mw->onFrontPanelKey(kHoldKey);
        EXPECT_EQ(ch->isHoldActive(), !held);
    }
    // Reopened once more, a press acts again and toggles Hold back to its starting level, leaving
    // channel 1 as found.
    commands::testhooks::reopen();
    mw->onFrontPanelKey(kHoldKey);
    EXPECT_EQ(ch->isHoldActive(), held);
}

// A key press takes one turn for all it does, the armed prompt's part
// included: while a record is being applied past the bound, Enter and Back
// each beep once and nothing of them runs (the prompt stays armed, Back
// does not cancel it); once the record has been applied within the bound,
// Enter runs the prompt's action once, with no beep.
TEST(MainWindowKeys, AKeyPressTakesOneTurnForTheWindowAndThePrompt) {
    const testsupport::TurnsBackAtEnd goOnAfter;
    constexpr int kEnter = 32, kBack = 31;
    Menu parent("Parent"), child("Child");
    child.setParent(&parent);
    Menu* saved = mw->currentMenu;
    mw->currentMenu = &child;
    int runs = 0;
    // The prompt is armed with Back as its cancel key, so a Back that acted would drop it.
    mw->buttonHandler->armWithCancelKey([&runs] { ++runs; }, kBack);
    // Keys go through the key interface's signal, the window's whole key path including the
    // prompt, not through onFrontPanelKey alone.
    const auto press = [](int key) { mw->keyInterface->signalKeyPressed().emit(key); };
    {
        SCOPED_TRACE("its turn not come within the bound");
        commands::testhooks::setTurnBounds(20ms, commands::kOperationWait);
        testsupport::RecordBeingApplied restore;
        // For each key, one beep of two tones and one turn cut short: the window's part and the
        // prompt's part share a single wait.
        for (int key : {kEnter, kBack}) {
            const unsigned long tones = platform::toneCount();
            const int cutShort = commands::testhooks::turnsCutShort();
            press(key);
            EXPECT_EQ(platform::toneCount(), tones + 2) << key << ": one beep of two tones";
            EXPECT_EQ(commands::testhooks::turnsCutShort(), cutShort + 1) << key << ": one wait";
        }
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(mw->buttonHandler->isArmed()) << "Back refused cancels nothing";
        // Back was refused as a whole: it neither cancelled the prompt nor left the child menu.
        EXPECT_EQ(mw->currentMenu, &child);
    }
    {
        SCOPED_TRACE("the record applied while Enter waits");
        commands::testhooks::reopen();
        testsupport::RecordBeingApplied restore;
        const unsigned long tones = platform::toneCount();
        std::atomic<bool> pressed{false};
        // Enter is pressed on its own thread because it waits for the record; this thread pumps
        // and then ends the record.
        std::thread key([&] {
            press(kEnter);
            pressed = true;
        });
        EXPECT_TRUE(pump([] { return commands::testhooks::waitingForTurns() == 1; }));
        restore.end();
        EXPECT_TRUE(pump([&] { return pressed.load(); }));
        key.join();
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(mw->buttonHandler->isArmed());
        // Run within the bound, Enter runs the action once, disarms the prompt and beeps not at
        // all.
        EXPECT_EQ(platform::toneCount(), tones);
    }
    mw->currentMenu = saved;
}

// The child's back signal is sent while the window still shows the child; only then does the
// window move to the parent.
TEST(MainWindowKeys, BackLeavesForTheParentAfterItsBackSignal) {
    Menu parent("Parent"), child("Child");
    MenuElement a("a"), b("b"), c("c");
    parent.addItem(&a);
    parent.addItem(&b);
    parent.addItem(&c);
    child.setParent(&parent);
    std::vector<std::string> events;
    child.signalBack().connect([&] { events.push_back(mw->currentMenu == &child ? "back in child" : "?"); });
    Menu* saved = mw->currentMenu;
    mw->currentMenu = &child;
    mw->onFrontPanelKey(31);
    EXPECT_EQ(mw->currentMenu, &parent);
    EXPECT_EQ(events, std::vector<std::string>{"back in child"});
    // The parent has three items: the third soft button is labelled "c", key 3 is lit and key 4 is
    // dark once the view has caught up.
    EXPECT_STREQ(mw->softButtons[2]->label(), "c");
    EXPECT_TRUE(pump([] { return mw->buttonView->getLevel(3) == 1 && mw->buttonView->getLevel(4) == 0; }));

    // A menu with no parent: Back leaves the window where it was.
    Menu orphan("Orphan");
    mw->currentMenu = &orphan;
    mw->onFrontPanelKey(31);
    EXPECT_EQ(mw->currentMenu, &orphan) << "no parent: Back does nothing";
    mw->currentMenu = saved;
}

TEST(MainWindowKeys, HiddenSequenceTogglesTheEngineeringEntry) {
    Menu* more = mw->systemMoreMenu;
    MenuElement* engineering = mw->engineeringElement;
    more->removeItem(engineering);
    // The sequence is set here, and the match position reset, so the test does not depend on the
    // window's own values.
    const int sequence[5] = {31, 31, 30, 22, 14};
    for (int i = 0; i < 5; ++i) mw->engineeringSequence[i] = sequence[i];
    mw->engineeringSequencePos = 0;
    Menu start("Start");
    // A menu that is its own parent: Back keeps the window in it and sends its back signal each
    // time, which is how the Backs are counted.
    start.setParent(&start);
    Menu* saved = mw->currentMenu;
    mw->currentMenu = &start;

    int backs = 0;
    start.signalBack().connect([&] { ++backs; });
    // A soft key between the keys of the sequence does not break it; the
    // first two keys still do their own work (Back), the others do not.
    for (int key : {31, 1, 31, 30, 22, 14}) mw->onFrontPanelKey(key);
    EXPECT_EQ(backs, 2);
    EXPECT_EQ(occurrences(more, engineering), 1);
    EXPECT_EQ(mw->engineeringSequencePos, 0);

    // A wrong key resets the match and does its own work.
    for (int key : {31, 31, 29, 31, 31, 30, 22, 14}) mw->onFrontPanelKey(key);
    EXPECT_EQ(backs, 6);
    EXPECT_EQ(occurrences(more, engineering), 0) << "a second sequence hides it again";
    mw->currentMenu = saved;
    // Soft key 1 above left softButtons[0] pressed; waiting for its release timer keeps that state
    // from reaching the next test.
    EXPECT_TRUE(pump([] { return !mw->softButtons[0]->isPressed(); }));
}

TEST(MainWindowPrompts, MessageWaitsForEnterAndDropsOtherKeys) {
    Menu parent("Parent"), child("Child");
    child.setParent(&parent);
    Menu* saved = mw->currentMenu;
    mw->currentMenu = &child;

    // A second message replaces the text in the same pop-up, so a single Enter dismisses both.
    mw->showMessage("First");
    mw->showMessage("Second");   // one pop-up: the same Enter press dismisses it
    EXPECT_TRUE(mw->messageShown);
    EXPECT_TRUE(mw->messagePopup->visible());
    EXPECT_NE(std::string(mw->messagePopup->message()).find("Second"), std::string::npos);
    // While the pop-up waits, the view is disabled except for Enter, which is lit.
    EXPECT_TRUE(mw->buttonView->isDisabled());
    EXPECT_EQ(mw->buttonView->getLevel(32), 1);

    mw->onFrontPanelKey(31);
    EXPECT_EQ(mw->currentMenu, &child) << "keys are dropped while the pop-up waits";

    // Enter through the key interface dismisses the pop-up, enables the view again, darkens Enter
    // and disarms the handler.
    mw->keyInterface->signalKeyPressed().emit(32);
    EXPECT_FALSE(mw->messageShown);
    EXPECT_FALSE(mw->messagePopup->visible());
    EXPECT_FALSE(mw->buttonView->isDisabled());
    EXPECT_EQ(mw->buttonView->getLevel(32), 0);
    EXPECT_FALSE(mw->buttonHandler->isArmed());
    mw->currentMenu = saved;
}

TEST(MainWindowPrompts, PasswordPageOpensTheEngineerMenuOnEnter) {
    Menu* saved = mw->currentMenu;
    Form* page = mw->passwordDisplay;
    auto status = [page] { return std::string(page->getStatusBox()->label()); };
    auto press = [](int key) { mw->keyInterface->signalKeyPressed().emit(key); };

    // The page opens over the readouts with the keypad attached to its first input and Enter lit
    // for the prompt.
    mw->showPasswordPanel();
    EXPECT_EQ(page->parent(), mw);
    EXPECT_EQ(status(), "Enter the engineering password and\nthen press Enter button");
    EXPECT_EQ(mw->numericKeypad->getAttachedInput(), page->getInput(0));
    EXPECT_EQ(mw->buttonView->getLevel(32), 1);
    page->getInput(0)->value("12345");
    // A password that is not accepted: the status asks again, the menu stays, and the prompt is
    // not armed again, so a second Enter does nothing.
    press(32);
    EXPECT_EQ(status(), "Incorrect Password\nTry Again");
    EXPECT_EQ(mw->currentMenu, saved);
    press(32);   // not armed again: nothing
    EXPECT_EQ(mw->currentMenu, saved);

    mw->showPasswordPanel();
    // Back is the prompt's cancel key: the prompt is dropped unanswered.
    press(31);   // Back drops the prompt
    EXPECT_FALSE(mw->buttonHandler->isArmed());
    mw->currentMenu = saved;

    mw->showPasswordPanel();
    // Opened twice, the prompt still runs once; the accepted value opens the engineer menu under
    // Main, clears the input and puts the readouts back.
    mw->showPasswordPanel();   // opened twice, answered once
    page->getInput(0)->value("58214");
    press(32);
    EXPECT_EQ(mw->currentMenu, mw->engineerMenu);
    EXPECT_EQ(mw->engineerMenu->getParent(), mw->mainMenu);
    EXPECT_STREQ(page->getInput(0)->value(), "");
    EXPECT_NE(page->parent(), mw) << "the readouts are back";
    EXPECT_EQ(mw->numericDisplays[0]->parent(), mw);
    EXPECT_FALSE(mw->buttonHandler->isArmed());
    mw->gotoMenu(mw->mainMenu);
}

TEST(MainWindowPrompts, FirmwareUpdateRunsOnEnterUnlessBackCancels) {
    Form* page = mw->firmwareUpdateDisplay;
    auto status = [page] { return std::string(page->getStatusBox()->label()); };
    auto press = [](int key) { mw->keyInterface->signalKeyPressed().emit(key); };
    // Runs of a script, as the stand-ins log them.
    auto runs = [](const std::string& script) {
        std::ifstream log(sandboxFile("/var/log/standin.log"));
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::size_t n = 0;
        for (std::size_t at = text.find(script); at != std::string::npos; at = text.find(script, at + 1)) ++n;
        return n;
    };
    const std::string usb = "tvl4700-usb-update.sh", internet = "tvl4700-update.sh";
    const std::size_t before = runs(usb);

    mw->promptUsbFirmwareUpdate();
    EXPECT_EQ(status(), "Press Enter button to update\nfirmware from USB drive and reboot.");
    // Back cancels the armed update, so the Enter after it has nothing to run.
    press(31);
    press(32);
    EXPECT_EQ(runs(usb), before) << "Back cancelled the update";

    mw->promptUsbFirmwareUpdate();
    press(32);
    EXPECT_EQ(runs(usb), before + 1);
    EXPECT_EQ(status(), "Firmware is being installed.\nPlease wait...");

    // Both offered: the second choice replaces the first, and Enter runs
    // what the box asks for, once.
    const std::size_t usbBefore = runs(usb), internetBefore = runs(internet);
    // The internet prompt replaces the USB one: the status asks for the internet update, Enter
    // runs it once, and a second Enter finds nothing armed.
    mw->promptUsbFirmwareUpdate();
    mw->promptInternetFirmwareUpdate();
    EXPECT_EQ(status(), "Press Enter button to update\nfirmware from Internet and reboot.");
    press(32);
    EXPECT_EQ(runs(internet), internetBefore + 1);
    EXPECT_EQ(status(), "Firmware is being downloaded.\nPlease wait...");
    press(32);
    EXPECT_EQ(runs(usb), usbBefore) << "the USB update was replaced, never run";
    EXPECT_EQ(runs(internet), internetBefore + 1);
    EXPECT_FALSE(mw->buttonHandler->isArmed());
    mw->gotoMenu(mw->mainMenu);
}

// Each shown readout gets an equal share of the 480-pixel height, stacked from the top and 508
// wide: 3 shown give 160, 2 give 240, 4 give 120, 1 gives 480, and none shows nothing.
TEST(MainWindowLayout, ReadoutsShareTheScreenByTheShowFlags) {
    struct Case {
        bool flags[4];   // channels 1-3, vector sum
        int height;      // of each readout shown
    };
    const Case cases[] = {{{true, true, true, false}, 160},
                          {{true, false, true, false}, 240},
                          {{true, true, true, true}, 120},
                          {{false, false, false, true}, 480},
                          {{false, false, false, false}, 0}};
    Fl_Widget* readouts[4] = {mw->numericDisplays[0], mw->numericDisplays[1], mw->numericDisplays[2],
                              mw->vectorSumDisplay};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) mw->showChannel[i] = c.flags[i];
        mw->showVectorSum = c.flags[3];
        mw->showMeasurementDisplays();
        int top = 0, shown = 0;
        for (int i = 0; i < 4; ++i) {
            // A readout is shown by being a child of the window; hidden ones are taken out of it.
            const bool in = readouts[i]->parent() == mw;
            EXPECT_EQ(in, c.flags[i]) << "readout " << i << " of case " << c.height;
            if (!c.flags[i]) continue;
            ++shown;
            EXPECT_TRUE(readouts[i]->visible());
            EXPECT_EQ(readouts[i]->x(), 0);
            EXPECT_EQ(readouts[i]->y(), top) << "readout " << i;
            EXPECT_EQ(readouts[i]->w(), 508);
            EXPECT_EQ(readouts[i]->h(), c.height) << "readout " << i;
            top += c.height;
        }
        EXPECT_EQ(mw->shownDisplayCount, shown);
    }
    // The default layout (three channels, no vector sum) is restored for later tests.
    for (int i = 0; i < 3; ++i) mw->showChannel[i] = true;
    mw->showVectorSum = false;
    mw->showMeasurementDisplays();
}

TEST(MainWindowLayout, DisplayTogglesKeepTheLastReadout) {
    Menu* channels = mw->displayChannelsMenu;
    mw->showChannel[0] = true;
    mw->showChannel[1] = mw->showChannel[2] = mw->showVectorSum = false;
    mw->showMeasurementDisplays();
    // Toggling the only readout shown is refused, so the screen is never empty.
    mw->toggleDisplay(0);
    EXPECT_TRUE(mw->showChannel[0]) << "the only readout stays";
    EXPECT_EQ(mw->shownDisplayCount, 1);

    mw->toggleVectorSumDisplay();
    EXPECT_EQ(mw->shownDisplayCount, 2);
    // Two readouts of 240 each: the vector sum sits below channel 1 at y 240.
    EXPECT_EQ(mw->vectorSumDisplay->y(), 240);
    // Item styles follow the flags: 1 for a shown readout, 0 for a hidden one; index 3 is the
    // vector sum.
    EXPECT_EQ(channels->getItemStyle(0), 1);
    EXPECT_EQ(channels->getItemStyle(1), 0);
    EXPECT_EQ(channels->getItemStyle(3), 1);

    // Hiding channel 1 leaves the vector sum alone, at the top and full height; toggling it is
    // then refused in turn.
    channels->getItem(0)->activate();   // "Channel 1"
    EXPECT_FALSE(mw->showChannel[0]);
    EXPECT_EQ(mw->vectorSumDisplay->y(), 0);
    EXPECT_EQ(mw->vectorSumDisplay->h(), 480);
    mw->toggleVectorSumDisplay();
    EXPECT_TRUE(mw->showVectorSum) << "the only readout stays";

    for (int i = 0; i < 3; ++i) mw->showChannel[i] = true;
    mw->showVectorSum = false;
    mw->showMeasurementDisplays();
}

// The value-entry links, activated as their soft keys do: each opens the
// value-entry menu of its channel, titled for what it edits.
TEST(MainWindowActions, ValueEntryTitlesTheChannelsEntryMenu) {
    // Finds an entry by its name, or null when the menu is null or has no such entry; the
    // ASSERT_NE below then names the missing case.
    auto entryOf = [](Menu* menu, const char* name) -> MenuElement* {
        for (int i = 0; menu && i < menu->getItemCount(); ++i)
            if (std::string(menu->getItem(i)->name()) == name) return menu->getItem(i);
        return nullptr;
    };
    struct Case {
        MenuElement* entry;
        int slot;
        int editMode;
        const char* title;
    };
    // Edit modes 1 to 6 in order; the slot picks valueEntryMenus[slot - 1], and the vector sum's
    // relative and the trigger level have titles that name no channel.
    const Case cases[] = {
        {entryOf(mw->relativeMenus[1], "Manual"), 2, 1, "Channel 2\nManual\nRelative"},
        {entryOf(mw->zeroMenus[2], "Manual"), 3, 2, "Channel 3\nManual\nZero"},
        {entryOf(mw->classifierMenus[0], "Set Lower\nThreshold"), 1, 3, "Channel 1\nLower\nClassifier"},
        {entryOf(mw->classifierMenus[1], "Set Upper\nThreshold"), 2, 4, "Channel 2\nUpper\nClassifier"},
        {entryOf(mw->vectorSumRelativeMenu, "Manual"), 1, 5, "Manual\nRelative"},
        {mw->triggerLevelEntries[2], 3, 6, "Trigger\nLevel"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.entry, nullptr) << c.title;
        Menu* menu = mw->valueEntryMenus[c.slot - 1];
        c.entry->activate();
        EXPECT_EQ(mw->currentMenu, menu) << c.title;
        EXPECT_EQ(mw->editMode, c.editMode);
        EXPECT_STREQ(menu->getTitle(), c.title);
    }
    mw->gotoMenu(mw->mainMenu);
}
TEST(MainWindowActions, BacklightTestShowsItsMessageAndRunsOnAThreadTheWindowJoins) {
    // The test shows its message and starts one thread; stop is what the window's destructor
    // calls, cutting the run short and joining, so no thread is left.
    mw->startButtonTest();
    EXPECT_TRUE(mw->messageShown);
    EXPECT_EQ(std::string(mw->messagePopup->message()).find("Testing Buttons"), 0u);
    EXPECT_EQ(mw->backlightTest.threadCount(), 1u);
    // What the window's destructor does: the run is cut short and joined.
    mw->backlightTest.stop();
    EXPECT_EQ(mw->backlightTest.threadCount(), 0u);
    mw->keyInterface->signalKeyPressed().emit(32);
    EXPECT_FALSE(mw->messageShown);
}

TEST(MainWindowActions, DataLoggingEntriesFollowTheLogAndReportFailures) {
    MeterModel& m = *mw->meterModel;
    // Logging needs ready probes: each channel must report status 2, waited for up to 60 s.
    ASSERT_TRUE(pump([&] {
        for (unsigned slot = 1; slot <= 3; ++slot)
            if (m.getChannel(slot)->getChannelStatus() != 2) return false;
        return true;
    }, 60s)) << "mendra's probes become ready";
    auto message = [] { return std::string(mw->messagePopup->message()); };
    auto dismiss = [] { mw->keyInterface->signalKeyPressed().emit(32); };

    // The sandbox has no USB drive.
    mw->toggleUsbLogging();
    EXPECT_EQ(message().find("Please insert USB drive\nand try again."), 0u);
    EXPECT_STREQ(mw->usbLoggingEntry->name(), "Start Data\nLogging");
    dismiss();

    // The internal log starts with no pop-up and renames its entry; a USB start while it runs is
    // refused with a message.
    mw->toggleInternalLogging();
    EXPECT_STREQ(mw->internalLoggingEntry->name(), "Stop Data\nLogging");
    EXPECT_FALSE(mw->messageShown);
    mw->toggleUsbLogging();   // the internal log runs: it says so
    EXPECT_EQ(message().find("Logging to internal drive.\nStop it first."), 0u) << message();
    EXPECT_STREQ(mw->usbLoggingEntry->name(), "Start Data\nLogging");
    EXPECT_EQ(FileIoManager::instance()->getLoggingState(), FileIoManager::kLoggingInternally);
    dismiss();
    mw->toggleInternalLogging();
    EXPECT_STREQ(mw->internalLoggingEntry->name(), "Start Data\nLogging");
    const std::string text = message();
    EXPECT_EQ(text.find("Log saved to data"), 0u) << text;
    EXPECT_NE(text.find(".csv\non internal drive.\nTo view, download via web interface."), std::string::npos)
        << text;
    // The saved message names the file alone: no '/' anywhere in the text.
    EXPECT_EQ(text.find('/'), std::string::npos) << "the file's name only";
    dismiss();
    EXPECT_FALSE(mw->messageShown);
}

// A log started or stopped elsewhere (JSON, SCPI: another thread) renames
// the entries, so that each does what its name says: after a remote stop
// the entry offers a start, and pressing it starts a log.
TEST(MainWindowActions, DataLoggingEntriesFollowALogStartedOrStoppedElsewhere) {
    MeterModel& m = *mw->meterModel;
    FileIoManager* files = FileIoManager::instance();
    ASSERT_TRUE(pump([&] { return m.getChannel(1)->getChannelStatus() == 2; }, 60s)) << "mendra's probes become ready";
    // A request from another thread, joined before going on; the entry's new name arrives through
    // the GUI queue, hence the pump in named.
    auto remotely = [](const std::function<void()>& request) { std::thread(request).join(); };
    auto named = [](MenuElement* entry, const char* name) {
        return pump([&] { return std::string(entry->name()) == name; }, 10s);
    };
    const char* const start = "Start Data\nLogging";
    const char* const stop = "Stop Data\nLogging";

    // The internal drive: started and stopped remotely, then by the key.
    remotely([&] { m.startDataLogging(FileIoManager::kInternal); });
    EXPECT_TRUE(named(mw->internalLoggingEntry, stop));
    remotely([&] { m.stopDataLogging(); });
    EXPECT_TRUE(named(mw->internalLoggingEntry, start));
    mw->toggleInternalLogging();
    EXPECT_EQ(files->getLoggingState(), FileIoManager::kLoggingInternally) << "the key starts, as its name says";
    EXPECT_STREQ(mw->internalLoggingEntry->name(), stop);
    // A remote cancel renames the entry too, and shows no message.
    remotely([&] { m.cancelDataLogging(); });
    EXPECT_TRUE(named(mw->internalLoggingEntry, start));
    EXPECT_FALSE(mw->messageShown);

    // The USB drive (a drive mounted in the sandbox for this test).
    const std::string mounts = sandboxFile("/proc/mounts");
    const std::string before = testsupport::readFile(mounts);
    // The mount points are made in the sandbox; a folder that already exists is fine.
    for (const char* folder : {"/media", "/media/usb"})
        ASSERT_TRUE(::mkdir(sandboxFile(folder).c_str(), 0755) == 0 || errno == EEXIST) << folder;
    // A mount line for a USB drive is appended to the sandbox's mounts file, making a USB log
    // possible; the file is restored at the end.
    testsupport::writeFile(mounts, before + "/dev/sdb1 /media/usb vfat rw 0 0\n");
    mw->toggleUsbLogging();
    EXPECT_EQ(files->getLoggingState(), FileIoManager::kLoggingToUsb);
    EXPECT_STREQ(mw->usbLoggingEntry->name(), stop);
    EXPECT_STREQ(mw->internalLoggingEntry->name(), start);
    // An internal start while the USB log runs is refused: the message says so and the log keeps
    // running.
    mw->toggleInternalLogging();   // the USB log runs: it says so
    EXPECT_EQ(std::string(mw->messagePopup->message()).find("Logging to USB drive.\nStop it first."), 0u);
    EXPECT_EQ(files->getLoggingState(), FileIoManager::kLoggingToUsb);
    mw->keyInterface->signalKeyPressed().emit(32);
    remotely([&] { m.stopDataLogging(); });
    EXPECT_TRUE(named(mw->usbLoggingEntry, start));
    remotely([&] { m.startDataLogging(FileIoManager::kUsbDrive); });
    EXPECT_TRUE(named(mw->usbLoggingEntry, stop));
    // The key stops the remotely started USB log, and the message gives the saved file's path on
    // the drive.
    mw->toggleUsbLogging();
    EXPECT_EQ(files->getLoggingState(), FileIoManager::kOff);
    EXPECT_STREQ(mw->usbLoggingEntry->name(), start);
    EXPECT_EQ(std::string(mw->messagePopup->message()).find("Log saved to /tvl4700/data/data"), 0u);
    mw->keyInterface->signalKeyPressed().emit(32);
    testsupport::writeFile(mounts, before);
    gui::runPending();
}

// A row that cannot be written stops the log: the pop-up says so, the entry
// offers a new start, and the SCPI error queue tells what and why.
TEST(MainWindowActions, ADataLogThatCannotBeWrittenStopsWithAMessage) {
    MeterModel& m = *mw->meterModel;
    ASSERT_TRUE(pump([&] { return m.getChannel(1)->getChannelStatus() == 2; }, 60s)) << "mendra's probes become ready";
    FileIoManager* files = FileIoManager::instance();
    mw->toggleInternalLogging();
    ASSERT_EQ(files->getLoggingState(), FileIoManager::kLoggingInternally);
    ASSERT_TRUE(pump([&] { return files->getRowCount() >= 1; }, 30s));
    {
        // The disk is full from here on: the next row has no room.
        testsupport::FailingWrites full(testsupport::FailingWrites::FileSizeLimit, 0);
        EXPECT_TRUE(pump([&] { return mw->messageShown.load(); }, 30s));
    }
    EXPECT_EQ(files->getLoggingState(), FileIoManager::kOff);
    EXPECT_EQ(std::string(mw->messagePopup->message()).find("Data logging stopped.\nUnable to save file to\ninternal drive.\n"),
              0u);
    EXPECT_STREQ(mw->internalLoggingEntry->name(), "Start Data\nLogging");
    bool reported = false;
    // The failure is queued as a SCPI error whose detail names the data log's file and the reason.
    for (const TvlError& e : ScpiErrorQueue::instance()->getErrors())
        reported = reported || (e.getCode() == -250 && e.getDetail().find("data log data") == 0 &&
                                e.getDetail().find(".csv stopped: File too large") != std::string::npos);
    EXPECT_TRUE(reported);
    mw->keyInterface->signalKeyPressed().emit(32);
    EXPECT_FALSE(mw->messageShown);
}

TEST(MainWindowActions, BrightnessStaysWithinOneToEight) {
    struct Case {
        void (MainWindow::*action)();
        bool display;
        int from, to;
    };
    // Levels are clamped to 1..8: dimmer from 1 stays 1, from 5 gives 4; brighter from 8 stays 8,
    // from 7 gives 8; the display's dimmer from 2 gives 1.
    const Case cases[] = {{&MainWindow::buttonsDimmer, false, 1, 1},   {&MainWindow::buttonsDimmer, false, 5, 4},
                          {&MainWindow::buttonsBrighter, false, 8, 8}, {&MainWindow::buttonsBrighter, false, 7, 8},
                          {&MainWindow::displayDimmer, true, 2, 1},    {&MainWindow::displayBrighter, true, 8, 8}};
    MeterModel& m = *mw->meterModel;
    for (const Case& c : cases) {
        c.display ? m.setLcdLevel(c.from) : m.setButtonLevel(c.from);
        (mw->*c.action)();
        EXPECT_EQ(c.display ? m.getLcdLevel() : m.getButtonLevel(), c.to) << c.from;
    }
}

TEST(MainWindowPrompts, ScreenCaptureWithoutAUsbDriveSaysSo) {
    mw->promptScreenCapture();
    EXPECT_TRUE(mw->messageShown);
    EXPECT_NE(std::string(mw->messagePopup->message()).find("Please insert USB drive\nand try again."),
              std::string::npos);
    // The pop-up arms the handler, so Enter both dismisses the message and disarms it.
    EXPECT_TRUE(mw->buttonHandler->isArmed()) << "the pop-up waits";
    mw->keyInterface->signalKeyPressed().emit(32);
    EXPECT_FALSE(mw->messageShown);
    EXPECT_FALSE(mw->buttonHandler->isArmed());
}

}  // namespace
