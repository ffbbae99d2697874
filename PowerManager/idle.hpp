#pragma once
// The once-a-second idle check and the idle state around it.
#include <string>

#include "events_hook.hpp"

namespace pellum::pm {

struct IdleLimits {
    long long dim_threshold = 0;    // seconds; 0 turns the stage off
    long long sleep_threshold = 0;
};

// The battery limits when a discharging battery with a known level is
// present, else the mains limits; read from the store now, dim first.
IdleLimits choose_idle_limits(const BatteryInfo& battery);

// The timer callback; always true so the timer stays. Once a limit may be
// due it asks a round of the media, full-screen and battery queries each
// second (unless one is on its way) and decides when the answer comes, on a
// round begun after the limit was reached.
bool check_idle();
// Records user activity and restores a dimmed screen.
void reset_idle_timer();
void set_idle_paused(bool val);
// logind's PrepareForSleep; `starting` false means the machine woke up.
void on_prepare_for_sleep(bool starting);

// "Sleep due to inactivity (N s)": the idle time rounded half to even.
std::string inactivity_line(double idle_time);

}  // namespace pellum::pm
