/*
 * Settles whether idle is held back, and finds out whether a view is full-screen. The blocking
 * probe asks the bus names one after another and falls back on the command, while the idle round
 * makes its own bus calls and takes only the command from here. The round's two answers then go
 * through check_inhibitions() into the shared state.
 */
#include "inhibitions.hpp"

#include <exception>

#include <glibmm/variant.h>

#include "backlight.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "dbus_util.hpp"
#include "media_probe.hpp"
#include "pm_state.hpp"

namespace pellum::pm {
bool is_fullscreen_app_running() {
    try {
        auto bus = session_bus();
        for (const std::string& name : session_names()) {
            if (!compositor_name(name)) continue;
            // A name that fails ends only its own try, after at most the bus time-out. The first
            // that answers decides, even with false, and the command is then not run.
            try {
                auto reply = bus->call_sync(fullscreen_object, fullscreen_interface, "HasFullscreenView",
                                            Glib::VariantContainerBase(), name, bus_call_timeout_ms,
                                            Gio::DBus::CALL_FLAGS_NONE,
                                            Glib::VariantType("(b)"));
                Glib::Variant<bool> shown;
                reply.get_child(shown, 0);
                return shown.get();
            } catch (...) {
                // Not the compositor, or it does not answer: the next name.
            }
        }
    } catch (...) {
        // No usable bus: ask the command.
    }
    return fullscreen_by_command();
}

bool fullscreen_by_command() {
    try {
        // Asked every second: a command that hangs or floods is a failed query.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(3);
        opts.max_output = 64 * 1024;
        const RunResult r = run({"wf-info", "--fullscreen"}, opts);
        // Letter case and surrounding text do not matter: "True\n" counts as yes.
        return r.ok() && ascii_lower(r.out).find("true") != std::string::npos;
    } catch (...) {
        return false;
    }
}

bool check_inhibitions(bool media, bool fullscreen) {
    const bool inhibited = media || fullscreen;
    PmState& st = state();
    st.is_inhibited = inhibited;
    if (inhibited && st.is_screen_dimmed) start_undim_ramp();
    return inhibited;
}

}  // namespace pellum::pm
