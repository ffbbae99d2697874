// The first setup page: the list of languages.
#include "core/main_loop.hpp"
#include "pages/framed_list.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/shared_choices.hpp"

void LanguageStep::build_language_page() {
    host_._clear(page_lang);
    lang_list = std::make_unique<Gtk::ListBox>();
    Gtk::ScrolledWindow& scrolled = framedlist::pack(page_lang, *lang_list);

    // A recorded original_system_lang wins over the host's answer, since the wizard itself is
    // switched to English before the pages are built and would otherwise preselect that.
    std::string current = host_.get_current_language();
    if (!shared_.original_system_lang.empty()) current = shared_.original_system_lang;
    // Exact language match (ast is not as; ka is not kab), Chinese by script.
    const std::string wanted = langcodes::list_code_for_locale(current);

    LangRow* active_row = nullptr;
    for (const LanguageEntry& entry : get_all_languages()) {
        auto* row = Gtk::make_managed<LangRow>(entry.apt_code, entry.display_name, entry.is_installed);
        Gtk::Box& box = framedlist::row_box(*row, entry.display_name);
        if (!entry.is_installed) framedlist::add_end_label(box, "(Not Installed)", 0.6);
        lang_list->add(*row);
        if (entry.apt_code == wanted) active_row = row;
    }
    lang_list->show_all();
    // Without a matching row nothing is selected here, and on_language_next shows its prompt when
    // it finds no selection.
    if (active_row) {
        lang_list->select_row(*active_row);
        framedlist::queue_scroll_to_selection(scrolled, *active_row);
    }
    // The handler ignores the row it is given: on_language_next reads the list's selected row
    // itself. The guard wraps that call, which also rebuilds pages.
    lang_list->signal_row_activated().connect([this](Gtk::ListBoxRow*) {
        pellum::guarded("on_language_next", [this] { on_language_next(); });
    });
    lang_list->grab_focus();
}
