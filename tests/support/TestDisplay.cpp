#include "support/TestDisplay.h"

#include "support/TestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <pthread.h>

namespace testsupport {

namespace {

// An X server busy with many test programs may close a new connection (too
// many clients) before Xlib has written its greeting: the write then raises
// SIGPIPE, which would end the test program.  It is held in this thread and
// discarded, the open fails and is tried again; the process's own handling
// of SIGPIPE stays as the code under test finds it.
Display* openDisplayOnce() {
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    Display* display = XOpenDisplay(nullptr);
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return display;
}

}  // namespace

void openTestDisplay() {
    if (fl_display) return;
    Display* display = nullptr;
    waitUntil([&] { return (display = openDisplayOnce()) != nullptr; }, std::chrono::seconds(20),
              std::chrono::milliseconds(100));
    if (display) fl_open_display(display);
}

bool waitForExpose(Fl_Window& window) {
    return waitUntil([&] {
        Fl::check();
        const Fl_X* x = Fl_X::i(&window);
        if (x && !x->wait_for_expose) return true;
        // The windows of the other test programs on the same X server may
        // cover this one, and a covered window gets no Expose until it is
        // uncovered: its top-level window is raised.
        Fl_Window* top = &window;
        while (top->window()) top = top->window();
        if (top->shown()) {
            XRaiseWindow(fl_display, fl_xid(top));
            XFlush(fl_display);
        }
        return false;
    }, std::chrono::seconds(5));
}

void screenshot(Fl_Window& window, const std::string& name, int x, int y, int w, int h) {
    const char* dir = std::getenv("TVL_SCREENSHOT_DIR");
    const char* display = std::getenv("DISPLAY");
    if (!dir || !display) return;
    Fl::check();
    Fl::flush();
    XSync(fl_display, False);
    // Where the window landed on the screen.
    Window child;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(fl_display, fl_xid(&window), RootWindow(fl_display, fl_screen), 0, 0, &rootX, &rootY,
                          &child);
    const std::string command = binPath("x11-screenshot") + " -display " + display + " -region " +
                                std::to_string(rootX + x) + "," + std::to_string(rootY + y) + "," +
                                std::to_string(w) + "," + std::to_string(h) + " " + dir + "/" + name + ".png";
    if (std::system(command.c_str()) != 0) std::cerr << "screenshot failed: " << command << "\n";
}

}  // namespace testsupport
