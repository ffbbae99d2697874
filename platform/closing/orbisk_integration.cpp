// Stand-in for the Orbisk cloud sign-in program. It stays the running
// process until it is ended by name, and records a signed-in user in the
// cloud client's settings file the way the client does:
//   ORBISK_STANDIN_SIGNIN=NAME  records NAME at once (no window needed);
//   otherwise, with a display, a small window offers Sign in (records the
//   name typed, "demo" by default) and Cancel; either closes the window.
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtk/gtk.h>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"

namespace {

void record_user(const std::string& name) {
    const std::string dir = pellum::expand_user("~/.config/Orbisk");
    pellum::make_dirs(dir);
    pellum::write_file_atomic(dir + "/Orbisk.cfg", "[General]\nversion = 3\n\n[Accounts]\n0\\webflow_user = " + name + "\n");
}

void on_signin(GtkButton*, gpointer entry) {
    record_user(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(entry)));
}

void on_cancel(GtkButton* button, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button))); }

}  // namespace

int main(int argc, char** argv) {
    if (const char* name = std::getenv("ORBISK_STANDIN_SIGNIN")) record_user(name);
    if (!std::getenv("ORBISK_STANDIN_SIGNIN") && gtk_init_check(&argc, &argv)) {
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(win), "Orbisk sign-in");
        gtk_window_set_default_size(GTK_WINDOW(win), 420, 160);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 24);
        gtk_container_add(GTK_CONTAINER(win), box);
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Orbisk account (stand-in)"), FALSE, FALSE, 0);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), "demo");
        gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        GtkWidget* cancel = gtk_button_new_with_label("Cancel");
        GtkWidget* signin = gtk_button_new_with_label("Sign in");
        g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), nullptr);
        g_signal_connect(signin, "clicked", G_CALLBACK(on_signin), entry);
        gtk_box_pack_start(GTK_BOX(row), cancel, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), signin, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
        gtk_widget_show_all(win);
        gtk_main();  // runs on after the window closes, until ended
    }
    for (;;) ::pause();
}
