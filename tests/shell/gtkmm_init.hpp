#pragma once
// GTK plus gtkmm's own wrappers, once per test process (under with-xvfb).
#include <gtkmm/main.h>

#include "harness/harness.hpp"

inline void init_gtkmm() {
    static bool done = false;
    if (done) return;
    pellum::test::init_gtk();
    Gtk::Main::init_gtkmm_internals();
    done = true;
}

// As a first member, makes GTK ready before the widgets that follow it.
struct GtkReady {
    GtkReady() { init_gtkmm(); }
};
