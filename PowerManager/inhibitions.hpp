#pragma once
// What holds idle dimming and idle suspend back: playing media and a
// full-screen view on the compositor.

namespace pellum::pm {

// Asks both probes (always both), stores the answer in `is_inhibited`, and
// restores a dimmed screen while it holds.
bool check_inhibitions();
// The compositor's answer over the session bus, else `wf-info --fullscreen`;
// false on every failure. Prints nothing.
bool is_fullscreen_app_running();

}  // namespace pellum::pm
