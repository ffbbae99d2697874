// pellum-pm-caffeine: switches the power manager's caffeine mode.
//   pellum-pm-caffeine on|off|toggle|status
// Prints the mode afterwards ("on" or "off"). Exit status 0 when the mode is
// as asked, 1 when the service cannot be reached or refused, 2 on misuse.
#include <cstdio>
#include <string>

#include <gio/gio.h>

#include "core/process_start.hpp"

namespace {

constexpr const char* name = "com.talvex.Pellum.Caffeine";
constexpr const char* path = "/com/talvex/Pellum/Caffeine";

// Calls `method`; the reply's boolean, or -1 after printing the error.
int call(GDBusConnection* bus, const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, name, method, args, G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) {
        std::fprintf(stderr, "pellum-pm-caffeine: %s: %s\n", method, err->message);
        g_error_free(err);
        return -1;
    }
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    g_variant_unref(reply);
    return b ? 1 : 0;
}

int usage() {
    std::fputs("usage: pellum-pm-caffeine on|off|toggle|status\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    pellum::normalize_process_start();
    if (argc != 2) return usage();
    const std::string what = argv[1];
    if (what != "on" && what != "off" && what != "toggle" && what != "status") return usage();
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::fprintf(stderr, "pellum-pm-caffeine: %s\n", err->message);
        g_error_free(err);
        return 1;
    }
    int ok = 1;
    if (what == "toggle") {
        ok = call(bus, "Toggle", nullptr);
    } else if (what == "on" || what == "off") {
        const bool want = what == "on";
        ok = call(bus, "SetStatus", g_variant_new("(b)", want));
        if (ok == 0) std::fprintf(stderr, "pellum-pm-caffeine: the power manager could not switch caffeine mode on\n");
    }
    const int status = ok < 0 ? -1 : call(bus, "GetStatus", nullptr);
    g_object_unref(bus);
    if (status < 0) return 1;
    std::puts(status ? "on" : "off");
    if (what == "on" || what == "off") return ok == 1 && status == (what == "on") ? 0 : 1;
    return 0;
}
