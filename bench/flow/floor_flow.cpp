// The floor for the page flow: a bare gtkmm window with a sliding stack of
// plain pages, each with one button that moves on, driven by the same
// driver as the wizard.
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    window.set_title("com.talvex.corvane.pellum.embarkoutil");
    Gtk::Stack stack;
    stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    stack.set_transition_duration(240);
    const int pages = 10;
    for (int i = 0; i < pages; ++i) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
        box->set_halign(Gtk::ALIGN_CENTER);
        box->set_valign(Gtk::ALIGN_CENTER);
        box->pack_start(*Gtk::make_managed<Gtk::Label>("Page " + std::to_string(i + 1)), false, false, 0);
        auto* next = Gtk::make_managed<Gtk::Button>(i + 1 < pages ? "Next" : "Start");
        next->signal_clicked().connect([&stack, i] {
            if (i + 1 < pages) stack.set_visible_child("p" + std::to_string(i + 1));
            else Gtk::Main::quit();
        });
        box->pack_start(*next, false, false, 0);
        stack.add(*box, "p" + std::to_string(i));
    }
    window.add(stack);
    window.fullscreen();
    window.show_all();
    kit.run();
    return 0;
}
