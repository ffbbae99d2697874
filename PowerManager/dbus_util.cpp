#include "dbus_util.hpp"

#include <glibmm/variant.h>

namespace pellum::pm {

Glib::RefPtr<Gio::DBus::Connection> session_bus() { return Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION); }
Glib::RefPtr<Gio::DBus::Connection> system_bus() { return Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SYSTEM); }

std::vector<std::string> list_names(const Glib::RefPtr<Gio::DBus::Connection>& bus) {
    auto reply = bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                                Glib::VariantContainerBase(), "org.freedesktop.DBus", -1, Gio::DBus::CALL_FLAGS_NONE,
                                Glib::VariantType("(as)"));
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
                                    "org.freedesktop.DBus", -1, Gio::DBus::CALL_FLAGS_NONE, Glib::VariantType("(s)"));
        Glib::Variant<Glib::ustring> owner;
        reply.get_child(owner, 0);
        return owner.get().raw();
    } catch (const Glib::Error&) {
        return {};
    }
}

std::string error_text(const Glib::Error& e) { return e.what().raw(); }

}  // namespace pellum::pm
