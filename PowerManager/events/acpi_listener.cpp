/*
 * Turns the text lines of acpi_listen into configured power actions. Each line is trimmed, matched
 * by substring to an event and action pair, and the setting for that pair names the action to run.
 * The listener blocks its thread until the command's output ends.
 */
#include "acpi_listener.hpp"

#include <exception>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {
bool has(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }
}  // namespace

std::optional<std::pair<std::string, std::string>> acpi_event_for_line(std::string_view line) {
    if (has(line, "button/power") || has(line, "PBTN")) return std::pair<std::string, std::string>{"Pbtn", "release"};
    if (has(line, "button/sleep") || has(line, "SBTN")) return std::pair<std::string, std::string>{"Sbtn", "release"};
    // A lid line without "close", such as one for opening, gives nullopt and runs nothing.
    if (has(line, "button/lid") && has(line, "close")) return std::pair<std::string, std::string>{"Lid", "press"};
    return std::nullopt;
}

void handle_power_event(EventsContext& ctx, PowerActions& actions, const std::string& event_type,
                        const std::string& action_type) {
    std::string action;
    if (action_type == "press") {
        log_line("Button pressed: " + event_type);
        // A pressed button is only logged; its action waits for the release, so one push acts
        // once. The lid acts on "press": a closing line becomes ("Lid", "press") and runs the
        // LidClosed setting, "Sleep" by default.
        if (event_type != "Lid") return;
        action = ctx.get_text("LidClosed", "Sleep");
    } else if (action_type == "release") {
        log_line("Button released: " + event_type);
        if (event_type == "Pbtn") action = ctx.get_text("PowerButtonRelease", "Ask");
        else if (event_type == "Sbtn") action = ctx.get_text("SleepButtonRelease", "Sleep");
        else return;
    } else {
        return;
    }
    log_line("Action is: " + action);
    actions.do_action(action);
}

void listen_acpi(EventsContext& ctx, PowerActions& actions) {
    RunResult r = run_lines(
        {"acpi_listen"},
        [&](std::string_view raw) {
            std::string event(trim(raw));
            // Caught for each line, so one failing action does not end the listening.
            try {
                log_line("ACPI event: " + event);
                if (auto e = acpi_event_for_line(event)) handle_power_event(ctx, actions, e->first, e->second);
            } catch (const std::exception& e) {
                log_line("Error handling ACPI event: " + std::string(e.what()));
            }
        },
        max_acpi_line, [] {
            log_line("ACPI event dropped: a line longer than " + std::to_string(max_acpi_line) + " bytes");
        });
    // Only a failed start is logged here; a command that ran and ended returns silently.
    if (r.not_found || r.spawn_failed) log_error_line("Error starting acpi_listen: " + r.failure_text("acpi_listen"));
}

}  // namespace pellum::pm
