#pragma once
// The daemon's process-wide state. The main loop, the input and ACPI threads
// and the short ramp workers all read and write it, so every item is atomic
// or behind a lock: a reader always sees a whole old or a whole new value.
// No GTK here: the events half (buttons, battery) shares it.
#include <atomic>
#include <mutex>
#include <optional>


namespace pellum::pm {

class PmState {
public:
    // A suspend asked for by a power action is under way.
    std::atomic<bool> sleeping{false};
    // Idle dimming and idle suspend are held back.
    std::atomic<bool> idle_paused{false};
    // The "Power Options" dialog is shown.
    std::atomic<bool> dialog_open{false};
    // Seconds without user activity at the last idle check.
    std::atomic<double> idle_time{0};
    // Monotonic seconds of the last user activity (a wall clock jump must
    // neither suspend at once nor hold idle back for hours).
    std::atomic<double> last_activity_time{0};
    std::atomic<bool> is_screen_dimmed{false};
    std::atomic<bool> is_inhibited{false};
    std::atomic<bool> caffeine_active{false};
    // The logind inhibitor held while caffeine mode is on; -1 for none.
    std::atomic<int> caffeine_inhibit_fd{-1};

    // The backlight level saved before dimming, in percent; none when nothing is saved.
    std::optional<double> original_brightness() const;
    void set_original_brightness(std::optional<double> level);
    // Where the daemon's own last backlight write left the level, as read
    // back; none when unknown. A different reading is someone else's level.
    std::optional<double> left_brightness() const;
    void set_left_brightness(std::optional<double> level);

    // Every item back to its start value; activity is "now".
    void reset();

private:
    mutable std::mutex mutex_;
    std::optional<double> original_brightness_, left_brightness_;
};

PmState& state();

// Seconds on the monotonic clock (idle time never follows wall-clock jumps).
double monotonic_seconds();
// Seconds since the epoch, with fraction.
double wall_seconds();

}  // namespace pellum::pm
