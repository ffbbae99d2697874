#pragma once
// Where the daemon's events half plugs in: the ACPI listener with the power
// actions, the battery check with its warnings and sound, and the battery
// reading the idle check chooses its limits by.
//
// The core declares these and calls them from start-up and the idle check.
// events_hook_none.cpp defines them for a daemon built without the events
// half: no buttons, no battery (mains limits), and of the power actions only
// "Sleep". When PowerManager/events/ exists, its library `pellum-pm-events`
// is linked instead of that file and must define every function below.
#include <map>
#include <optional>
#include <string>

namespace pellum::pm {

// One reading of the battery, as `get_battery_info` gives it.
struct BatteryInfo {
    std::optional<double> percentage;  // none when unknown
    bool is_charging = false;          // charging or fully charged
    bool battery_present = false;
    std::map<std::string, std::string> fields;  // the battery block's fields
};

// Start-up, on the main thread, before the configuration is prepared:
// GTK for the dialog, GStreamer and the warning-sound player.
void prepare_event_sources();
// Start-up, right before the input thread starts: the ACPI listener thread.
void start_acpi_listener();
// Start-up, after the idle timer is added and before the main loop: the
// 60-second battery timer and the first battery check.
void start_battery_checks();
// Every idle check that is not held back.
BatteryInfo get_battery_info();
// Carries out a configured action name ("Sleep", "Lock", ...). The idle
// check calls it with "Sleep" on the main loop.
void do_action(const std::string& action);

}  // namespace pellum::pm
