#pragma once
// Where the daemon's events half plugs in: the ACPI listener with the power
// actions, the battery check with its warnings and sound, and the battery
// reading the idle check chooses its limits by.
//
// The core declares these and calls them from start-up and the idle check.
// The events half (PowerManager/events/, `pellum-pm-events`) defines them
// in events_hook.cpp over its PowerEvents, bound to this daemon's state and
// configuration.
#include <string>

// BatteryInfo and get_battery_info(): the battery as `upower -d` gives it.
#include "events/battery_info.hpp"

namespace pellum::pm {

// Start-up, on the main thread, before the configuration is prepared:
// GTK for the dialog, GStreamer and the warning-sound player.
void prepare_event_sources();
// Start-up, right before the input thread starts: the ACPI listener thread.
void start_acpi_listener();
// Start-up, before the idle timer is added: the 60-second battery timer.
void add_battery_timer();
// The first battery check, run from the main loop once start-up has ended:
// an action it takes (a low battery set to "Lock" or "Sleep") then waits on
// a worker, never holding up the caffeine service or the timers.
void first_battery_check();
// Every idle check that is not held back: get_battery_info() (battery_info.hpp).
// Carries out a configured action name ("Sleep", "Lock", ...). The idle
// check calls it with "Sleep" on the main loop.
void do_action(const std::string& action);

}  // namespace pellum::pm
