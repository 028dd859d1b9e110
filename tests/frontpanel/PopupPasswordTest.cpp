// The message pop-up and the engineering password page.
#include "../widgets/WidgetTestSupport.h"

#include "frontpanel/EngineeringPasswordDisplay.h"
#include "frontpanel/MessagePopup.h"
#include "frontpanel/PopupMessages.h"
#include "support/TestDisplay.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PopupPasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testgui::ensureGuiThread(); }
};

TEST_F(PopupPasswordTest, PopupShowsTheMessageAndAsksForEnter) {
    MessagePopup popup(50, 100, 400, 100);
    EXPECT_FALSE(popup.visible());
    ASSERT_EQ(popup.children(), 1);
    const Fl_Widget* box = popup.child(0);
    EXPECT_EQ(box->x(), 0);
    EXPECT_EQ(box->y(), 0);
    EXPECT_EQ(box->w(), 400);
    EXPECT_EQ(box->h(), 100);
    EXPECT_EQ(box->box(), FL_PLASTIC_UP_BOX);
    EXPECT_EQ(box->labelfont(), FL_COURIER);
    EXPECT_EQ(box->labelsize(), 16);
    EXPECT_EQ(static_cast<unsigned>(box->labelcolor()), unsigned(FL_BLACK));

    popup.showMessage("No probe connected.");
    EXPECT_STREQ(popup.message(), "No probe connected.\n\n(Press <Enter> button to continue.)");
    EXPECT_TRUE(popup.visible());
    popup.hide();

    const std::string longText(2000, 'x');   // no fixed buffer to overflow
    popup.showMessage(longText.c_str());
    EXPECT_EQ(std::string(popup.message()), longText + MessagePopup::kEnterPrompt);
    popup.hide();
}

// Every message the main window shows in its pop-up, with the longest file
// names the counters make, fits the pop-up whole: measured with the
// toolkit's fonts as the box draws its label, with room between the text
// and the frame, and the pop-up inside the 640 x 480 screen.  A message
// that fits the 400 x 100 pop-up leaves it as it was made.
TEST_F(PopupPasswordTest, EveryMessageFitsThePopupWithRoomToSpare) {
    using namespace popupmessages;
    constexpr int kRoom = 4;   // at least this between the text and the frame
    Fl_Double_Window screen(0, 0, 640, 480);
    MessagePopup* popup = new MessagePopup(50, 100, 400, 100);
    screen.add(popup);
    screen.end();
    screen.show();
    ASSERT_TRUE(testsupport::waitForExpose(screen));

    const std::string usbLog = "/tvl4700/data/data";
    const std::string capture = "/tvl4700/screens/scrn";
    const std::vector<std::string> messages = {
        kNoUsbDrive, kUsbSaveFailed, kUsbLogFailed, kInternalLogFailed, kInternalSaveFailed, kNoProbe,
        kUsbLogRunning, kInternalLogRunning, kTestingButtons,
        usbLogSaved(usbLog + "0001.csv"), usbLogSaved(usbLog + "2147483647.csv"),
        internalLogSaved("data0001.csv"), internalLogSaved("data2147483647.csv"),
        captureSaved(capture + "0001.jpg"), captureSaved(capture + "2147483647.jpg")};
    int shot = 0;
    for (const std::string& text : messages) {
        SCOPED_TRACE(text);
        popup->showMessage(text.c_str());
        const Fl_Widget* box = popup->child(0);
        EXPECT_EQ(box->x(), 0);
        EXPECT_EQ(box->y(), 0);
        EXPECT_EQ(box->w(), popup->w());
        EXPECT_EQ(box->h(), popup->h());
        fl_font(box->labelfont(), box->labelsize());
        int textW = 0, textH = 0;
        fl_measure(box->label(), textW, textH);
        EXPECT_LE(textW + 2 * kRoom + Fl::box_dw(box->box()), box->w());
        EXPECT_LE(textH + 2 * kRoom + Fl::box_dh(box->box()), box->h());
        EXPECT_GE(popup->x(), 0);
        EXPECT_GE(popup->y(), 0);
        EXPECT_LE(popup->x() + popup->w(), 640);
        EXPECT_LE(popup->y() + popup->h(), 480);
        if (textW + 40 <= 400 && textH + 40 <= 100) {   // fits as made
            EXPECT_EQ(popup->x(), 50);
            EXPECT_EQ(popup->y(), 100);
            EXPECT_EQ(popup->w(), 400);
            EXPECT_EQ(popup->h(), 100);
        }
        EXPECT_TRUE(testsupport::waitForExpose(*popup));
        testsupport::screenshot(screen, "popup-" + std::to_string(++shot), 0, 0, 640, 480);
        popup->hide();
    }
    screen.hide();
}

TEST_F(PopupPasswordTest, PasswordMatchesOnlyTheFiveDigitsExactly) {
    EngineeringPasswordDisplay page(5, 5, 498, 240);
    ASSERT_NE(page.getInput(0), nullptr);
    EXPECT_STREQ(page.getInput(0)->label(), "Password: ");
    ASSERT_NE(page.getStatusBox(), nullptr);
    EXPECT_FALSE(page.getStatusBox()->visible());
    EXPECT_FALSE(page.checkPassword());   // empty field

    struct Case {
        const char* entry;
        bool accepted;
    };
    const Case cases[] = {{"58214", true}, {"582140", false}, {"5821", false},
                          {"58215", false}, {"58214.", false}, {"", false}};
    for (const Case& c : cases) {
        page.getInput(0)->value(c.entry);
        EXPECT_EQ(page.checkPassword(), c.accepted) << c.entry;
    }
    page.clear();
    EXPECT_STREQ(page.getInput(0)->value(), "");
}

}  // namespace
