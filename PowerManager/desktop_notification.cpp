#include "desktop_notification.hpp"

#include <unistd.h>

#include <gio/gio.h>

#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";

// The shared session connection; on failure `error` holds the reason.
GDBusConnection* session(std::string& error) {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        error = err ? err->message : "no session bus";
        g_clear_error(&err);
    }
    return c;
}

// Runs `fn` inside the loop's error boundary from a GIO callback.
void call_guarded(const std::function<void()>& fn) { guarded("notification", fn); }

}  // namespace

void show_notification(const std::string& summary, const std::string& body, const std::string& icon,
                       std::optional<Urgency> urgency,
                       std::function<void(std::optional<std::uint32_t> id, const std::string& error)> done) {
    std::string error;
    GDBusConnection* bus = session(error);
    if (!bus) {
        if (done) done(std::nullopt, error);
        return;
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (urgency) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(*urgency)));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
    GVariant* args = g_variant_new("(susssasa{sv}i)", notification_app_name, 0u, icon.c_str(), summary.c_str(),
                                   body.c_str(), nullptr, &hints, -1);
    using Done = decltype(done);
    auto* pending = new Done(std::move(done));
    g_dbus_connection_call(
        bus, service, path, service, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        notification_timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Done*>(data);
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
            std::optional<std::uint32_t> id;
            std::string text;
            if (reply) {
                guint32 value = 0;
                g_variant_get(reply, "(u)", &value);
                id = value;
                g_variant_unref(reply);
            } else {
                text = err ? err->message : "unknown error";
                g_clear_error(&err);
            }
            if (*p) call_guarded([&] { (*p)(id, text); });
            delete p;
        },
        pending);
    g_object_unref(bus);
}

void close_notification(std::uint32_t id, std::function<void(bool closed)> done) {
    std::string error;
    GDBusConnection* bus = session(error);
    if (!bus) {
        if (done) done(false);
        return;
    }
    using Done = decltype(done);
    auto* pending = new Done(std::move(done));
    g_dbus_connection_call(
        bus, service, path, service, "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
        notification_timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Done*>(data);
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
            const bool closed = reply != nullptr;
            if (reply) g_variant_unref(reply);
            g_clear_error(&err);
            if (*p) call_guarded([&] { (*p)(closed); });
            delete p;
        },
        pending);
    g_object_unref(bus);
}

}  // namespace pellum::pm
