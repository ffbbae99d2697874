#pragma once
// Small helpers over giomm for the daemon's synchronous bus queries.
#include <mutex>
#include <string>
#include <vector>

#include <giomm/dbusconnection.h>

namespace pellum::pm {

// The process's shared bus connections (made once, never closed).
Glib::RefPtr<Gio::DBus::Connection> session_bus();
Glib::RefPtr<Gio::DBus::Connection> system_bus();

// Every call the daemon makes waits at most this long: a peer that never
// answers (a stopped media player) is a failed query, not a frozen loop.
inline constexpr int bus_call_timeout_ms = 500;

// The names on the bus, in the bus daemon's order. Throws Glib::Error.
std::vector<std::string> list_names(const Glib::RefPtr<Gio::DBus::Connection>& bus);

// The well-known names on the session bus, learned once with ListNames and
// kept up to date from the bus daemon's NameOwnerChanged, so the once-a-second
// probes ask the players and the compositor without listing the bus again.
// The signal is delivered by the main loop of the thread that first asked
// (the default one for a worker thread). Safe from any thread.
// In first-seen order (ListNames' order, then names as they appear).
// Throws Glib::Error when the bus cannot be used.
std::vector<std::string> session_names();
// The unique name owning `name`, or "" when nobody owns it.
std::string name_owner(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name);

// An error's text as a log line carries it.
std::string error_text(const Glib::Error& e);

}  // namespace pellum::pm
