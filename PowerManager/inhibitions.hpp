#pragma once
// What holds idle dimming and idle suspend back: playing media and a
// full-screen view on the compositor.

namespace pellum::pm {

// The compositor's full-screen query, asked by the waiting probe and by the
// idle round alike.
inline constexpr const char* fullscreen_object = "/org/wayfire/fullscreen";
inline constexpr const char* fullscreen_interface = "org.wayfire.Fullscreen";

// Takes the answers of both probes (both are always asked), stores the
// answer in `is_inhibited`, and restores a dimmed screen while it holds.
bool check_inhibitions(bool media_playing, bool fullscreen_shown);
// The compositor's answer over the session bus, else `wf-info --fullscreen`;
// false on every failure. Prints nothing. Blocks up to seconds: the daemon
// asks it on a worker.
bool is_fullscreen_app_running();
// `wf-info --fullscreen` alone (3-second time-out): its answer, false on
// every failure.
bool fullscreen_by_command();

}  // namespace pellum::pm
