#pragma once
// Desktop notifications sent without waiting for the notification service:
// a service that is stopped or slow never holds the caller (a main loop),
// and what follows a notification (a countdown, a reply) runs on its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pellum::pm {

inline constexpr const char* notification_app_name = "Corvane System - Pellum Power Manager";

// The urgency levels that notification services take (hint "urgency").
enum class Urgency : unsigned char { low = 0, normal = 1, critical = 2 };

// How long an answer of the service is waited for (off the caller's path).
inline constexpr int notification_timeout_ms = 10000;

// Sends Notify; `done` runs later on the main loop with the service's id
// for it, or with no id and the error's text. Main loop only.
void show_notification(const std::string& summary, const std::string& body, const std::string& icon,
                       std::optional<Urgency> urgency,
                       std::function<void(std::optional<std::uint32_t> id, const std::string& error)> done = {});

// Sends CloseNotification for `id`; `done` runs later on the main loop with
// whether the service answered without an error. Main loop only.
void close_notification(std::uint32_t id, std::function<void(bool closed)> done = {});

}  // namespace pellum::pm
