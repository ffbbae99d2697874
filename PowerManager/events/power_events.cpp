/*
 * Wires the event parts together and starts their sources: a worker for ACPI, a main-loop timer
 * for the battery.
 */
#include "power_events.hpp"

#include <gst/gst.h>

#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {
// Runs before the members that need the libraries.
std::string with_libraries(std::string sound_path) {
    gst_init(nullptr, nullptr);
    return sound_path;
}
}  // namespace

// dialog_ and actions_ call each other, through lambdas that look the member up only when run, so
// neither needs the other during construction. battery_ takes clock_, as the parameter `clock` is
// moved from by then.
PowerEvents::PowerEvents(EventsContext& ctx, std::string sound_path, LoopClock clock,
                         std::vector<std::string> dialog_program)
    : ctx_(ctx),
      clock_(std::move(clock)),
      player_(with_libraries(std::move(sound_path))),
      dialog_(ctx, [this](const std::string& action) { actions_.execute_action(action); }, std::move(dialog_program)),
      actions_(ctx, [this] { dialog_.show_action_selection_dialog(); }),
      battery_(ctx, player_, [this](const std::string& action) { actions_.do_action(action); },
               clock_) {}

void PowerEvents::start_acpi_listener() {
    auto start = [this] { return run_worker("ACPI listener", [this] { listen_acpi(ctx_, actions_); }); };
    // Without it the buttons and the lid do nothing: try again each second.
    if (!start()) clock_.add_seconds(1, [start] { return !start(); });
}

void PowerEvents::add_battery_timer() {
    // The check's own result decides whether the timer goes on: false would end it.
    clock_.add_seconds(60, [this] { return check_battery_status(); });
}

void start_event_sources(PowerEvents& events) {
    events.start_acpi_listener();
    events.add_battery_timer();
    events.check_battery_status();
}

}  // namespace pellum::pm
