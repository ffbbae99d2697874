// Next on the keyboard page: hand the choice to the desktop, then go on to the
// language pack, the network page or the privacy notice.
#include "core/main_loop.hpp"
#include "pages/keyboard/keyboard_row.hpp"
#include "pages/language/oobe_pages.hpp"

void OOBEPages::on_keyboard_next() {
    show_all();
    Gtk::ListBoxRow* layout_row = layout_list ? layout_list->get_selected_row() : nullptr;
    Gtk::ListBoxRow* variant_row = variant_list ? variant_list->get_selected_row() : nullptr;
    if (!layout_row) return;

    const std::string layout = keyboard_row::code(*layout_row, keyboard_row::kLayoutCode);
    const std::string variant = variant_row ? keyboard_row::code(*variant_row, keyboard_row::kVariantCode) : "";
    save_keyboard_to_wayfire(layout, variant);
    save_keyboard_to_tovrel(layout, variant);

    const bool need = will_install_lang;
    const bool online = check_internet_connection();

    if (need && online) {
        build_language_install_page();
        after_lang_install_target = "privacy";
        show_page("lang_install", [this] { build_language_install_page(); });
        show_all();
        pellum::run_worker("language pack", [this] { install_language_pack(); });
    } else if (need) {
        // Built with its default next page first (so its Back leads to kbd),
        // then pointed at the installation.
        build_internet_connect_page();
        internet_next_page = "lang_install";
        show_page("internet_connect", [this] { build_internet_connect_page("lang_install"); });
        show_all();
    } else if (online) {
        stack.set_visible_child("privacy");
        show_all();
    } else {
        build_internet_connect_page();
        internet_next_page = "privacy";
        show_page("internet_connect",
                  [this] { build_internet_connect_page(internet_next_page.value_or("privacy")); });
        show_all();
    }
}
