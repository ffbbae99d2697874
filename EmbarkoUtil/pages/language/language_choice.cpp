// The language choice: from a confirmed row to the applied language, the
// profile lines and the page that follows.
#include <clocale>
#include <cstdlib>
#include <stdexcept>

#include <glibmm/exception.h>
#include <gtk/gtk.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stack.h>

#include "core/atomic_file.hpp"
#include "core/environment.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/language/locale_data.hpp"
#include "pages/language/locale_variant_row.hpp"
#include "pages/language/profile_language.hpp"
#include "pages/shared_choices.hpp"

void LanguageStep::on_language_next() {
    auto* row = lang_list ? dynamic_cast<LangRow*>(lang_list->get_selected_row()) : nullptr;
    if (!row) {
        Gtk::Window* top = dynamic_cast<Gtk::Window*>(host_.container().get_toplevel());
        Gtk::MessageDialog dialog(pellum::str_tr("oobe.lang.select_prompt"), false, Gtk::MESSAGE_WARNING,
                                  Gtk::BUTTONS_OK, false);
        if (top && top->get_is_toplevel()) dialog.set_transient_for(*top);
        dialog.run();
        return;
    }
    const std::string lang_code = row->lang_code;
    const bool is_installed = row->is_installed;
    shared_.selected_lang_name = row->lang_name;
    shared_.selected_lang_apt_code = lang_code;
    std::vector<std::string> variants = get_supported_locales_for_lang(lang_code);
    if (variants.size() <= 1) {
        shared_._showed_locale_variant_page = false;
        _complete_lang_selection(
            variants.empty() ? langcodes::fallback_locale(lang_code, _LANG_LOCALE_FALLBACKS) : variants.front(),
            is_installed);
        return;
    }
    shared_._showed_locale_variant_page = true;
    build_locale_variant_page(variants);
    host_.stack().set_visible_child("locale_variant");
}

void LanguageStep::on_locale_variant_next() {
    auto* row = locale_variant_list ? dynamic_cast<LocaleVariantRow*>(locale_variant_list->get_selected_row()) : nullptr;
    if (!row) return;
    _complete_lang_selection(std::string(row->locale_code), row->is_installed);
}

void LanguageStep::_complete_lang_selection(const std::string& locale_code, bool apt_is_installed) {
    shared_.selected_lang_code = locale_code;
    shared_.selected_lang_installed = apt_is_installed;
    shared_.will_install_lang = !is_installed_for_choice(locale_code);
    choice_locales_.reset();
    std::string status = check_translation_status(locale_code);
    shared_.translation_status = status;
    shared_.lang_supported = status != "none";
    shared_.fallback_locale_display = _get_fallback_locale_display(locale_code);
    apply_selected_language(locale_code);
    if (!shared_.will_install_lang) set_user_language_utf8(locale_code);
    if (status == "none") {
        build_lang_unsupported_page();
        host_.stack().set_visible_child("lang_unsupported");
    } else if (status == "base" || status == "base_incomplete") {
        build_lang_translation_notice_page(status);
        host_.stack().set_visible_child("lang_translation_notice");
    } else {
        host_.stack().set_visible_child("kbd");
    }
}

void LanguageStep::on_lang_unsupported_continue(Gtk::Button*) { host_.stack().set_visible_child("kbd"); }

void LanguageStep::apply_selected_language(const std::string& lang_code) {
    const std::string full = langcodes::with_utf8(lang_code);
    // Under the environment lock: workers copy the environment for children.
    pellum::set_env("LANG", full);
    pellum::set_env("LANGUAGE", lang_code.substr(0, lang_code.find('_')) + ":en");
    // Fails where the locale is not generated yet; the old one then stays.
    pellum::set_c_locale(LC_ALL, full);
    try {
        pellum::init_locale("locales");
    } catch (...) {
        // The pages are then rebuilt with whatever texts str_tr gives.
    }
    // As at a start in the language, the window takes its reading direction
    // before the pages are rebuilt, either way: the chosen locale's script
    // decides, as the locale itself is often not generated yet.
    gtk_widget_set_default_direction(localedata::is_right_to_left(lang_code) ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    try {
        // The keyboard, network, language-pack and closing pages, in page order.
        host_.rebuild_for_language();
    } catch (const std::exception& e) {
        pellum::log_line(std::string("[OOBE] i18n rebuild warn: ") + e.what());
    } catch (const Glib::Exception& e) {
        // glibmm's errors are no std::exception; their text is still the message.
        pellum::log_line("[OOBE] i18n rebuild warn: " + e.what().raw());
    } catch (...) {
        pellum::log_line("[OOBE] i18n rebuild warn: unknown error");
    }
}

void LanguageStep::set_user_language_utf8(const std::string& lang_code) { ::set_user_language_utf8(lang_code); }
