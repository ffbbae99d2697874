// The events half bound to the daemon: its configuration store and its
// process-wide state, made once at start-up.
#include "PowerManager/events/display_watch.hpp"
#include "PowerManager/events/power_events.hpp"
#include "PowerManager/events_hook.hpp"
#include "PowerManager/pm_config.hpp"
#include "PowerManager/pm_state.hpp"
#include "PowerManager/suspend.hpp"
#include "core/log.hpp"

namespace pellum::pm {
namespace {

EventsContext& daemon_context() {
    static EventsContext ctx{
        [](const std::string& key, const std::string& fallback) {
            return config().get_text(power_section, key, fallback);
        },
        [](const std::string& key, long long fallback) { return config().get_int(power_section, key, fallback); },
        [](const std::string& key, bool fallback) { return config().get_bool(power_section, key, fallback); },
        state().sleeping,
        state().idle_paused,
        state().dialog_open,
        // After a failed suspend no wake-up comes: idle is held only by caffeine mode.
        [] { release_idle_pause(); },
        // Off the main loop: a hanging `upower` never holds it.
        read_battery,
    };
    return ctx;
}

PowerEvents& events() {
    static PowerEvents ev(daemon_context());
    return ev;
}

}  // namespace

void prepare_event_sources() {
    // Watched before anything else could touch it. The dialog, in a program
    // of its own, ends with its display and runs no action.
    watch_display([] { log_line("The display was lost; going on without one"); });
    events();
}

void start_acpi_listener() { events().start_acpi_listener(); }

void add_battery_timer() { events().add_battery_timer(); }

void first_battery_check() { events().check_battery_status(); }

void do_action(const std::string& action) { events().do_action(action); }

}  // namespace pellum::pm
