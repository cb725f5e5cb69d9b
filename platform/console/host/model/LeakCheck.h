// The leak check of a snap-in: what the runtime holds (task memory, GDI objects, global
// blocks, menus, timers) beyond what it held when the module was loaded. A closing console
// adds what only it can count: live property-change handles, the module's own answer to
// DllCanUnloadNow and the references the snap-in still holds on console objects.
#pragma once

#include "platform/console/runtime/Runtime.h"

#include <cstddef>
#include <string>

namespace pw::host {

struct TLeakReport {
    size_t taskMem = 0, gdi = 0, hglobal = 0, badFree = 0, notify = 0, menus = 0, timers = 0;
    size_t objects = 0, refs = 0;
    bool Clean() const {
        return taskMem + gdi + hglobal + badFree + notify + menus + timers + objects + refs == 0;
    }
    std::string Text() const;
};

class TLeakCheck {
public:
    // From now on, what the runtime holds counts as grown.
    void TakeBaseline();
    // The runtime's growth since the baseline (nothing below it counts); the console's own
    // fields are left zero.
    TLeakReport Growth() const;

private:
    rt::LiveCounts FBaseline{};
};

} // namespace pw::host
