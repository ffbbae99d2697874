#include "idle.hpp"

#include <cmath>

#include <optional>

#include "idle_round.hpp"
#include "backlight.hpp"
#include "core/log.hpp"
#include "inhibitions.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "sleep_stamp.hpp"
#include "suspend.hpp"

namespace pellum::pm {

namespace {

bool on_battery(const BatteryInfo& battery) {
    return battery.percentage && battery.battery_present && !battery.is_charging;
}

// The pair of limits for battery or mains, dim first, through `limit`.
template <class Read>
IdleLimits limits_for(bool battery, Read limit) {
    IdleLimits l;
    l.dim_threshold = limit(battery ? "DimInBattery" : "DimInPlugged", battery ? 60 : 300);
    l.sleep_threshold = limit(battery ? "SleepInBattery" : "SleepInPlugged", battery ? 600 : 1800);
    return l;
}

}  // namespace

IdleLimits choose_idle_limits(const BatteryInfo& battery) {
    return limits_for(on_battery(battery),
                      [](const char* key, long long fallback) { return config().get_limit(power_section, key, fallback); });
}

std::string inactivity_line(double idle_time) {
    // nearbyint rounds half to even in the default rounding mode.
    const long long seconds = static_cast<long long>(std::nearbyint(idle_time));
    return "Sleep due to inactivity (" + std::to_string(seconds) + "s)";
}

namespace {

// At most one round on its way. A hold (caffeine, a suspend) starts a new
// generation: a round asked before it decides nothing after it.
struct Rounds {
    bool running = false;
    unsigned generation = 0;
};

Rounds& rounds() {
    static Rounds r;
    return r;
}

// The idle time at which some stage may be due, whatever the battery says:
// the smallest limit of both pairs that is on; none when all are off.
std::optional<double> nearest_limit() {
    // Only a look: a bad value is said when its pair is in use.
    auto peek = [](const char* key, long long fallback) { return config().peek_limit(power_section, key, fallback); };
    std::optional<double> nearest;
    for (const IdleLimits& l : {limits_for(true, peek), limits_for(false, peek)})
        for (long long limit : {l.dim_threshold, l.sleep_threshold})
            if (limit != 0 && (!nearest || static_cast<double>(limit) < *nearest)) nearest = static_cast<double>(limit);
    return nearest;
}

void decide(const IdleReadings& r);

void ask_round() {
    Rounds& rs = rounds();
    if (rs.running) return;
    rs.running = true;
    const unsigned generation = rs.generation;
    start_idle_round([generation](const IdleReadings& r) {
        Rounds& rs = rounds();
        rs.running = false;
        if (generation != rs.generation || state().idle_paused) return;
        decide(r);
    });
}

// An action is decided on what held when its limit was reached: a round
// begun before that moment (a player may have started since) asks a new one.
bool fresh_for(const IdleReadings& r, long long limit) {
    return r.started >= state().last_activity_time + static_cast<double>(limit);
}

void decide(const IdleReadings& r) {
    PmState& st = state();
    if (check_inhibitions(r.media, r.fullscreen)) return;
    const IdleLimits limits = choose_idle_limits(r.battery);
    const double idle_time = monotonic_seconds() - st.last_activity_time;
    st.idle_time = idle_time;
    if (limits.sleep_threshold != 0 && idle_time >= static_cast<double>(limits.sleep_threshold)) {
        if (!fresh_for(r, limits.sleep_threshold)) {
            ask_round();
            return;
        }
        log_line(inactivity_line(idle_time));
        reset_idle_timer();
        do_action("Sleep");
        return;
    }
    if (limits.dim_threshold != 0 && idle_time >= static_cast<double>(limits.dim_threshold) && !st.is_screen_dimmed) {
        if (!fresh_for(r, limits.dim_threshold)) {
            ask_round();
            return;
        }
        start_dim_ramp();
    }
}

}  // namespace

bool check_idle() {
    PmState& st = state();
    if (st.idle_paused) {
        ++rounds().generation;  // what held before the hold does not decide after it
        return true;
    }
    const double idle_time = monotonic_seconds() - st.last_activity_time;
    st.idle_time = idle_time;
    // Below every limit nothing can be decided, so nobody is asked. A dimmed
    // screen is asked for, as a hold restores it.
    const std::optional<double> nearest = nearest_limit();
    if (!st.is_screen_dimmed && !(nearest && idle_time >= *nearest)) return true;
    // Every second from then on a round begins (unless one is on its way) and
    // the check decides on its answer when it comes.
    ask_round();
    return true;
}

void reset_idle_timer() {
    PmState& st = state();
    st.last_activity_time = monotonic_seconds();
    // A ramp still dimming is restored as soon as it ends.
    if (st.is_screen_dimmed || dim_ramp_running()) start_undim_ramp();
}

void set_idle_paused(bool val) { state().idle_paused = val; }

void on_prepare_for_sleep(bool starting) {
    // Readings taken before this moment decide nothing after it.
    note_sleep_boundary();
    if (starting) return;
    reset_idle_timer();
    // Caffeine mode outlasts a suspend: while it is on, idle stays held back.
    set_idle_paused(state().caffeine_active);
    log_line("[INFO] PC/device wake up");
}

}  // namespace pellum::pm
