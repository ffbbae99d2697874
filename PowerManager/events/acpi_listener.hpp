#pragma once
// Power button, sleep button and lid, as `acpi_listen` prints them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "events_context.hpp"
#include "power_actions.hpp"

namespace pellum::pm {

// Event lines are short; a longer one is dropped unread, so a stream without
// line ends never grows without bound.
inline constexpr std::size_t max_acpi_line = 64 * 1024;

// The (event type, action type) that an event line stands for: ("Pbtn",
// "release"), ("Sbtn", "release") or ("Lid", "press"); nullopt for others.
std::optional<std::pair<std::string, std::string>> acpi_event_for_line(std::string_view line);

// Runs the action configured for a button or lid event.
void handle_power_event(EventsContext& ctx, PowerActions& actions, const std::string& event_type,
                        const std::string& action_type);

// The listener thread's body: reads `acpi_listen` until its output ends.
// A line whose handling fails is reported and the next line is read; a line
// longer than max_acpi_line is dropped with one log line.
void listen_acpi(EventsContext& ctx, PowerActions& actions);

}  // namespace pellum::pm
