#pragma once
// What the button, dialog and battery handling needs of the rest of the
// daemon: the configuration store's section "Power" and the shared flags.
// The daemon binds it to its process-wide state at start-up; tests bind it
// to small fakes.
#include <atomic>
#include <functional>
#include <string>

#include "battery_info.hpp"

namespace pellum::pm {

struct EventsContext {
    // Typed reads of section "Power", asked at each use. `fallback` applies
    // only when the key or the section is missing; a present value of the
    // wrong type throws (std::exception).
    std::function<std::string(const std::string& key, const std::string& fallback)> get_text;
    std::function<long long(const std::string& key, long long fallback)> get_int;
    std::function<bool(const std::string& key, bool fallback)> get_bool;

    // A suspend is under way (taken with compare-and-set, so only one runs).
    std::atomic<bool>& sleeping;
    // Idle dimming and idle suspend are held back; set here, cleared by the
    // wake-up handler and by caffeine mode.
    std::atomic<bool>& idle_paused;
    // The "Power Options" dialog is shown (main loop only).
    std::atomic<bool>& dialog_open;
    // Lifts the idle hold after a suspend that failed or was refused (no
    // wake-up will come to lift it); unset, the hold is simply cleared.
    std::function<void()> release_idle_pause = {};
    // How the battery watch reads the battery: the daemon reads it on a
    // worker, so a hanging `upower` never holds the main loop.
    BatteryReader read_battery = read_battery_now;
};

}  // namespace pellum::pm
