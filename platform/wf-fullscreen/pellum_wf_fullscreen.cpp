// Stand-in for the compositor's full-screen query on the session bus.
//   pellum-wf-fullscreen [--name BUS_NAME] [--fullscreen]
// Owns BUS_NAME (default org.wayfire.Compositor) and exports
// /org/wayfire/fullscreen with org.wayfire.Fullscreen:
//   HasFullscreenView() -> b   whether a full-screen view is shown
//   SetFullscreen(b)           the stand-in's own switch, for the demo and tests
// Prints "ready" once the name is owned; runs until killed.
#include <cstdio>
#include <cstring>
#include <string>

#include <gio/gio.h>

namespace {

// Set by --fullscreen or SetFullscreen and read by HasFullscreenView. It needs no lock: calls are
// dispatched by the main loop, on the thread that parsed the arguments.
bool fullscreen = false;

constexpr const char* xml = R"(<node>
  <interface name="org.wayfire.Fullscreen">
    <method name="HasFullscreenView"><arg type="b" direction="out"/></method>
    <method name="SetFullscreen"><arg type="b" name="shown" direction="in"/></method>
  </interface>
</node>)";

// GDBus checks method names and argument types against the registered interface before calling
// this, so the else branch can only be SetFullscreen.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
    if (std::strcmp(method, "HasFullscreenView") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", fullscreen));
    } else {
        // The "b" format writes a gboolean, which is an int, so it can't be read straight into the
        // bool.
        gboolean shown = FALSE;
        g_variant_get(params, "(b)", &shown);
        fullscreen = shown;
        // A null value sends an empty reply, which a caller waiting for the method to finish still
        // needs.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
}

const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};

}  // namespace

int main(int argc, char** argv) {
    std::string name = "org.wayfire.Compositor";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --name without a value after it falls through to the usage message and exit code 2.
        if (a == "--name" && i + 1 < argc) name = argv[++i];
        else if (a == "--fullscreen") fullscreen = true;
        else {
            std::fputs("usage: pellum-wf-fullscreen [--name BUS_NAME] [--fullscreen]\n", stderr);
            return 2;
        }
    }
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(xml, &err) : nullptr;
    // The object is registered before the name is requested, so a client that sees the name appear
    // already finds the object there.
    if (!bus || !node ||
        !g_dbus_connection_register_object(bus, "/org/wayfire/fullscreen", node->interfaces[0], &vtable, nullptr,
                                           nullptr, &err)) {
        std::fprintf(stderr, "pellum-wf-fullscreen: %s\n", err ? err->message : "cannot start");
        return 1;
    }
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    guint32 code = 0;
    if (r) {
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
    }
    // 1 is the bus's reply for "now primary owner". A failed call leaves code at 0 and ends here
    // too, as does a name that another process holds.
    if (code != 1) {
        std::fprintf(stderr, "pellum-wf-fullscreen: cannot own %s\n", name.c_str());
        return 1;
    }
    std::puts("ready");
    // Standard output is fully buffered on a pipe, so without the flush a parent waiting for
    // "ready" would not see it.
    std::fflush(stdout);
    // Serves the method calls; nothing here quits the loop.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
