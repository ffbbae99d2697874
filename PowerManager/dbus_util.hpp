#pragma once
// Small helpers over giomm for the daemon's synchronous bus queries.
#include <string>
#include <vector>

#include <giomm/dbusconnection.h>

namespace pellum::pm {

// The process's shared bus connections (made once, never closed).
Glib::RefPtr<Gio::DBus::Connection> session_bus();
Glib::RefPtr<Gio::DBus::Connection> system_bus();

// The names on the bus, in the bus daemon's order. Throws Glib::Error.
std::vector<std::string> list_names(const Glib::RefPtr<Gio::DBus::Connection>& bus);
// The unique name owning `name`, or "" when nobody owns it.
std::string name_owner(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name);

// An error's text as a log line carries it.
std::string error_text(const Glib::Error& e);

}  // namespace pellum::pm
