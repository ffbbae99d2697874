#pragma once
// STAND-IN for the hardware-check page until the real check lands: a title
// and one button. Pressing it ends the check the way the real page does
// (FinalizeTest), so the shell's hand-over runs as it will later.
#include <gtkmm/box.h>
#include <gtkmm/button.h>

class HwTest : public Gtk::Box {
public:
    HwTest();
    // Sets hw_test_done, writes the state file, then destroys the page. A
    // failed write leaves the page up and says so on standard error.
    void FinalizeTest();

    Gtk::Button button;
};
