// A test's function behind a hook of the code under test: a plain function
// pointer that the code calls at one point of its work (testhooks::...,
// platform::set...Hook), set while a Hooked lives and cleared at its end.
// The action runs on the thread that reaches the hook, every time or only
// the first (kOnce: ran() then says whether it has).  One Hooked of a
// signature at a time.  Header only: for the tests of any folder.
#pragma once

#include <functional>
#include <utility>

namespace testsupport {

template <typename... Args>
class Hooked {
public:
    using Hook = void (*)(Args...);
    using Action = std::function<void(Args...)>;
    enum Runs { kEveryTime, kOnce };

    Hooked(void (*install)(Hook), Action action, Runs runs = kEveryTime) : installer(install) {
        slot() = Slot{std::move(action), runs == kOnce};
        installer(&run);
    }
    ~Hooked() {
        installer(nullptr);
        slot() = Slot{};
    }
    Hooked(const Hooked&) = delete;
    Hooked& operator=(const Hooked&) = delete;

    // With kOnce: whether the action has run.
    bool ran() const { return !slot().action; }

private:
    struct Slot {
        Action action;
        bool once = false;
    };
    static Slot& slot() {
        static Slot s;
        return s;
    }
    static void run(Args... args) {
        Slot& s = slot();
        const Action action = s.once ? std::exchange(s.action, nullptr) : s.action;
        if (action) action(std::forward<Args>(args)...);
    }

    void (*const installer)(Hook);
};

}  // namespace testsupport
