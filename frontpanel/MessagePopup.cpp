#include "frontpanel/MessagePopup.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>

MessagePopup::MessagePopup(int x, int y, int w, int h, const char* label)
    : Fl_Menu_Window(x, y, w, h, label), homeX(x), homeY(y), homeW(w), homeH(h) {
    messageBox = new Fl_Box(0, 0, w, h, label);
    messageBox->box(FL_PLASTIC_UP_BOX);
    messageBox->labelfont(FL_COURIER);
    messageBox->labelsize(16);
    messageBox->labelcolor(FL_BLACK);
    messageBox->label("Testing\nTesting");
    end();
    hide();
}

void MessagePopup::showMessage(const char* text) {
    const std::string message = std::string(text ? text : "") + kEnterPrompt;
    messageBox->copy_label(message.c_str());
    fitMessage();
    show();
}

const char* MessagePopup::message() const { return messageBox->label(); }

namespace {
// The start of a span of length size centred on the home span, kept inside
// [0, limit) when the limit is known (> 0) and the span fits in it.
int placeSpan(int homeStart, int homeSize, int size, int limit) {
    int start = homeStart + (homeSize - size) / 2;
    if (limit > 0) start = std::min(start, limit - size);
    return std::max(start, 0);
}
}  // namespace

void MessagePopup::fitMessage() {
    // Measured as the box draws its label: its font, symbols on.
    fl_font(messageBox->labelfont(), messageBox->labelsize());
    int textW = 0;
    int textH = 0;
    fl_measure(messageBox->label(), textW, textH);
    const Fl_Boxtype frame = messageBox->box();
    const int w = std::max(homeW, textW + 2 * kMargin + Fl::box_dw(frame));
    const int h = std::max(homeH, textH + 2 * kMargin + Fl::box_dh(frame));
    const Fl_Window* outer = window();
    const int x = placeSpan(homeX, homeW, w, outer ? outer->w() : 0);
    const int y = placeSpan(homeY, homeH, h, outer ? outer->h() : 0);
    if (x == this->x() && y == this->y() && w == this->w() && h == this->h()) return;
    resize(x, y, w, h);
    messageBox->resize(0, 0, w, h);   // not scaled: the box fills the pop-up
}
