#pragma once
// The screen backlight, only through the outside command `light`, and the
// two smooth ramps that dim it after idleness and restore it on activity.
#include <chrono>
#include <optional>
#include <string>

namespace pellum::pm {

// `light -G`: the level in percent, or none when it cannot be read.
// `timeout`: how long `light` may take before it is killed (none: no bound).
std::optional<double> get_current_brightness(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// `light -S LEVEL`; true when it exited with status 0. None is refused.
// `timeout`: how long `light` may take before it is killed (none: no bound).
bool set_brightness(std::optional<double> brightness = 100.0,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The shortest text that reads back as the same double, always with a
// fractional part (24.0, 29.6, 60.400000000000006).
std::string format_level(double level);

// Whole ramps on the calling thread. One ramp drives the backlight at a time:
// a ramp waits for the one before it to end. Neither undoes a level someone
// else sets: before each step the backlight must still read where the
// daemon's own last write left it; if not, the ramp stops there and that
// level is the one to restore to (a restore that finds it keeps it). While
// the screen is dimmed, the level to restore to is kept in the runtime
// folder, for a daemon that starts after this one was killed.
void smooth_dim_screen();
void smooth_undim_screen();

// Each on a new detached worker. A dimming ramp is not started while one is
// on its way; a restore is not queued twice. A restore asked for while a
// dimming ramp runs follows that ramp, so activity during dimming restores.
void start_dim_ramp();
void start_undim_ramp();
// A dimming ramp has been started and has not ended.
bool dim_ramp_running();

// Start-up: a screen that an earlier daemon left dimmed (its level kept in
// the runtime folder) counts as dimmed by this one, and a restore starts.
void take_up_dimmed_screen();

// For the end of the process. The screen may be dimmed or dimming: a ramp
// has begun since the last restore that ended. Async-signal-safe.
bool screen_may_be_dimmed() noexcept;
// Stops the ramps (a ramp takes no further step), waits a moment for the
// step under way, then brings a screen dimmed or dimming back to the level
// it was dimmed from with one `light -S`, bounded in time. Afterwards no ramp
// runs again in this process.
void restore_before_exit();

}  // namespace pellum::pm
