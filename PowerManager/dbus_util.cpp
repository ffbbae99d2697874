/*
 * Answers which players and compositor-like names are on the session bus from a cached list. One
 * NameWatch holds the connection, its signal subscriptions and the names; both entry points
 * subscribe to owner changes, then replace the list with a ListNames reply, and
 * on_name_owner_changed keeps it current from there. session_names does this by blocking,
 * session_names_async through on_bus and on_listed, with callers queued in the watch until
 * answer_waiting serves them. A failed first listing drops the watch, so the next request starts
 * afresh.
 */
#include "dbus_util.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <glibmm/variant.h>

#include "core/main_loop.hpp"
#include "core/text.hpp"

namespace pellum::pm {

// GIO hands out the same shared connection while it stays open, which is why a differing pointer
// in the watch code means a new connection.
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

// The bus daemon answers GetNameOwner for an unowned name with an error, so the catch is the
// ordinary way to "". A timeout or a lost bus ends there too and looks the same to the caller.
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

bool player_name(const std::string& name) { return starts_with(name, "org.mpris.MediaPlayer2."); }

// A substring test: "org.Wayfire.shell" and "org.example.wfpanel" both match, and so does any
// other name with "wf" somewhere in it.
bool compositor_name(const std::string& name) {
    const std::string lower = ascii_lower(name);
    return lower.find("wayfire") != std::string::npos || lower.find("wf") != std::string::npos;
}

namespace {

// The namespaces whose owners change the answers. Any other client's
// coming and going (a notification sender, a short-lived gdbus) is no
// business of the daemon's and must not wake it.
constexpr std::array<const char*, 2> followed_namespaces{"org.mpris.MediaPlayer2", "org.wayfire"};

bool followed(const std::string& name) { return player_name(name) || compositor_name(name); }

// One watch per connection; a new session connection (the bus came back)
// gets a new watch and a fresh list.
struct NameWatch {
    Glib::RefPtr<Gio::DBus::Connection> bus;
    std::array<guint, followed_namespaces.size()> subscriptions{};
    std::mutex mutex;
    std::vector<std::string> names;
    // Main loop only (the asynchronous side).
    bool listed = false, listing = false;
    std::vector<NamesAnswer> waiting;

    // The caller holds `mutex`; locking it here as well would deadlock. A name already present
    // keeps its place, so a listing and a signal that report the same player give one entry.
    void add(const std::string& name) {
        if (!followed(name)) return;  // unique names and everyone else's
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    void set(const std::vector<std::string>& listed_names) {
        std::lock_guard lock(mutex);
        names.clear();
        for (const auto& n : listed_names) add(n);
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return names;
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
    // An empty new owner means the name was given up. A handover from one client to another has
    // both owners filled in and goes through add, which leaves a name already listed where it is.
    if (*new_owner) w->add(name);
    else std::erase(w->names, std::string(name));
}

void unsubscribe(NameWatch& w) {
    // Each id is zeroed as it is dropped, so a repeated call does nothing.
    if (w.bus)
        for (guint& id : w.subscriptions)
            if (id) g_dbus_connection_signal_unsubscribe(w.bus->gobj(), std::exchange(id, 0));
}

// Watched before listed, so nothing that changes in between is missed. The
// match rules carry the namespace, so the bus daemon sends nothing else.
void subscribe(NameWatch& w, const Glib::RefPtr<Gio::DBus::Connection>& bus) {
    // The old ids belong to the old connection, so they have to go before w.bus is replaced.
    unsubscribe(w);
    w.bus = bus;
    w.listed = false;
    for (size_t i = 0; i < followed_namespaces.size(); ++i)
        w.subscriptions[i] = g_dbus_connection_signal_subscribe(
            bus->gobj(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            followed_namespaces[i], G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_name_owner_changed, &w, nullptr);
}

void answer_waiting(NameWatch& w, const std::vector<std::string>* names, const std::string& error) {
    // The flag is cleared and the queue moved out before a callback runs, so a callback may call
    // session_names_async again: its request lands in a fresh queue and can start a new listing
    // without disturbing this loop.
    w.listing = false;
    for (auto& then : std::exchange(w.waiting, {})) guarded("session names", [&] { then(names ? w.bus->gobj() : nullptr, names, error); });
}

void on_listed(GObject* source, GAsyncResult* result, gpointer) {
    NameWatch& w = name_watch();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        const std::string why = error->message;
        g_error_free(error);
        // Only a watch that has never been listed is dropped. When a relist fails, the earlier
        // names and subscriptions stay in use, though the waiting callers get the error.
        if (!w.listed) {
            unsubscribe(w);
            w.bus.reset();
        }
        answer_waiting(w, nullptr, why);
        return;
    }
    std::vector<std::string> listed;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) listed.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    w.set(listed);
    w.listed = true;
    const std::vector<std::string> names = w.copy();
    answer_waiting(w, &names, "");
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    NameWatch& w = name_watch();
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (!connection) {
        const std::string why = error->message;
        g_error_free(error);
        answer_waiting(w, nullptr, why);
        return;
    }
    // wrap takes over the reference that g_bus_get_finish returned, so there is no unref here.
    auto bus = Glib::wrap(connection);
    // On a relist over the same connection the subscriptions stay and only the names are fetched
    // again.
    if (w.bus != bus) subscribe(w, bus);
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms,
                           nullptr, on_listed, nullptr);
}

}  // namespace

std::vector<std::string> session_names() {
    auto bus = session_bus();
    NameWatch& w = name_watch();
    static std::mutex setting_up;
    // One thread at a time sets up the watch; those that waited here then find the list ready and
    // go straight to the copy.
    std::lock_guard set_up(setting_up);
    if (w.bus != bus || !w.listed) {
        subscribe(w, bus);
        std::vector<std::string> listed;
        try {
            listed = list_names(bus);
        } catch (...) {
            unsubscribe(w);
            w.bus.reset();
            throw;
        }
        w.set(listed);
        w.listed = true;
    }
    return w.copy();
}

void session_names_async(NamesAnswer then, bool relist) {
    NameWatch& w = name_watch();
    // With a known list and an open connection, `then` runs before this function returns and
    // outside guarded, so what it throws reaches the caller.
    if (!relist && w.listed && w.bus && !g_dbus_connection_is_closed(w.bus->gobj())) {
        const std::vector<std::string> names = w.copy();
        then(w.bus->gobj(), &names, "");
        return;
    }
    w.waiting.push_back(std::move(then));
    // A listing under way serves the whole queue: three requests in a row cost one ListNames.
    if (w.listing) return;
    w.listing = true;
    // Asked for each time: the shared connection once made, a new one when
    // the bus has gone and come back.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

std::string error_text(const Glib::Error& e) { return e.what().raw(); }

}  // namespace pellum::pm
