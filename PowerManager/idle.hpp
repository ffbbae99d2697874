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

// The timer callback; always true so the timer stays. It decides on the
// last answer of the media, full-screen and battery queries, which run in
// turn on a worker, and asks again unless a round is still on its way.
bool check_idle();
// Asks the queries (at start-up too, so the first check has an answer).
void ask_idle_readings();
// Records user activity and restores a dimmed screen.
void reset_idle_timer();
void set_idle_paused(bool val);
// logind's PrepareForSleep; `starting` false means the machine woke up.
void on_prepare_for_sleep(bool starting);

// "Sleep due to inactivity (N s)": the idle time rounded half to even.
std::string inactivity_line(double idle_time);

}  // namespace pellum::pm
