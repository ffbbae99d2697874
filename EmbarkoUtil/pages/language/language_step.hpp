#pragma once
// The language step: pages "lang", "locale_variant", "lang_translation_notice"
// and "lang_unsupported", the language catalogue and its queries, the
// translation status, and applying a choice to the process, the pages and
// ~/.profile. It writes the language choices of SharedChoices; the keyboard,
// network and closing pages read them after the rebuild it asks of the host.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>

#include "pages/language/locale_data.hpp"
#include "pages/page_host.hpp"
#include "pages/setup_step.hpp"

struct SharedChoices;

class LanguageStep : public SetupStep {
public:
    explicit LanguageStep(PageHost& host);
    LanguageStep(const LanguageStep&) = delete;
    LanguageStep& operator=(const LanguageStep&) = delete;

    Gtk::Box page_lang{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box page_locale_variant{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box page_lang_translation_notice{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_lang_unsupported{Gtk::ORIENTATION_VERTICAL, 16};

    // The lists of the language and variant pages. Owned here rather than by
    // the page box, so a rebuild that empties the box never leaves them dangling.
    std::unique_ptr<Gtk::ListBox> lang_list;
    std::unique_ptr<Gtk::ListBox> locale_variant_list;

    // Language code to locale code, for languages the system lists no UTF-8 locale of.
    static const std::map<std::string, std::string> _LANG_LOCALE_FALLBACKS;

    // Language catalogue and queries.
    struct LanguageEntry {
        std::string apt_code;
        std::string display_name;
        bool is_installed = false;
    };
    // The first call takes the answers that start_early_queries asked for.
    std::vector<LanguageEntry> get_all_languages();
    // Starts the catalogue's two commands on workers, with `env` laid over
    // the environment (the one the container's build will have).
    static void start_early_queries(const std::vector<std::string>& env);
    static std::pair<int, std::string> _sort_key(const std::string& code);
    // Asks `locale -a` afresh.
    bool is_language_installed(const std::string& lang_code);
    bool is_language_supported(const std::string& lang_code);
    std::vector<std::string> get_supported_locales_for_lang(const std::string& apt_code);

    // Translation status of the wizard's own files in "locales".
    std::string check_translation_status(const std::string& locale_code);
    std::string _get_fallback_locale_display(const std::string& locale_code);

    using LocalePreview = localedata::Preview;
    LocalePreview _locale_preview(const std::string& locale_code);

    // Pages of the language step.
    void build_language_page();
    void build_locale_variant_page(const std::vector<std::string>& variants);
    void build_lang_translation_notice_page(const std::string& notice_type);
    void build_lang_unsupported_page();

    // The choice flow.
    void on_language_next();
    void on_locale_variant_next();
    void _complete_lang_selection(const std::string& locale_code, bool apt_is_installed);
    void on_lang_unsupported_continue(Gtk::Button* button);
    void apply_selected_language(const std::string& lang_code);
    void set_user_language_utf8(const std::string& lang_code);

    // Only the language page is built at start; the others on demand.
    void build_start_pages() override { build_language_page(); }

private:
    // The `locale -a` answer that serves one language choice, from the
    // variant page to _complete_lang_selection: the catalogue's for the first
    // choice, else asked when first needed. Dropped once a choice is
    // complete, since a language pack may be installed before the next one.
    std::optional<std::string> choice_locales_;
    const std::string& locales_for_choice();
    bool is_installed_for_choice(const std::string& lang_code);

    // The change-language / continue row of the notice and unsupported pages.
    Gtk::Box& button_row(const std::function<void()>& on_continue);

    PageHost& host_;
    SharedChoices& shared_;
};
