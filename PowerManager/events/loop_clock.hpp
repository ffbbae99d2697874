#pragma once
// Wall-clock time and whole-second main-loop timers, as one object so the
// long waits (the dialog's 60 seconds, the critical battery countdown, the
// battery check's throttle) can be stepped through in tests.
#include <functional>

namespace pellum::pm {

struct LoopClock {
    // Seconds since the epoch, with fraction.
    std::function<double()> now;
    // Runs `fn` on the main loop every `seconds` (GLib's whole-second timer)
    // for as long as it returns true; returns a handle for cancel().
    std::function<unsigned(unsigned seconds, std::function<bool()> fn)> add_seconds;
    // Drops a timer that has not ended yet; a handle of 0 or of an ended timer is ignored.
    std::function<void(unsigned handle)> cancel;

    static LoopClock real_time();
};

}  // namespace pellum::pm
