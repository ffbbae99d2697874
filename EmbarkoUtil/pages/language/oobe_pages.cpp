/*
 * Builds the setup wizard's stack of named pages and switches between them by name. The
 * constructor puts empty page boxes into the stack, then sets the process language to English,
 * loads the translations and lets the builders fill the boxes, so the pages are built with the
 * translations already loaded. Later changes can go through show_page(), which falls back to the
 * keyboard page for a name the stack does not know. The desktop's own language is kept in
 * original_system_lang, because LANG no longer tells it afterwards.
 */
#include "pages/language/oobe_pages.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "core/translation.hpp"

namespace {

// Default keyboard layout for a language (language code = layout code).
const std::map<std::string, std::string>& lang_to_keyboard_table() {
    // Built once, on the first call. The two sets of codes overlap: the language "et" gives the
    // layout "ee", while "am" gives the layout "et", so a value must not be looked up again as a
    // language. Several languages may share a layout, as those with "in" do.
    static const std::map<std::string, std::string> table = {
        {"tr", "tr"}, {"en", "us"}, {"de", "de"}, {"fr", "fr"}, {"es", "es"}, {"it", "it"}, {"pt", "pt"},
        {"br", "br"}, {"ru", "ru"}, {"ja", "jp"}, {"ko", "kr"}, {"zh", "cn"}, {"ar", "ar"}, {"pl", "pl"},
        {"nl", "nl"}, {"sv", "se"}, {"da", "dk"}, {"no", "no"}, {"fi", "fi"}, {"cs", "cz"}, {"el", "gr"},
        {"he", "il"}, {"uk", "ua"}, {"bg", "bg"}, {"ro", "ro"}, {"hr", "hr"}, {"hu", "hu"}, {"th", "th"},
        {"vi", "vn"}, {"id", "id"}, {"ms", "my"}, {"bn", "in"}, {"hi", "in"}, {"ta", "in"}, {"te", "in"},
        {"ml", "in"}, {"kn", "in"}, {"gu", "in"}, {"pa", "in"}, {"ur", "in"}, {"fa", "ir"}, {"sr", "rs"},
        {"sl", "si"}, {"sk", "sk"}, {"lt", "lt"}, {"lv", "lv"}, {"et", "ee"}, {"mk", "mk"}, {"sq", "al"},
        {"be", "by"}, {"ka", "ge"}, {"hy", "am"}, {"az", "az"}, {"kk", "kz"}, {"uz", "uz"}, {"mn", "mn"},
        {"ne", "np"}, {"si", "lk"}, {"km", "kh"}, {"lo", "la"}, {"my", "mm"}, {"am", "et"}, {"sw", "tz"},
        {"af", "za"}, {"is", "is"}, {"mt", "mt"}, {"ga", "ie"}, {"cy", "gb"}, {"eu", "es"}, {"ca", "es"},
        {"gl", "es"},
    };
    return table;
}

}  // namespace

OOBEPages::OOBEPages(std::function<void()> on_complete_callback)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      on_complete(std::move(on_complete_callback)),
      LANG_TO_KEYBOARD(lang_to_keyboard_table()),
      holder(0.5, 0.5, 0.0, 0.0) {
    main_window = nullptr;
    pack_start(holder, true, true, 0);

    // The last two factors of holder are 0, so this box is not stretched with the window: it stays
    // centred, at least 768 by 480.
    _stack_container.set_size_request(768, 480);
    holder.add(_stack_container);

    stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    stack.set_transition_duration(240);
    _stack_container.pack_start(stack, true, true, 0);

    const std::pair<const char*, Gtk::Box*> pages[] = {
        {"lang", &page_lang},
        {"locale_variant", &page_locale_variant},
        {"lang_translation_notice", &page_lang_translation_notice},
        {"lang_unsupported", &page_lang_unsupported},
        {"kbd", &page_kbd},
        {"internet_connect", &page_internet_connect},
        {"lang_install", &page_lang_install},
        {"privacy", &page_privacy},
        {"live_env", &page_live_env},
        {"installer_wait", &page_installer_wait},
        {"orbisk", &page_orbisk},
        {"orbisk_wait", &page_orbisk_wait},
        {"kde", &page_kde},
        {"theme", &page_theme},
        {"welcome", &page_welcome},
    };
    // The boxes are members and are added once; a builder changes only their contents, so the
    // names stay valid across rebuilds.
    for (const auto& [name, box] : pages) stack.add(*box, name);

    nm_available = false;
    wireless_available = false;
    if (DBUS_AVAILABLE) init_network_manager();

    will_install_lang = false;
    after_lang_install_target = "kbd";

    // Recorded before the switch to English, so it names the desktop's language.
    original_system_lang = get_current_language();
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LANGUAGE", "en:en", 1);
    try {
        pellum::init_locale("locales");
    } catch (...) {
        // Without translations the pages show whatever str_tr gives.
    }

    build_language_page();
    build_keyboard_page();
    build_privacy_page();
    build_live_env_page();
    build_installer_wait_page();
    build_orbisk_page();
    build_orbisk_wait_page();
    build_kdeconnect_page();
    build_theme_page();
    build_welcome_page();

    stack.set_visible_child("lang");
    show_all();
}

OOBEPages::~OOBEPages() = default;

// get_children() returns a vector of its own, so removing children does not disturb the loop.
void OOBEPages::_clear(Gtk::Container& container) {
    for (Gtk::Widget* child : container.get_children()) container.remove(*child);
}

void OOBEPages::show_page(const std::string& name, const std::function<void()>& build_fn) {
    // GTK does not switch to a child that is hidden, so everything is shown before the switch.
    show_all();
    Gtk::Widget* page = stack.get_child_by_name(name);
    if (!page && build_fn) {
        build_fn();
        page = stack.get_child_by_name(name);
    }
    if (!page) {
        pellum::log_line("[OOBE] Missing Stack page: '" + name + "'. Falling back to 'kbd'.");
        if (stack.get_child_by_name("kbd")) stack.set_visible_child("kbd");
        return;
    }
    stack.set_visible_child(name);
}

// "tr_TR.UTF-8" gives "tr_TR"; a value without a dot is kept whole. An unset or empty LANG, "C"
// and "C.UTF-8" give "en_US".
std::string OOBEPages::get_current_language() const {
    const char* lang = std::getenv("LANG");
    std::string v = lang ? lang : "";
    v = v.substr(0, v.find('.'));
    if (v.empty() || v == "C") return "en_US";
    return v;
}
