#include "display_watch.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {

std::function<void()>& lost_handler() {
    static std::function<void()> fn;
    return fn;
}

bool lost = false;  // main thread only: Xlib reports the loss on the thread that used the display

void close_lost_display(GdkDisplay* display) {
    if (lost_handler()) lost_handler()();
    // Removes GDK's event source (the dead socket would wake the loop
    // without end) and closes the connection; the default display is then none.
    gdk_display_close(display);
}

// Xlib's handler for a broken connection; GDK's ends the process. Ours
// returns, and so does the exit handler below, which leaves the connection
// dead: every later Xlib call on it returns at once.
int on_io_error(Display*) { return 0; }

void on_io_error_exit(Display*, void* data) {
    if (lost) return;
    lost = true;
    // Not from inside Xlib: the close runs from the loop.
    auto* display = static_cast<GdkDisplay*>(data);
    post_to_main([display] { close_lost_display(display); });
}

}  // namespace

void watch_display(std::function<void()> on_lost) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    lost_handler() = std::move(on_lost);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_io_error_exit, display);
}

}  // namespace pellum::pm
