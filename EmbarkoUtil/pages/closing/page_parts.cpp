/*
 * Builds the pieces the closing pages are assembled from. The widgets are managed, so the
 * container each is packed into owns it.
 */
#include "pages/closing/page_parts.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include "core/translation.hpp"
#include "shell/labels.hpp"

namespace closing_parts {

Gtk::Box* centred_column(int spacing) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
    box->set_halign(Gtk::ALIGN_CENTER);
    box->set_valign(Gtk::ALIGN_CENTER);
    return box;
}

Gtk::Box* centred_row(int spacing) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing);
    row->set_halign(Gtk::ALIGN_CENTER);
    return row;
}

Gtk::Button* page_button(Gtk::Stack& stack, const std::string& label_key, const std::string& target) {
    auto* button = Gtk::make_managed<Gtk::Button>(pellum::str_tr(label_key));
    // The target name is copied, but the stack is held by reference and must outlive the button's
    // last click.
    button->signal_clicked().connect([&stack, target] { stack.set_visible_child(target); });
    return button;
}

// Only appends, so a caller that rebuilds must empty the page first or a second spinner joins the
// old one.
void fill_wait_page(Gtk::Box& page, const std::string& title_key) {
    auto* box = centred_column(16);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(64, 64);
    // A spinner stands still until started.
    spinner->start();
    box->pack_start(*spinner, false, false, 0);
    box->pack_start(*Gtk::make_managed<HeaderLabel>(pellum::str_tr(title_key)), false, false, 0);
    page.pack_start(*box, true, true, 0);
}

}  // namespace closing_parts
