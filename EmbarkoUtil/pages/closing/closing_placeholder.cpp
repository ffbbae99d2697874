// Stand-in closing pages until their real ones land: each shows its title
// and a button that moves on; the welcome page's button ends the flow.
#include <gtkmm/button.h>

#include "core/translation.hpp"
#include "pages/language/oobe_pages.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

namespace {
// Fills one page with a title and, if next is set, a button that calls it. The page is cleared
// first, so a page can be built again without doubling its content. The callbacks passed in
// capture the OOBEPages object, which must therefore outlive the buttons.
void placeholder(OOBEPages& self, Gtk::Box& page, const std::string& title_key, std::function<void()> next) {
    self._clear(page);
    page.pack_start(*Gtk::make_managed<HeaderLabel>(str_tr(title_key)), false, false, 0);
    // Passing nullptr gives an empty function, and the page then gets no button at all.
    if (next) {
        auto* button = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.continue"));
        button->get_style_context()->add_class("suggested-action");
        button->signal_clicked().connect(std::move(next));
        page.pack_end(*button, false, false, 0);
    }
}
}  // namespace

// First link of the chain that the buttons form: privacy, orbisk, kde, theme, welcome. Each step
// names the next page by its child name in the stack, so renaming a child there means changing the
// name here as well.
void OOBEPages::build_privacy_page() {
    placeholder(*this, page_privacy, "oobe.privacy.title", [this] { stack.set_visible_child("orbisk"); });
}
// No button, so nothing on this page itself leads onward.
void OOBEPages::build_live_env_page() { placeholder(*this, page_live_env, "oobe.live_env.title", nullptr); }
void OOBEPages::build_installer_wait_page() {
    placeholder(*this, page_installer_wait, "oobe.installer_wait.title", nullptr);
}
void OOBEPages::build_orbisk_page() {
    placeholder(*this, page_orbisk, "oobe.orbisk.title", [this] { stack.set_visible_child("kde"); });
}
void OOBEPages::build_orbisk_wait_page() { placeholder(*this, page_orbisk_wait, "oobe.orbisk_wait.title", nullptr); }
void OOBEPages::build_kdeconnect_page() {
    placeholder(*this, page_kde, "oobe.kde.title", [this] { stack.set_visible_child("theme"); });
}
void OOBEPages::build_theme_page() {
    placeholder(*this, page_theme, "oobe.theme.title", [this] { stack.set_visible_child("welcome"); });
}
// Ends the chain by calling on_complete instead of showing another page. The callback is tested at
// the click, because calling an empty std::function throws.
void OOBEPages::build_welcome_page() {
    placeholder(*this, page_welcome, "oobe.welcome.title", [this] {
        if (on_complete) on_complete();
    });
}
