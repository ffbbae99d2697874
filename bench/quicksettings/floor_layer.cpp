// The floor: a bare gtk-layer-shell window, hidden at start, anchored to the
// bottom-right corner; SIGUSR1 shows it, again hides it.
#include <csignal>

#include <glib-unix.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    Gtk::Label label("quick settings");
    label.set_size_request(360, 340);
    window.add(label);
    gtk_layer_init_for_window(window.gobj());
    gtk_layer_set_anchor(window.gobj(), GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_anchor(window.gobj(), GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer w) -> gboolean {
            auto* win = static_cast<Gtk::Window*>(w);
            if (win->get_visible()) win->hide();
            else win->show_all();
            return G_SOURCE_CONTINUE;
        },
        &window);
    kit.run();
    return 0;
}
