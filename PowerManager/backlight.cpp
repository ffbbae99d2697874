#include "backlight.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"

namespace pellum::pm {
namespace {

std::timed_mutex ramp_mutex;          // held for the whole of a ramp
std::atomic<bool> dim_in_flight{false};
std::atomic<bool> undim_queued{false};
// From the start of a dimming ramp to the end of a restore that completed.
std::atomic<bool> dim_begun{false};
// The process is ending: no ramp takes another step.
std::atomic<bool> ramps_stopped{false};

// The end of the process waits this long for a ramp's step under way, and
// `light` this long for the one write that brings the screen back.
constexpr std::chrono::milliseconds ramp_step_wait{1000};
constexpr std::chrono::milliseconds final_write_timeout{2000};

void pause_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string format_level(double level) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, level);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::optional<double> get_current_brightness() {
    RunResult r = run({"light", "-G"});
    if (!r.exited()) {
        log_line("Error getting brightness: " + r.failure_text("light"));
        return std::nullopt;
    }
    if (r.exit_code != 0) return std::nullopt;
    std::string_view text = trim(r.out);
    double level = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        log_line("Error getting brightness: could not convert string to float: " + quoted_for_log(text));
        return std::nullopt;
    }
    return level;
}

bool set_brightness(std::optional<double> brightness, std::optional<std::chrono::milliseconds> timeout) {
    if (!brightness) {
        log_line("argument None passed. not changing.");
        return false;
    }
    const std::string level = format_level(*brightness);
    RunOptions opts;
    opts.capture = false;
    opts.timeout = timeout;
    RunResult r = run({"light", "-S", level}, opts);
    if (r.ok()) return true;
    if (!r.exited()) log_line("Error setting brightness: " + r.failure_text("light"));
    else
        log_line("Error setting brightness: Command '['light', '-S', '" + level + "']' returned non-zero exit status " +
                 std::to_string(r.exit_code) + ".");
    return false;
}

namespace {
// `asked_at`: when the idle check asked for the ramp; activity since then
// (its restore may have run before this ramp got its turn) calls it off.
void dim_ramp(std::optional<double> asked_at) {
    std::lock_guard ramp(ramp_mutex);
    PmState& st = state();
    if (st.is_screen_dimmed) return;
    if (asked_at && st.last_activity_time > *asked_at) return;
    if (ramps_stopped) return;
    dim_begun = true;
    log_line("Smoothly dimming screen due to inactivity");
    const long long dim_percentage = config().get_int(power_section, "DimBrightnessPercentage", 30);
    const std::optional<double> current = get_current_brightness();
    if (!current) return;
    // A level already saved belongs to an earlier ramp that never finished
    // restoring: it is the one to come back to.
    if (!st.original_brightness()) st.set_original_brightness(*current);
    const double current_brightness = *current;
    const double target_brightness = std::max(1.0, current_brightness * static_cast<double>(dim_percentage) / 100);
    const int steps = 20;
    const double brightness_step = (current_brightness - target_brightness) / steps;
    for (int i = 1; i <= steps; ++i) {
        if (ramps_stopped) return;
        set_brightness(current_brightness - brightness_step * i);
        pause_for(0.02);
    }
    if (ramps_stopped) return;
    set_brightness(target_brightness);
    st.is_screen_dimmed = true;
}
}  // namespace

void smooth_dim_screen() { dim_ramp(std::nullopt); }

void smooth_undim_screen() {
    std::lock_guard ramp(ramp_mutex);
    undim_queued = false;
    PmState& st = state();
    if (ramps_stopped || !st.is_screen_dimmed || !st.original_brightness()) return;
    log_line("Smoothly restoring screen brightness");
    const std::optional<double> current = get_current_brightness();
    if (!current) return;
    const double original = *st.original_brightness();
    const double current_brightness = *current;
    const int steps = 10;
    const double brightness_step = (original - current_brightness) / steps;
    for (int i = 1; i <= steps; ++i) {
        if (ramps_stopped) return;
        set_brightness(current_brightness + brightness_step * i);
        pause_for(0.01);
    }
    if (ramps_stopped) return;
    set_brightness(original);
    st.set_original_brightness(std::nullopt);
    st.is_screen_dimmed = false;
    dim_begun = false;
}

void start_dim_ramp() {
    if (dim_in_flight.exchange(true)) return;
    run_worker("smooth_dim_screen", [asked_at = monotonic_seconds()] {
        struct Done {
            ~Done() { dim_in_flight = false; }
        } done;
        dim_ramp(asked_at);
    });
}

void start_undim_ramp() {
    if (undim_queued.exchange(true)) return;
    run_worker("smooth_undim_screen", [] { smooth_undim_screen(); });
}

bool dim_ramp_running() { return dim_in_flight; }

bool screen_may_be_dimmed() noexcept { return dim_begun.load(); }

void restore_before_exit() {
    ramps_stopped = true;
    // A ramp checks the flag before each step; one whose `light` hangs is not waited for.
    std::unique_lock ramp(ramp_mutex, std::defer_lock);
    (void)ramp.try_lock_for(ramp_step_wait);
    // Saved by a ramp that has begun dimming, forgotten by a restore that ended.
    const std::optional<double> level = state().original_brightness();
    if (level) set_brightness(*level, final_write_timeout);
    // The lock, when taken, stays held: the process ends and no ramp may start.
    ramp.release();
}

}  // namespace pellum::pm
