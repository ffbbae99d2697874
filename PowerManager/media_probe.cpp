/*
 * Asks the media players on the session bus in turn for their PlaybackStatus and stops at the
 * first that answers "Playing". Each question is a blocking call whose errors count as not
 * playing, so one broken player cannot end the search. Failures outside those calls, such as
 * getting the bus, are logged and give false.
 */
#include "media_probe.hpp"

#include <exception>

#include <glibmm/variant.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "dbus_util.hpp"

namespace pellum::pm {

bool reports_playing(GVariant* reply) {
    // g_variant_get needs a matching type, so the shape is checked before unpacking.
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool playing = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                         std::string_view(g_variant_get_string(value, nullptr)) == "Playing";
    // The compared string lives inside value, so this reference goes only after the comparison.
    g_variant_unref(value);
    return playing;
}

namespace {

bool reports_playing(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name) {
    try {
        auto args = Glib::VariantContainerBase::create_tuple(
            {Glib::Variant<Glib::ustring>::create(mpris_player_interface),
             Glib::Variant<Glib::ustring>::create("PlaybackStatus")});
        auto reply = bus->call_sync(mpris_object, "org.freedesktop.DBus.Properties", "Get", args, name,
                                    bus_call_timeout_ms, Gio::DBus::CALL_FLAGS_NONE, Glib::VariantType("(v)"));
        // The qualifier is needed: the two-argument overload hides the outer one here.
        return pm::reports_playing(reply.gobj());
    } catch (...) {
        return false;
    }
}

}  // namespace

bool is_media_playing() {
    try {
        auto bus = session_bus();
        for (const std::string& name : session_names()) {
            if (!player_name(name)) continue;
            if (reports_playing(bus, name)) return true;
        }
        return false;
    } catch (const Glib::Error& e) {
        log_line("Error checking media playback: " + error_text(e));
    } catch (const std::exception& e) {
        log_line(std::string("Error checking media playback: ") + e.what());
    }
    return false;
}

}  // namespace pellum::pm
