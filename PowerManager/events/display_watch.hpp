#pragma once
// The daemon outlives its display. An X server that ends (a compositor or
// Xwayland restart) would have Xlib end the process; instead the loss is
// handed to `on_lost` once, on the main loop, and the connection is closed
// there, so GTK then behaves as it does without a display.
#include <functional>

namespace pellum::pm {

// Watches GTK's default display when it is an X11 one; otherwise does
// nothing. `on_lost` runs once, on the main loop, before the display is
// closed (a window still open can be destroyed there). Main thread, once.
void watch_display(std::function<void()> on_lost);

}  // namespace pellum::pm
