#include "dbus_util.hpp"

#include <algorithm>

#include <glibmm/variant.h>

namespace pellum::pm {

Glib::RefPtr<Gio::DBus::Connection> session_bus() { return Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION); }
Glib::RefPtr<Gio::DBus::Connection> system_bus() { return Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SYSTEM); }

std::vector<std::string> list_names(const Glib::RefPtr<Gio::DBus::Connection>& bus) {
    auto reply = bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                                Glib::VariantContainerBase(), "org.freedesktop.DBus", bus_call_timeout_ms,
                                Gio::DBus::CALL_FLAGS_NONE, Glib::VariantType("(as)"));
    Glib::Variant<std::vector<Glib::ustring>> names;
    reply.get_child(names, 0);
    std::vector<std::string> out;
    for (const auto& n : names.get()) out.push_back(n.raw());
    return out;
}

std::string name_owner(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name) {
    try {
        auto args = Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(name));
        auto reply = bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", args,
                                    "org.freedesktop.DBus", bus_call_timeout_ms, Gio::DBus::CALL_FLAGS_NONE,
                                    Glib::VariantType("(s)"));
        Glib::Variant<Glib::ustring> owner;
        reply.get_child(owner, 0);
        return owner.get().raw();
    } catch (const Glib::Error&) {
        return {};
    }
}

namespace {

// One watch per connection; a new session connection (the bus came back)
// gets a new watch and a fresh list.
struct NameWatch {
    Glib::RefPtr<Gio::DBus::Connection> bus;
    guint subscription = 0;
    std::mutex mutex;
    std::vector<std::string> names;

    void add(const std::string& name) {
        if (name.empty() || name[0] == ':') return;  // unique names are nobody's player or compositor
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
};

NameWatch& name_watch() {
    static NameWatch w;
    return w;
}

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* w = static_cast<NameWatch*>(data);
    std::lock_guard lock(w->mutex);
    if (*new_owner) w->add(name);
    else std::erase(w->names, std::string(name));
}

}  // namespace

std::vector<std::string> session_names() {
    auto bus = session_bus();
    NameWatch& w = name_watch();
    // The media and the full-screen probes ask from workers of their own.
    static std::mutex setting_up;
    std::lock_guard set_up(setting_up);
    if (w.bus != bus) {
        if (w.bus && w.subscription) g_dbus_connection_signal_unsubscribe(w.bus->gobj(), w.subscription);
        w.bus.reset();
        // Subscribed before listing, so nothing that changes in between is missed.
        w.subscription = g_dbus_connection_signal_subscribe(
            bus->gobj(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, &w, nullptr);
        std::vector<std::string> listed;
        try {
            listed = list_names(bus);
        } catch (...) {
            g_dbus_connection_signal_unsubscribe(bus->gobj(), w.subscription);
            w.subscription = 0;
            throw;
        }
        std::lock_guard lock(w.mutex);
        w.names.clear();
        for (const auto& n : listed) w.add(n);
        w.bus = bus;
    }
    std::lock_guard lock(w.mutex);
    return w.names;
}

std::string error_text(const Glib::Error& e) { return e.what().raw(); }

}  // namespace pellum::pm
