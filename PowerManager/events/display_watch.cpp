#include "display_watch.hpp"

#include <atomic>

#include <glib-unix.h>
#include <xcb/xcb.h>

#include "core/environment.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {

std::atomic<bool> gone{false};

struct Watch {
    xcb_connection_t* connection = nullptr;
    std::function<void()> on_lost;
};

// GDK's own choice of backend: GDK_BACKEND when set, else Wayland first.
bool dialog_uses_x11() {
    const auto display = get_env("DISPLAY");
    if (!display || display->empty()) return false;
    if (const auto backend = get_env("GDK_BACKEND"); backend && !backend->empty())
        return starts_with(*backend, "x11");
    const auto wayland = get_env("WAYLAND_DISPLAY");
    return !wayland || wayland->empty();
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    // Nothing is asked of the server; whatever it sends is dropped.
    while (xcb_generic_event_t* event = xcb_poll_for_event(w->connection)) free(event);
    if (!xcb_connection_has_error(w->connection)) return G_SOURCE_CONTINUE;
    // Only the local side is freed: the server is gone.
    xcb_disconnect(w->connection);
    gone.store(true);
    if (w->on_lost) w->on_lost();
    delete w;
    return G_SOURCE_REMOVE;
}

}  // namespace

void watch_display(std::function<void()> on_lost) {
    if (!dialog_uses_x11()) return;
    // XCB never ends the process: a server that goes during the connection's
    // set-up gives a connection in error, which counts as no display.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto* w = new Watch{connection, std::move(on_lost)};
    g_unix_fd_add(xcb_get_file_descriptor(connection), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, w);
}

bool display_gone() { return gone.load(); }

}  // namespace pellum::pm
