#include "backlight.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "end_signals.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "runtime_state.hpp"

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
// `light` answers in milliseconds; one that hangs ends the ramp's step.
constexpr std::chrono::milliseconds light_timeout{5000};

std::optional<double> left() { return state().left_brightness(); }
void set_left(std::optional<double> level) { state().set_left_brightness(level); }

// In the runtime folder while the screen is dimmed: the level to restore
// to, then (once a ramp has ended) where the daemon left the backlight.
constexpr const char* dimmed_file = "dimmed";

void keep_dimmed_levels(double restore_to, std::optional<double> left_at) {
    write_runtime_state(dimmed_file, format_level(restore_to) + "\n" + (left_at ? format_level(*left_at) + "\n" : ""));
}

// A level as a file of ours holds it; none for anything else.
std::optional<double> parse_level(std::string_view text) {
    text = trim(text);
    double level = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(level))
        return std::nullopt;
    return level;
}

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

std::optional<double> get_current_brightness(std::optional<std::chrono::milliseconds> timeout) {
    RunOptions opts;
    opts.timeout = timeout;
    opts.max_output = 4096;
    RunResult r = run({"light", "-G"}, opts);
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

// How a ramp's step went.
enum class Step {
    written,  // the level is written (`left` is where it landed, when readable)
    theirs,   // the backlight no longer reads where we left it: `now` is someone else's
    stopped,  // the process is ending
};

// One step: unless `checked`, first the backlight must still read `left`
// (an unreadable one, or an unknown `left`, cannot tell and lets the step
// go on); then `level` is written and read back into `left`.
Step step(double level, std::optional<double>& left_at, std::optional<double>& now, bool checked = false) {
    if (ramps_stopped) return Step::stopped;
    if (!checked && left_at) {
        now = get_current_brightness(light_timeout);
        if (now && *now != *left_at) return Step::theirs;
    }
    if (ramps_stopped) return Step::stopped;
    set_brightness(level, light_timeout);
    left_at = get_current_brightness(light_timeout);
    set_left(left_at);
    return Step::written;
}

void say_kept(double level) { log_line("Brightness set to " + format_level(level) + " meanwhile; keeping it"); }

// The screen is bright again (or at a level someone else chose): nothing to
// restore, here or after a restart.
void forget_dimming() {
    PmState& st = state();
    st.set_original_brightness(std::nullopt);
    set_left(std::nullopt);
    st.is_screen_dimmed = false;
    dim_begun = false;
    remove_runtime_state(dimmed_file);
}

// `asked_at`: when the idle check asked for the ramp; activity since then
// (its restore may have run before this ramp got its turn) calls it off.
void dim_ramp(std::optional<double> asked_at) {
    std::lock_guard ramp(ramp_mutex);
    PmState& st = state();
    if (st.is_screen_dimmed) return;
    if (asked_at && st.last_activity_time > *asked_at) return;
    if (ramps_stopped) return;
    // An end signal while dimmed must find the thread that restores.
    restore_on_end_ready();
    dim_begun = true;
    log_line("Smoothly dimming screen due to inactivity");
    const long long dim_percentage = config().get_int(power_section, "DimBrightnessPercentage", 30);
    const std::optional<double> current = get_current_brightness(light_timeout);
    if (!current) return;
    // A level already saved belongs to an earlier ramp that never finished
    // restoring: it is the one to come back to, while the backlight is
    // still where that ramp left it.
    const std::optional<double> saved = st.original_brightness();
    const std::optional<double> was_left = left();
    const double restore_to = saved && was_left && *was_left == *current ? *saved : *current;
    st.set_original_brightness(restore_to);
    keep_dimmed_levels(restore_to, std::nullopt);
    std::optional<double> left_at = *current;
    set_left(left_at);
    const double current_brightness = *current;
    const double target_brightness = std::max(1.0, current_brightness * static_cast<double>(dim_percentage) / 100);
    const int steps = 20;
    const double brightness_step = (current_brightness - target_brightness) / steps;
    std::optional<double> now;
    for (int i = 1; i <= steps + 1; ++i) {
        const double level = i <= steps ? current_brightness - brightness_step * i : target_brightness;
        const Step done = step(level, left_at, now, i == 1);
        if (done == Step::stopped) return;
        if (done == Step::theirs) {
            // Someone else's level while we dimmed: the ramp is over, and
            // that level is the one a restore comes back to.
            say_kept(*now);
            st.set_original_brightness(*now);
            set_left(*now);
            st.is_screen_dimmed = true;
            keep_dimmed_levels(*now, *now);
            return;
        }
        if (i <= steps) pause_for(0.02);
    }
    st.is_screen_dimmed = true;
    keep_dimmed_levels(restore_to, left_at);
}
}  // namespace

void smooth_dim_screen() { dim_ramp(std::nullopt); }

void smooth_undim_screen() {
    std::lock_guard ramp(ramp_mutex);
    undim_queued = false;
    PmState& st = state();
    if (ramps_stopped || !st.is_screen_dimmed || !st.original_brightness()) return;
    log_line("Smoothly restoring screen brightness");
    const std::optional<double> current = get_current_brightness(light_timeout);
    if (!current) return;
    std::optional<double> left_at = left();
    if (left_at && *current != *left_at) {
        // Set by someone else while the screen was dimmed: that level stays.
        say_kept(*current);
        forget_dimming();
        return;
    }
    const double original = *st.original_brightness();
    const double current_brightness = *current;
    if (current_brightness != original) {
        left_at = current_brightness;
        const int steps = 10;
        const double brightness_step = (original - current_brightness) / steps;
        std::optional<double> now;
        for (int i = 1; i <= steps + 1; ++i) {
            const Step done =
                step(i <= steps ? current_brightness + brightness_step * i : original, left_at, now, i == 1);
            if (done == Step::stopped) return;
            if (done == Step::theirs) {
                say_kept(*now);
                break;
            }
            if (i <= steps) pause_for(0.01);
        }
    }
    forget_dimming();
}

void start_dim_ramp() {
    if (dim_in_flight.exchange(true)) return;
    const bool started = run_worker("smooth_dim_screen", [asked_at = monotonic_seconds()] {
        struct Done {
            ~Done() { dim_in_flight = false; }
        } done;
        dim_ramp(asked_at);
    });
    // No thread: the next idle check asks again.
    if (!started) dim_in_flight = false;
}

void start_undim_ramp() {
    if (undim_queued.exchange(true)) return;
    // No thread: the next activity asks again.
    if (!run_worker("smooth_undim_screen", [] { smooth_undim_screen(); })) undim_queued = false;
}

bool dim_ramp_running() { return dim_in_flight; }

void take_up_dimmed_screen() {
    const std::optional<std::string> text = read_runtime_state(dimmed_file);
    if (!text) return;
    const std::vector<std::string> lines = split_lines(*text);
    std::optional<double> restore_to, left_at;
    if (!lines.empty()) restore_to = parse_level(lines[0]);
    if (lines.size() > 1) left_at = parse_level(lines[1]);
    if (!restore_to) {
        remove_runtime_state(dimmed_file);
        return;
    }
    {
        std::lock_guard ramp(ramp_mutex);
        PmState& st = state();
        st.set_original_brightness(restore_to);
        set_left(left_at);
        st.is_screen_dimmed = true;
        dim_begun = true;
    }
    log_line("The screen was left dimmed; restoring it to " + format_level(*restore_to));
    start_undim_ramp();
}

bool screen_may_be_dimmed() noexcept { return dim_begun.load(); }

void restore_before_exit() {
    ramps_stopped = true;
    // A ramp checks the flag before each step; one whose `light` hangs is not waited for.
    std::unique_lock ramp(ramp_mutex, std::defer_lock);
    (void)ramp.try_lock_for(ramp_step_wait);
    // Saved by a ramp that has begun dimming, forgotten by a restore that ended.
    const std::optional<double> level = state().original_brightness();
    const std::optional<double> left_at = left();
    if (level) {
        const std::optional<double> now = left_at ? get_current_brightness(final_write_timeout) : std::nullopt;
        if (now && *now != *left_at) {
            say_kept(*now);  // someone else's level: it stays, also after a restart
            remove_runtime_state(dimmed_file);
        } else if (set_brightness(*level, final_write_timeout)) {
            remove_runtime_state(dimmed_file);
        }
    }
    // The lock, when taken, stays held: the process ends and no ramp may start.
    ramp.release();
}

}  // namespace pellum::pm
