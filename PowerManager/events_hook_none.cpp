// The events half's functions for a daemon built without it.
#include "core/log.hpp"
#include "events_hook.hpp"
#include "pm_state.hpp"
#include "suspend.hpp"

namespace pellum::pm {

void prepare_event_sources() {}
void start_acpi_listener() {}
void start_battery_checks() {}

BatteryInfo get_battery_info() { return {}; }

void do_action(const std::string& action) {
    if (state().sleeping) {
        log_line("Sleep already triggered, skipping duplicate call.");
        return;
    }
    if (action == "Sleep") suspend_system();
    else if (action != "Notify")
        log_line("Unknown action: " + action);
}

}  // namespace pellum::pm
