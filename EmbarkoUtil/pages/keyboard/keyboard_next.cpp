// Next on the keyboard page: hand the choice to the desktop, then go on to the
// language pack, the network page or the privacy notice.
#include <gtkmm/stack.h>

#include "pages/keyboard/keyboard_row.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/shared_choices.hpp"

void KeyboardStep::on_keyboard_next() {
    host_.container().show_all();
    Gtk::ListBoxRow* layout_row = layout_list ? layout_list->get_selected_row() : nullptr;
    Gtk::ListBoxRow* variant_row = variant_list ? variant_list->get_selected_row() : nullptr;
    if (!layout_row) return;

    const std::string layout = keyboard_row::code(*layout_row, keyboard_row::kLayoutCode);
    const std::string variant = variant_row ? keyboard_row::code(*variant_row, keyboard_row::kVariantCode) : "";
    // One answer awaited at a time.
    if (next_pending_) return;
    save_keyboard_to_wayfire(layout, variant);
    save_keyboard_to_tovrel(layout, variant);

    // The probes can take seconds on a network that drops them: asked on a
    // worker, with Next off until the answer.
    next_pending_ = true;
    if (next_btn_) next_btn_->set_sensitive(false);
    std::weak_ptr<const bool> alive = alive_;
    const bool asked = network_.test_connectivity([this, alive](bool online) {
        if (!alive.lock()) return;
        next_answered();
        // Only from the page it was asked on: Back meanwhile has the last word.
        if (host_.stack().get_visible_child_name() != "kbd") return;
        route_after_next(online);
    });
    // No thread now: Next is on again, and the next press asks again.
    if (!asked) next_answered();
}

void KeyboardStep::next_answered() {
    next_pending_ = false;
    if (next_btn_) next_btn_->set_sensitive(true);
}

void KeyboardStep::route_after_next(bool online) {
    SharedChoices& shared = host_.shared();
    const bool need = shared.will_install_lang;

    if (need && online) {
        network_.build_language_install_page();
        shared.after_lang_install_target = "privacy";
        host_.show_page("lang_install", [this] { network_.build_language_install_page(); });
        host_.container().show_all();
        network_.install_language_pack();
    } else if (need) {
        // Built with its default next page first (so its Back leads to kbd),
        // then pointed at the installation.
        network_.build_internet_connect_page();
        shared.internet_next_page = "lang_install";
        host_.show_page("internet_connect", [this] { network_.build_internet_connect_page("lang_install"); });
        host_.container().show_all();
    } else if (online) {
        host_.stack().set_visible_child("privacy");
        host_.container().show_all();
    } else {
        network_.build_internet_connect_page();
        shared.internet_next_page = "privacy";
        host_.show_page("internet_connect", [this] {
            network_.build_internet_connect_page(host_.shared().internet_next_page.value_or("privacy"));
        });
        host_.container().show_all();
    }
}
