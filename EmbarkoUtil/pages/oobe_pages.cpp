/*
 * Builds the wizard's page container and moves between its pages. The constructor makes the steps,
 * which register their page boxes through Host, then moves those boxes into the stack in the order
 * of kPageNames and lets the steps build their start pages. Host is the steps' only view of the
 * container: it forwards each call to the one OOBEPages it refers to, so all steps work on the
 * same stack and shared choices. A name and box that do not pair up one to one with the list end
 * construction with an exception.
 */
#include "pages/oobe_pages.hpp"

#include <cstdlib>
#include <stdexcept>

#include "core/environment.hpp"
#include "core/log.hpp"
#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/language_step.hpp"
#include "pages/network/network_step.hpp"
#include "shell/globals.hpp"
#include "shell/gtk_util.hpp"

namespace {

// The wizard's page names in stack order (a later page slides in from the
// right); each is registered by exactly one step.
const char* const kPageNames[] = {
    // language
    "lang",
    "locale_variant",
    "lang_translation_notice",
    "lang_unsupported",
    // keyboard
    "kbd",
    // network
    "internet_connect",
    "lang_install",
    // closing
    "privacy",
    "live_env",
    "installer_wait",
    "orbisk",
    "orbisk_wait",
    "kde",
    "theme",
    "welcome",
};

// Default keyboard layout for a language (language code = layout code).
const std::map<std::string, std::string>& lang_to_keyboard_table() {
    // Keys are language codes and values are layout codes, two separate sets that can share a
    // spelling: "et" gives "ee", while "am" gives "et". A value must therefore never be looked up
    // again as a key.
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

// The container as its steps see it.
class OOBEPages::Host final : public PageHost {
public:
    // Runs while OOBEPages is still being constructed, before the members declared after host_
    // exist, so it may only store the reference.
    explicit Host(OOBEPages& pages) : pages_(pages) {}

    void add_page(const std::string& name, Gtk::Box& box) override {
        // emplace leaves an existing entry alone and returns false in `second`, so a repeated name
        // throws instead of silently replacing the first box.
        if (!pages_.registered_.emplace(name, &box).second)
            throw std::logic_error("the page '" + name + "' is registered twice");
    }
    Gtk::Stack& stack() override { return pages_.stack; }
    Gtk::Box& _stack_container() override { return pages_._stack_container; }
    Gtk::Widget& container() override { return pages_; }
    SharedChoices& shared() override { return pages_.shared; }
    Gtk::Window* main_window() override { return pages_.main_window; }
    void on_complete() override {
        if (pages_.on_complete) pages_.on_complete();
    }
    const std::map<std::string, std::string>& LANG_TO_KEYBOARD() override { return pages_.LANG_TO_KEYBOARD; }
    void _clear(Gtk::Container& container) override { pages_._clear(container); }
    void show_page(const std::string& name, const std::function<void()>& build_fn) override {
        pages_.show_page(name, build_fn);
    }
    std::string get_current_language() const override { return pages_.get_current_language(); }
    void rebuild_for_language() override {
        for (SetupStep* step : pages_.steps_) step->rebuild_for_language();
    }

private:
    OOBEPages& pages_;
};

OOBEPages::OOBEPages(std::function<void()> on_complete_callback, PageSteps steps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      on_complete(std::move(on_complete_callback)),
      LANG_TO_KEYBOARD(lang_to_keyboard_table()),
      holder(0.5, 0.5, 0.0, 0.0),
      host_(std::make_unique<Host>(*this)) {
    main_window = nullptr;
    pack_start(holder, true, true, 0);

    // The holder fills the spare space, but its zero scales keep this box at its requested size
    // and its 0.5 alignments centre it. With a 768 wide box in a 1280 wide holder, 256 stay free
    // on each side.
    _stack_container.set_size_request(768, 480);
    holder.add(_stack_container);

    stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    stack.set_transition_duration(240);
    // Shown (an input-only window off the screen), as a grab's holder must be realized.
    slide_gate_.show();
    slide_watch_ = stack.property_transition_running().signal_changed().connect(sigc::mem_fun(*this, &OOBEPages::on_slide_running));
    _stack_container.pack_start(stack, true, true, 0);

    // Made so that each step's neighbours exist before it; the stack still
    // gets the pages in page order below.
    closing_ = steps.closing ? steps.closing(*host_) : std::make_unique<ClosingStep>(*host_);
    // Neighbours are passed by reference, so they must outlive the step that receives them.
    // Members are destroyed in reverse order of declaration, which ends the keyboard step before
    // the network step and that before the closing step; keep the declarations in this order.
    network_ = steps.network ? steps.network(*host_, *closing_) : std::make_unique<NetworkStep>(*host_, *closing_);
    keyboard_ = std::make_unique<KeyboardStep>(*host_, *network_);
    language_ = std::make_unique<LanguageStep>(*host_);
    steps_ = {language_.get(), keyboard_.get(), network_.get(), closing_.get()};

    for (const char* name : kPageNames) {
        auto it = registered_.find(name);
        if (it == registered_.end()) throw std::logic_error(std::string("no step registered the page '") + name + "'");
        stack.add(*it->second, name);
        // Erasing each placed box leaves in the map just the names that the list lacks, which the
        // check after the loop reports.
        registered_.erase(it);
    }
    if (!registered_.empty())
        throw std::logic_error("the page '" + registered_.begin()->first + "' is no page of the container");

    if (DBUS_AVAILABLE) network_->init_network_manager();

    // Recorded before the switch to English, so it names the desktop's language.
    shared.original_system_lang = get_current_language();
    // From here get_current_language() gives "en_US" until LANG changes again. The variables are
    // set before init_locale, and the start pages are built after it, so that their texts are made
    // under the English setting.
    pellum::set_env("LANG", "en_US.UTF-8");
    pellum::set_env("LANGUAGE", "en:en");
    try {
        pellum::init_locale("locales");
    } catch (...) {
        // Without translations the pages show whatever str_tr gives.
    }

    for (SetupStep* step : steps_) step->build_start_pages();

    stack.set_visible_child("lang");
    show_all();
}

OOBEPages::~OOBEPages() {
    // The stack outlives slide_gate_ during member destruction, so a late change of its transition
    // state could otherwise reach a handler whose gate is already gone.
    slide_watch_.disconnect();
    if (slide_gate_.has_grab()) slide_gate_.remove_modal_grab();
}

// Checking has_grab() makes repeated notifications harmless: the grab is taken once when a slide
// starts and released once when it ends, and the other two combinations change nothing.
void OOBEPages::on_slide_running() {
    const bool running = stack.get_transition_running();
    if (running && !slide_gate_.has_grab()) slide_gate_.add_modal_grab();
    else if (!running && slide_gate_.has_grab()) slide_gate_.remove_modal_grab();
}

void OOBEPages::_clear(Gtk::Container& container) {
    // Destroyed, not only taken out: a removed child would live on, and a
    // terminal's program with it.
    shell::destroy_children(container);
}

void OOBEPages::show_page(const std::string& name, const std::function<void()>& build_fn) {
    // GtkStack does not switch to a child that is hidden, so the pages are shown before one is
    // selected.
    show_all();
    Gtk::Widget* page = stack.get_child_by_name(name);
    // build_fn runs only when the stack has no such page, and it must add the page under this same
    // name, since the lookup is then repeated. An existing page is shown as it stands, without a
    // rebuild.
    if (!page && build_fn) {
        build_fn();
        page = stack.get_child_by_name(name);
    }
    if (!page) {
        pellum::log_line("[OOBE] Missing Stack page: '" + name + "'. Falling back to 'kbd'.");
        // If "kbd" is missing too, the current page stays.
        if (stack.get_child_by_name("kbd")) stack.set_visible_child("kbd");
        return;
    }
    stack.set_visible_child(name);
}

std::string OOBEPages::get_current_language() const {
    const char* lang = std::getenv("LANG");
    std::string v = lang ? lang : "";
    // Cuts the encoding: "de_DE.UTF-8" has its dot at 5 and gives "de_DE". Without a dot, find
    // returns npos and the whole value stays. "C.UTF-8" becomes "C" and so, like an unset LANG,
    // ends as "en_US".
    v = v.substr(0, v.find('.'));
    if (v.empty() || v == "C") return "en_US";
    return v;
}
