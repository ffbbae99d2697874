#pragma once
// One round of the idle queries, asked from the main loop without waiting
// there: the players' PlaybackStatus and the compositor's HasFullscreenView
// as asynchronous calls (each answers or fails within the bus time-out),
// `wf-info` on a worker when no compositor answers, and `upower -d` on a
// worker when nothing holds idle back.
#include <functional>

#include "events_hook.hpp"

namespace pellum::pm {

struct IdleReadings {
    bool media = false, fullscreen = false;
    BatteryInfo battery;  // read only when neither holds idle back
    double started = 0;   // monotonic seconds at which the round began
};

// Main loop only. `done` runs on the main loop once every answer is in,
// which the queries' time-outs bound.
void start_idle_round(std::function<void(const IdleReadings&)> done);

}  // namespace pellum::pm
