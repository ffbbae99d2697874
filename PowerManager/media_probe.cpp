#include "media_probe.hpp"

#include <exception>

#include <glibmm/variant.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "dbus_util.hpp"

namespace pellum::pm {
namespace {

bool reports_playing(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name) {
    try {
        auto args = Glib::VariantContainerBase::create_tuple(
            {Glib::Variant<Glib::ustring>::create("org.mpris.MediaPlayer2.Player"),
             Glib::Variant<Glib::ustring>::create("PlaybackStatus")});
        auto reply = bus->call_sync("/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get", args, name,
                                    bus_call_timeout_ms, Gio::DBus::CALL_FLAGS_NONE, Glib::VariantType("(v)"));
        Glib::Variant<Glib::VariantBase> boxed;
        reply.get_child(boxed, 0);
        const Glib::VariantBase value = boxed.get();
        if (!value.is_of_type(Glib::VARIANT_TYPE_STRING)) return false;
        return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get() == "Playing";
    } catch (...) {
        return false;
    }
}

}  // namespace

bool is_media_playing() {
    try {
        auto bus = session_bus();
        for (const std::string& name : session_names()) {
            if (!starts_with(name, "org.mpris.MediaPlayer2.")) continue;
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
