#pragma once
// Small helpers over giomm for the daemon's synchronous bus queries.
#include <functional>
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

// The names the probes follow: the players, and every name that may be the
// compositor (its lower-case form holds "wayfire" or "wf").
bool player_name(const std::string& name);
bool compositor_name(const std::string& name);

// The followed names on the session bus, learned once with ListNames and
// kept up to date from the bus daemon's NameOwnerChanged for the players'
// namespace and the compositor's (org.wayfire), so the probes ask without
// listing the bus again and other clients' comings and goings never reach
// the daemon. A compositor-like name outside that namespace is known from
// the last listing (`relist`). In first-seen order (ListNames' order, then
// names as they appear).
//
// session_names(): waits for the first listing; the signal is then
// delivered by the main loop of the thread that first asked. Safe from any
// thread. Throws Glib::Error when the bus cannot be used.
std::vector<std::string> session_names();
// Main loop only, never waiting: `then` gets the connection and the names (at
// once when they are known) or, when the bus cannot be used, the error's text. `relist` lists
// the bus again first (a compositor-like name may have come or gone).
using NamesAnswer =
    std::function<void(GDBusConnection* bus, const std::vector<std::string>* names, const std::string& error)>;
void session_names_async(NamesAnswer then, bool relist = false);
// The unique name owning `name`, or "" when nobody owns it.
std::string name_owner(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name);

// An error's text as a log line carries it.
std::string error_text(const Glib::Error& e);

}  // namespace pellum::pm
