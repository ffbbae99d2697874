/*
 * Hooks std::function callbacks to widget destruction and GLib timers, and destroys widgets
 * through GTK's own call.
 */
#include "shell/gtk_util.hpp"

#include <glibmm/main.h>
#include <gtk/gtk.h>

#include "core/main_loop.hpp"

namespace shell {

void connect_destroy(Gtk::Widget& widget, std::function<void()> fn) {
    // The signal connection owns this copy: its closure notify deletes it once the handler is
    // gone.
    auto* heap = new std::function<void()>(std::move(fn));
    g_signal_connect_data(
        widget.gobj(), "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { pellum::guarded("destroy", *static_cast<std::function<void()>*>(data)); }),
        heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

void destroy_widget(Gtk::Widget& widget) { gtk_widget_destroy(widget.gobj()); }

void destroy_children(Gtk::Container& container) {
    // get_children returns a separate vector, so removing children from the container does not
    // disturb the loop.
    for (Gtk::Widget* child : container.get_children()) destroy_widget(*child);
}

sigc::connection timeout_once_seconds(unsigned seconds, std::function<void()> fn) {
    return Glib::signal_timeout().connect_seconds(
        [fn = std::move(fn)] {
            pellum::guarded("timer", fn);
            // False removes the timeout, so it fires once.
            return false;
        },
        seconds);
}

}  // namespace shell
