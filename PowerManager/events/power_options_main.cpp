// pellum-pm-options: the daemon's "Power Options" dialog, run by the daemon
// when an action is "Ask". It prints the daemon's log lines of the dialog
// and, for a choice, one line "action NAME"; exit status 2 when there is no
// display, 3 when the display went while the dialog was up.
#include <atomic>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include "PowerManager/events/options_dialog_runner.hpp"
#include "PowerManager/events/power_options_dialog.hpp"
#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process_start.hpp"

namespace {

// Nothing is left to tidy when the display has gone: GTK's teardown on a
// dead connection only warns.
int on_display_lost(Display*) { ::_exit(pellum::pm::options_display_lost_status); }

void quit(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
    pellum::normalize_process_start();
    if (!gtk_init_check(nullptr, nullptr)) return pellum::pm::options_no_display_status;
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
    std::atomic<bool> sleeping{false}, idle_paused{false}, dialog_open{false};
    pellum::pm::EventsContext ctx{
        [](const std::string&, const std::string& fallback) { return fallback; },
        [](const std::string&, long long fallback) { return fallback; },
        [](const std::string&, bool fallback) { return fallback; },
        sleeping,
        idle_paused,
        dialog_open,
    };
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    pellum::pm::PowerOptionsDialog dialog(ctx, [](const std::string& action) {
        pellum::log_line(pellum::pm::options_choice_prefix + action);
    });
    dialog.show_action_selection_dialog();
    GtkWidget* shown = dialog.current();
    if (!shown) pellum::end_process(1);
    g_signal_connect(shown, "destroy", G_CALLBACK(quit), loop);
    g_main_loop_run(loop);
    pellum::end_process(0);
}
