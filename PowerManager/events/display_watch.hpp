#pragma once
// The daemon outlives its display, and never touches it: the "Power
// Options" dialog runs in a program of its own (pellum-pm-options), which a
// display that ends (a compositor or Xwayland restart) ends alone. The
// daemon only watches an X display of its own through XCB, which reports a
// broken connection instead of ending the process, to say so once.
#include <functional>

namespace pellum::pm {

// Watches the session's X display when the dialog would use one (DISPLAY
// set, and GDK would not take Wayland); otherwise does nothing. `on_lost`
// runs once, on the main loop, when the connection breaks; the connection
// is then dropped. Main thread, once.
void watch_display(std::function<void()> on_lost);

// True once the watched display has gone. A server that comes up later
// under the same number is another session's (a test's, a new login's):
// the dialog is not shown there. Any thread.
bool display_gone();

}  // namespace pellum::pm
