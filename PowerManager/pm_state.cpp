/*
 * Holds the one state object that the daemon's threads share, and reads the two clocks. The
 * brightness levels are optionals kept behind a mutex, while the other items are atomics. Each
 * item is consistent alone, not as a group.
 */
#include "pm_state.hpp"

#include <chrono>

namespace pellum::pm {

std::optional<double> PmState::original_brightness() const {
    std::lock_guard lock(mutex_);
    return original_brightness_;
}

void PmState::set_original_brightness(std::optional<double> level) {
    std::lock_guard lock(mutex_);
    original_brightness_ = level;
}

std::optional<double> PmState::left_brightness() const {
    std::lock_guard lock(mutex_);
    return left_brightness_;
}

void PmState::set_left_brightness(std::optional<double> level) {
    std::lock_guard lock(mutex_);
    left_brightness_ = level;
}

void PmState::reset() {
    sleeping = false;
    idle_paused = false;
    dialog_open = false;
    idle_time = 0;
    // A start value of 0 would make the whole clock reading, say 5000 seconds, look like idle
    // time.
    last_activity_time = monotonic_seconds();
    is_screen_dimmed = false;
    is_inhibited = false;
    caffeine_active = false;
    caffeine_inhibit_fd = -1;
    // The setters lock for themselves; holding the non-recursive mutex_ around them would
    // deadlock.
    set_original_brightness(std::nullopt);
    set_left_brightness(std::nullopt);
}

PmState& state() {
    static PmState s;
    return s;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace pellum::pm
