// The floor: a bare gtkmm window, full screen, with the wizard's title.
#include <gtkmm/main.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    window.set_title("com.talvex.corvane.pellum.embarkoutil");
    window.fullscreen();
    window.show_all();
    kit.run();
    return 0;
}
