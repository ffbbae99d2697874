#include "hwcheck/hw_test.hpp"

#include "core/log.hpp"
#include "core/translation.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"
#include "shell/state_file.hpp"

using pellum::str_tr;

HwTest::HwTest() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), button(str_tr("oobe.btn.continue")) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hw_test_placeholder.title")), false, false, 0);
    button.get_style_context()->add_class("suggested-action");
    button.set_halign(Gtk::ALIGN_CENTER);
    pack_start(button, false, false, 0);
    button.signal_clicked().connect([this] { FinalizeTest(); });
}

void HwTest::FinalizeTest() {
    try {
        mark_done_and_write({"hw_test_done"});
    } catch (const std::exception& e) {
        pellum::log_error_line(e.what());
        return;
    }
    shell::destroy_widget(*this);  // `this` may be gone from here on
}
