/*
 * Holds at most one action for one key and runs it on the next press of that key; an optional
 * cancel key discards it unrun. Arming, dropping and pressing change the optional under a mutex,
 * then emit armed outside it, so slots run without the lock.
 */
#include "frontpanel/ButtonHandler.h"

#include "can/CANinterface.h"
#include "runtime/Commands.h"
#include "runtime/Speaker.h"

ButtonHandler::ButtonHandler(CANinterface* link, int code) : keyCode(code) {
    if (link) link->signalKeyPressed().connect(sigc::mem_fun(*this, &ButtonHandler::onKey));
}

void ButtonHandler::arm(const Action& action, int cancelKey) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = Armed{action, cancelKey};
    }
    armed.emit(true);
}

void ButtonHandler::connectOnce(const Action& action) { arm(action, kNoCancelKey); }

void ButtonHandler::armWithCancelKey(const Action& action, int cancelKey) { arm(action, cancelKey); }

void ButtonHandler::dropConnections() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.reset();
    }
    armed.emit(false);
}

bool ButtonHandler::isArmed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.has_value();
}

void ButtonHandler::onKey(int code) {
    // A key is a user's command (runtime/Commands.h); only Enter runs one here.
    const commands::Command turn(code == keyCode ? commands::Command::kChange : commands::Command::kQuery);
    if (turn.noTurn()) Speaker::instance()->beep();   // refused: a record was still being applied
    if (!turn) return;
    if (code != keyCode) {
        bool cancel = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The kNoCancelKey test keeps a key code of -1 from dropping an action that was armed
            // with no cancel key.
            if (waiting && waiting->cancelKey != kNoCancelKey && waiting->cancelKey == code) {
                waiting.reset();
                cancel = true;
            }
        }
        if (cancel) armed.emit(false);
        return;
    }
    std::optional<Armed> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The action is taken out under the lock and run after the lock is released. False is
        // emitted first, so an action that arms again ends with armed true.
        taken.swap(waiting);
    }
    armed.emit(false);
    // The action may arm the next prompt (a message after a capture).
    if (taken) taken->action();
}
