// The regional-variant page: one row per locale of the chosen language, with
// the country, a sample date and a sample amount as that locale writes them.
#include <gtkmm/button.h>

#include <gtkmm/stack.h>

#include "core/main_loop.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "pages/framed_list.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/language/locale_variant_row.hpp"
#include "pages/shared_choices.hpp"

using pellum::str_tr;

// Rebuilds the page from scratch for the given variants, in their order, and preselects a row. It
// does not switch the stack to the page.
void LanguageStep::build_locale_variant_page(const std::vector<std::string>& variants) {
    host_._clear(page_locale_variant);

    // One `locale -a` answer serves all rows. Its keys are lower case without a codeset, so each
    // code is lower-cased before the look-up: tr_TR is sought as tr_tr.
    const std::set<std::string> installed_locales = langcodes::installed_locale_keys(locales_for_choice());

    // Replaces the previous list, so row pointers from an earlier build are no longer valid after
    // this line.
    locale_variant_list = std::make_unique<Gtk::ListBox>();
    Gtk::ScrolledWindow& scrolled = framedlist::pack(page_locale_variant, *locale_variant_list);

    // Used only to choose the preselected row; en_US stands in when no system language was
    // recorded.
    const std::string system_locale = shared_.original_system_lang.empty() ? "en_US" : shared_.original_system_lang;
    const std::string system_language = langcodes::language_part(system_locale);

    LocaleVariantRow* exact_row = nullptr;
    LocaleVariantRow* same_language_row = nullptr;
    for (const std::string& code : variants) {
        LocalePreview preview = _locale_preview(code);
        bool is_installed = installed_locales.count(pellum::ascii_lower(code)) > 0;
        auto* row = Gtk::make_managed<LocaleVariantRow>(code, is_installed);
        Gtk::Box& box = framedlist::row_box(*row, preview.country_name);
        if (!is_installed) framedlist::add_end_label(box, "(Not Installed)", 0.6);
        std::string sample = preview.date_str;
        // The dash is added only between two texts, so an amount without a date stands alone. With
        // neither, the row gets no sample label.
        if (!preview.currency_str.empty()) sample += (sample.empty() ? "" : "  —  ") + preview.currency_str;
        if (!sample.empty()) framedlist::add_end_label(box, sample, 0.7);
        locale_variant_list->add(*row);
        if (!exact_row && code == system_locale) exact_row = row;
        // Both pointers keep their first match. With system locale de_AT and variants de_DE, de_AT
        // and de_CH, this one holds de_DE and exact_row holds de_AT, which wins below.
        if (!same_language_row && langcodes::language_part(code) == system_language) same_language_row = row;
    }
    locale_variant_list->show_all();

    // The system's own locale wins, else the first of its language, else the first row.
    Gtk::ListBoxRow* active_row = exact_row ? exact_row : same_language_row;
    // Null when `variants` is empty, so the page then has no selection and the test below is
    // needed.
    if (!active_row) active_row = locale_variant_list->get_row_at_index(0);
    if (active_row) {
        locale_variant_list->select_row(*active_row);
        framedlist::queue_scroll_to_selection(scrolled, *active_row);
    }
    // Activating a row does the same as the Next button. The preselection above does not trigger
    // it, because select_row emits a selection signal and not an activation.
    locale_variant_list->signal_row_activated().connect([this](Gtk::ListBoxRow*) {
        pellum::guarded("on_locale_variant_next", [this] { on_locale_variant_next(); });
    });

    auto* btn_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    btn_box->set_halign(Gtk::ALIGN_CENTER);
    auto* back = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.back"));
    back->signal_clicked().connect([this] { pellum::guarded("back", [this] { host_.stack().set_visible_child("lang"); }); });
    auto* next = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.next"));
    next->get_style_context()->add_class("suggested-action");
    next->signal_clicked().connect([this] {
        pellum::guarded("on_locale_variant_next", [this] { on_locale_variant_next(); });
    });
    btn_box->pack_start(*back, false, false, 0);
    btn_box->pack_start(*next, false, false, 0);
    page_locale_variant.pack_start(*btn_box, false, false, 0);

    // GTK 3 widgets start hidden, so the new buttons need this call; the earlier show_all reached
    // only the list.
    host_.container().show_all();
}
