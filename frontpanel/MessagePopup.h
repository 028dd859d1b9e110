// MessagePopup: a small window over the screen that shows one message and
// asks for the Enter button.  The main window hides it when Enter arrives.
// Called with the toolkit lock held.
//
// The pop-up has the size it was made with (400 x 100 on the front panel)
// for every message that fits it with a margin; a message that does not (a
// long file name, four lines and the prompt) makes it grow about the same
// centre, as far as the window it sits in allows, so that each message is
// shown whole and clear of the border.
#pragma once

#include <FL/Fl_Menu_Window.H>

class Fl_Box;

class MessagePopup : public Fl_Menu_Window {
public:
    static constexpr const char* kEnterPrompt = "\n\n(Press <Enter> button to continue.)";
    // Room kept between the text and the inside of the frame, on each side.
    static constexpr int kMargin = 8;

    MessagePopup(int x, int y, int w, int h, const char* label = nullptr);
    ~MessagePopup() override = default;

    // Shows text followed by the Enter prompt (the text is copied), in a
    // pop-up sized to it.
    void showMessage(const char* text);
    const char* message() const;

private:
    // Sizes the pop-up to the message now in its box (the toolkit's fonts
    // measure it).
    void fitMessage();

    Fl_Box* messageBox;
    const int homeX, homeY, homeW, homeH;   // the size and place made with
};
