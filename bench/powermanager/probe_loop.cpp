// The floor for the daemon's idle CPU: nothing but the probes its idle check
// makes every second (media players, the compositor, the battery), on a
// one-second main-loop timer.
#include <giomm/init.h>
#include <glibmm/main.h>

#include "events_hook.hpp"
#include "inhibitions.hpp"
#include "media_probe.hpp"

int main() {
    Gio::init();
    Glib::signal_timeout().connect_seconds(
        [] {
            const bool held = pellum::pm::is_media_playing() | pellum::pm::is_fullscreen_app_running();
            if (!held) pellum::pm::get_battery_info();
            return true;
        },
        1);
    Glib::MainLoop::create()->run();
}
