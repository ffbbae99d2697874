/*
 * Talks to the notification service through asynchronous calls on the session bus.
 * show_notification and close_notification build the arguments and translate the reply;
 * call_service sends them and keeps the callback on the heap until GIO delivers the result. With
 * no session bus the callback runs before the call returns, with the error's text.
 */
#include "desktop_notification.hpp"

#include <unistd.h>

#include <memory>

#include <gio/gio.h>

#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";

// The reply (nullptr on failure) and the error's text.
using Answer = std::function<void(GVariant* reply, const std::string& error)>;

// Calls `method` of the notification service without waiting; `answer` runs
// from the main loop, inside its error boundary, once the service answers
// or the call fails (at once when there is no session bus).
void call_service(const char* method, GVariant* args, const GVariantType* reply_type, Answer answer) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        const std::string error = err ? err->message : "no session bus";
        g_clear_error(&err);
        // The arguments arrive as a floating reference that no call takes over on this path, so
        // sinking and dropping it frees them.
        g_variant_unref(g_variant_ref_sink(args));
        guarded("notification", [&] { answer(nullptr, error); });
        return;
    }
    g_dbus_connection_call(
        bus, service, path, service, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, notification_timeout_ms,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // GIO calls back once, whether with a reply, an error or a timeout, so this owner
            // frees what `new Answer` made below.
            std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
            const std::string error = reply ? "" : err ? err->message : "unknown error";
            g_clear_error(&err);
            guarded("notification", [&] { (*answer)(reply, error); });
            // `answer` only borrows the reply and must copy out whatever it wants to keep.
            if (reply) g_variant_unref(reply);
        },
        new Answer(std::move(answer)));
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

}  // namespace

void show_notification(const std::string& summary, const std::string& body, const std::string& icon,
                       std::optional<Urgency> urgency,
                       std::function<void(std::optional<std::uint32_t> id, const std::string& error)> done) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Sent as a byte, the type this hint calls for: critical becomes 2. Without an urgency the
    // hint is left out and the service decides.
    if (urgency) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(*urgency)));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
    // 0 replaces no earlier notification, the null stands for an empty action list, and -1 leaves
    // the expiry time to the service. Building the tuple also uses up `hints`, so the builder
    // needs no clearing.
    GVariant* args = g_variant_new("(susssasa{sv}i)", notification_app_name, 0u, icon.c_str(), summary.c_str(),
                                   body.c_str(), nullptr, &hints, -1);
    call_service("Notify", args, G_VARIANT_TYPE("(u)"), [done = std::move(done)](GVariant* reply, const std::string& error) {
        if (!done) return;
        std::optional<std::uint32_t> id;
        if (reply) {
            guint32 value = 0;
            g_variant_get(reply, "(u)", &value);
            id = value;
        }
        done(id, error);
    });
}

void close_notification(std::uint32_t id, std::function<void(bool closed)> done) {
    // The null reply type leaves the answer's type unchecked, since only its arrival counts.
    call_service("CloseNotification", g_variant_new("(u)", id), nullptr,
                 [done = std::move(done)](GVariant* reply, const std::string&) {
                     if (done) done(reply != nullptr);
                 });
}

}  // namespace pellum::pm
