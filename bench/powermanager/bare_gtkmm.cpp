// The memory floor: a gtkmm process with GTK initialised and its main loop
// running, no window.
#include <gtkmm/main.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Gtk::Main::run();
}
