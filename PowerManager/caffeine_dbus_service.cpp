/*
 * Exports caffeine mode as a D-Bus object and forwards its methods to the caffeine functions,
 * keeping no mode state of its own. GDBus hands a call to on_method_call with the service object
 * as user data; the method's bool travels back in the reply, and an exception becomes a D-Bus
 * error. request_bus_name works apart from the object and settles only who owns the name.
 */
#include "caffeine_dbus_service.hpp"

#include <exception>
#include <stdexcept>

#include <glibmm/variant.h>

#include "caffeine.hpp"
#include "core/log.hpp"
#include "dbus_util.hpp"

namespace pellum::pm {
namespace {

// SetStatus declares no result, yet its reply carries one boolean: the
// clients of this service read it.
constexpr const char* introspection_xml = R"(<node>
  <interface name="com.talvex.Pellum.Caffeine">
    <method name="Toggle"><arg type="b" direction="out"/></method>
    <method name="GetStatus"><arg type="b" direction="out"/></method>
    <method name="SetStatus"><arg type="b" name="enable" direction="in"/></method>
  </interface>
</node>)";

// Parsed on first use and kept for the life of the process, since a registered object goes on
// using the info. The XML holds a single interface, hence index 0.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return node->interfaces[0];
}

// Builds the reply by hand because g_dbus_method_invocation_return_value checks the value against
// the introspection data, where SetStatus has no out argument, and would refuse a "(b)". Like that
// function, it sends nothing when the caller expects no reply, and it uses up the invocation's
// reference either way.
void reply_bool(GDBusMethodInvocation* invocation, bool value) {
    GDBusMessage* call = g_dbus_method_invocation_get_message(invocation);
    if (!(g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("(b)", value));
        g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation), reply,
                                       G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
    }
    g_object_unref(invocation);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<CaffeineDBusService*>(data);
    try {
        const std::string m = method;
        if (m == "Toggle") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->Toggle()));
        } else if (m == "GetStatus") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->GetStatus()));
        } else if (m == "SetStatus") {
            // "(b)" writes a gboolean, which is an int; a one-byte bool here would be overrun.
            gboolean enable = FALSE;
            g_variant_get(parameters, "(b)", &enable);
            reply_bool(invocation, self->SetStatus(enable));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "No such method %s", method);
        }
    } catch (const std::exception& e) {
        // Exceptions end here because they must not pass through GLib's C frames; the caller gets
        // the text as a D-Bus error instead of waiting for its timeout.
        log_error_line(std::string("Caffeine service: ") + e.what());
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, e.what());
    } catch (const Glib::Error& e) {
        log_error_line("Caffeine service: " + e.what().raw());
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, e.what().c_str());
    }
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};

}  // namespace

CaffeineDBusService::CaffeineDBusService(Glib::RefPtr<Gio::DBus::Connection> connection, std::string bus_name)
    : connection_(std::move(connection)), bus_name_(std::move(bus_name)) {
    GError* err = nullptr;
    // GDBus keeps `this` as a bare pointer, so the object must stay in place until the destructor
    // unregisters it.
    registration_ = g_dbus_connection_register_object(connection_->gobj(), caffeine_object_path, interface_info(),
                                                      &vtable, this, nullptr, &err);
    // 0 means the export failed. The destructor does not run after a throwing constructor, and
    // there is nothing to unregister.
    if (!registration_) {
        Glib::Error e(err);  // takes the error
        throw e;
    }
}

CaffeineDBusService::~CaffeineDBusService() {
    if (registration_) g_dbus_connection_unregister_object(connection_->gobj(), registration_);
}

bool CaffeineDBusService::Toggle() { return caffeine_toggle(); }
bool CaffeineDBusService::GetStatus() { return caffeine_get_status(); }

bool CaffeineDBusService::SetStatus(bool enable) {
    // Asking for on while off gives true if the toggle ends on and false if the lock was refused;
    // asking for off while on compares false == false and gives true. Without the first
    // comparison, a repeated request for on would switch the mode off.
    if (enable != caffeine_get_status()) return caffeine_toggle() == enable;
    return true;
}

void request_bus_name(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name) {
    auto args = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<Glib::ustring>::create(name), Glib::Variant<guint32>::create(0)});
    auto reply = bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName", args,
                                "org.freedesktop.DBus", bus_call_timeout_ms, Gio::DBus::CALL_FLAGS_NONE,
                                Glib::VariantType("(u)"));
    Glib::Variant<guint32> code;
    reply.get_child(code, 0);
    if (code.get() == 1 || code.get() == 4) return;  // primary owner, or already
    // Queued behind another owner: leave the queue, the service is not ours.
    try {
        // A failed release is swallowed so that the caller still gets the error below, which names
        // the real cause.
        bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                       Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(name)),
                       "org.freedesktop.DBus", bus_call_timeout_ms);
    } catch (const Glib::Error&) {
    }
    throw std::runtime_error("the name " + name + " is owned by another connection");
}

}  // namespace pellum::pm
