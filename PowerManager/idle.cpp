#include "idle.hpp"

#include <cmath>

#include <optional>

#include "background_query.hpp"
#include "backlight.hpp"
#include "core/log.hpp"
#include "inhibitions.hpp"
#include "media_probe.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "suspend.hpp"

namespace pellum::pm {

IdleLimits choose_idle_limits(const BatteryInfo& battery) {
    const bool on_battery = battery.percentage && battery.battery_present && !battery.is_charging;
    const PmConfig& c = config();
    IdleLimits l;
    l.dim_threshold = c.get_limit(power_section, on_battery ? "DimInBattery" : "DimInPlugged", on_battery ? 60 : 300);
    l.sleep_threshold =
        c.get_limit(power_section, on_battery ? "SleepInBattery" : "SleepInPlugged", on_battery ? 600 : 1800);
    return l;
}

std::string inactivity_line(double idle_time) {
    // nearbyint rounds half to even in the default rounding mode.
    const long long seconds = static_cast<long long>(std::nearbyint(idle_time));
    return "Sleep due to inactivity (" + std::to_string(seconds) + "s)";
}

namespace {

// What the idle check decides on, read off the main loop.
struct IdleReadings {
    bool media = false, fullscreen = false;
    BatteryInfo battery;
};

IdleReadings read_idle_readings() {
    IdleReadings r;
    r.media = is_media_playing();
    r.fullscreen = is_fullscreen_app_running();
    // Held back, the check decides nothing on the battery: `upower` is not run.
    if (!r.media && !r.fullscreen) r.battery = get_battery_info();
    return r;
}

// One worker asks the players, the compositor and `upower` in turn: a frozen
// player or a hanging command delays only the next answer, never the loop.
BackgroundQuery<IdleReadings>& idle_query() {
    static BackgroundQuery<IdleReadings> q("idle probes", read_idle_readings);
    return q;
}

}  // namespace

void ask_idle_readings() { idle_query().ask(); }

bool check_idle() {
    PmState& st = state();
    if (st.idle_paused) {
        idle_query().forget();  // what held before the hold does not decide after it
        return true;
    }
    const double idle_time = monotonic_seconds() - st.last_activity_time;
    st.idle_time = idle_time;
    // The last answer decides; a round still on its way is not asked again.
    // None since start-up or the hold: this check waits for it.
    const std::optional<IdleReadings> r = idle_query().latest();
    ask_idle_readings();
    if (!r) return true;
    if (check_inhibitions(r->media, r->fullscreen)) return true;
    const IdleLimits limits = choose_idle_limits(r->battery);
    if (limits.sleep_threshold != 0 && idle_time >= static_cast<double>(limits.sleep_threshold)) {
        log_line(inactivity_line(idle_time));
        reset_idle_timer();
        do_action("Sleep");
        return true;
    }
    if (limits.dim_threshold != 0 && idle_time >= static_cast<double>(limits.dim_threshold) && !st.is_screen_dimmed)
        start_dim_ramp();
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
    if (starting) return;
    reset_idle_timer();
    // Caffeine mode outlasts a suspend: while it is on, idle stays held back.
    set_idle_paused(state().caffeine_active);
    log_line("[INFO] PC/device wake up");
}

}  // namespace pellum::pm
