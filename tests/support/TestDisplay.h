// The GUI test programs' X connection.  Many test programs start against one
// X server at once, and on a loaded machine it can refuse a connection: it is
// tried again for a while before the toolkit, which would give up at once
// ("Can't open display"), is handed it.
#pragma once

#include <string>

class Fl_Window;

namespace testsupport {

// Opens the toolkit's display (once; nothing when it is open already).
void openTestDisplay();

// Runs the toolkit's events until the shown window has had its first
// expose (it is on the screen and drawn), at most 5 s; false when not.
bool waitForExpose(Fl_Window& window);

// When TVL_SCREENSHOT_DIR is set (and DISPLAY): writes a picture of the
// rectangle (x, y, w, h) of the shown window, once the toolkit has drawn
// what is pending, to name.png there.  Nothing otherwise.
void screenshot(Fl_Window& window, const std::string& name, int x, int y, int w, int h);

}  // namespace testsupport
