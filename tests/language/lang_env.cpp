#include "lang_env.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/oobe_pages.hpp"

namespace fs = std::filesystem;
using pellum::test::write_text;

namespace langtest {
namespace {
// Commands the wizard's pages may start; each gets a logging stand-in.
const std::vector<std::string> kCommands = {
    "apt-cache", "locale", "localectl", "gsettings", "nmcli", "systemctl", "pkexec",
    "apt-get",   "sudo",   "dpkg",      "killall",   "xdg-open"};
// What the stand-in script itself needs.
const std::vector<std::string> kTools = {"bash", "cat", "sleep", "dirname", "env"};

// Keeps "unset" apart from "set but empty" through `had`. It is only ever raised here, so it has
// to start false, and `value` stays as it was when the variable is unset.
void save_env(const char* name, std::string& value, bool& had) {
    if (const char* v = std::getenv(name)) {
        had = true;
        value = v;
    }
}
void restore_env(const char* name, const std::string& value, bool had) {
    if (had) ::setenv(name, value.c_str(), 1);
    else ::unsetenv(name);
}
}  // namespace

std::string staged_dir() { return pellum::test::build_dir() + "/share/pellum/EmbarkoUtil"; }

LangEnv::LangEnv(const std::string& lang) : stubs(kCommands) {
    for (const auto& t : kTools) fs::create_symlink("/usr/bin/" + t, tools_ / t);
    std::string path = stubs.path() + ":" + tools_.path();
    ::setenv("PATH", path.c_str(), 1);
    stubs.answer("apt-cache", "");
    stubs.answer("locale", "C\nC.utf8\nPOSIX\n");
    stubs.answer("localectl", "");

    // Both values have to be saved before the lines below overwrite them; the destructor puts them
    // back.
    save_env("LANG", old_lang_, had_lang_);
    save_env("LANGUAGE", old_language_, had_language_);
    if (lang.empty()) ::unsetenv("LANG");
    else ::setenv("LANG", lang.c_str(), 1);
    ::unsetenv("LANGUAGE");

    char buf[4096];
    old_cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    fs::create_directories(cwd / "locales");
    if (::chdir(cwd.path().c_str()) != 0) throw std::runtime_error("chdir failed");
    pellum::load_translation_component();
}

// The body runs before the members are destroyed, so the process has already left `cwd` when that
// member goes.
LangEnv::~LangEnv() {
    if (::chdir(old_cwd_.c_str()) != 0) {
        // Nothing sensible to do in a destructor.
    }
    restore_env("LANG", old_lang_, had_lang_);
    restore_env("LANGUAGE", old_language_, had_language_);
    // Leave the translation component in English for the next test.
    try {
        // An exception leaving a destructor would end the whole test program, hence the catch-all.
        pellum::init_locale("/nonexistent");
    } catch (...) {
    }
}

void LangEnv::locale_file(const std::string& name, const std::string& json) { write_text(cwd / ("locales/" + name), json); }

void LangEnv::use_staged_english() {
    locale_file("en_US.json", pellum::test::read_text(staged_dir() + "/locales/en_US.json"));
}

void LangEnv::use_staged_translations() {
    for (const auto& f : fs::directory_iterator(staged_dir() + "/locales"))
        if (f.path().extension() == ".json") fs::copy_file(f.path(), cwd / ("locales/" + f.path().filename().string()));
}

// A missing key or a value that is no string throws, so a mistyped key fails the test instead of
// comparing with an empty text.
std::string staged_text(const std::string& code, const std::string& key) {
    auto j = nlohmann::json::parse(pellum::test::read_text(staged_dir() + "/locales/" + code + ".json"));
    return j.at(key).get<std::string>();
}

// ordered_json keeps the keys in the order of the staged file. `v` refers into `j`, so the
// assignment changes the document itself; with the prefix "X " the value "Next" becomes "X Next",
// and values that are not strings stay as they are.
void LangEnv::prefixed_copy(const std::string& name, const std::string& prefix) {
    auto j = nlohmann::ordered_json::parse(pellum::test::read_text(staged_dir() + "/locales/en_US.json"));
    for (auto& [k, v] : j.items())
        if (v.is_string()) v = prefix + v.get<std::string>();
    locale_file(name, j.dump(2));
}

void LangEnv::apt_packages(const std::vector<std::string>& packages) {
    std::string out;
    for (const auto& p : packages) out += p + " - Translations for some language\n";
    stubs.answer("apt-cache", out);
}

void LangEnv::generated_locales(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    stubs.answer("locale", out);
}

void init_gtkmm() {
    pellum::test::init_gtk();
    Gtk::Main::init_gtkmm_internals();
}

// When `steps` supplies a closing step of another type, the cast gives null and there is no wait.
std::unique_ptr<OOBEPages> LangEnv::make_pages(PageSteps steps) {
    init_gtkmm();
    auto pages = std::make_unique<OOBEPages>([] {}, std::move(steps));
    // The build hands the light theme to a worker; its line comes before
    // anything a test asks of the pages (waited for without running the
    // loop, which the test runs itself).
    if (auto* closing = dynamic_cast<ClosingStep*>(&pages->closing())) {
        // The wait is bounded: after ten seconds the pages are returned even if the theme is still
        // being set.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (closing->theme_setting() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pages;
}

// An unknown name and a child that is no Gtk::Box both end as null after the cast, so either one
// throws.
Gtk::Box& page_box(OOBEPages& pages, const std::string& name) {
    auto* box = dynamic_cast<Gtk::Box*>(pages.stack.get_child_by_name(name));
    if (!box) throw std::logic_error("no page box '" + name + "'");
    return *box;
}

namespace {
// Visits a widget before its children, which gives tree order. The list from
// gtk_container_get_children belongs to the caller but its widgets do not, so only the list is
// freed.
void collect(GtkWidget* w, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) collect(GTK_WIDGET(k->data), out);
        g_list_free(kids);
    }
}

// Depth first, ending at the first match. A button without a label text returns null, which must
// not reach the comparison; a button that does not match is still searched, being a container
// itself.
GtkWidget* find_button_in(GtkWidget* w, const std::string& label) {
    if (GTK_IS_BUTTON(w)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(w));
        if (l && label == l) return w;
    }
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k && !found; k = k->next) found = find_button_in(GTK_WIDGET(k->data), label);
    g_list_free(kids);
    return found;
}

}  // namespace

void* find_button(void* gtk_widget, const std::string& label) { return find_button_in(GTK_WIDGET(gtk_widget), label); }

// The non-blocking iteration returns false once nothing is ready, but that misses work due a
// little later, such as a frame or a short timeout. The 30 ms run lets that work come up, and the
// last loop drains what it queued.
void settle() {
    for (int i = 0; i < 50; ++i)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    pellum::test::iterate_for(std::chrono::milliseconds(30));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void show_in_window(Gtk::Window& win, Gtk::Widget& content, int width, int height) {
    win.set_default_size(width, height);
    win.add(content);
    win.show_all();
    settle();
}

std::vector<std::string> texts_under(void* gtk_widget) {
    std::vector<std::string> out;
    collect(GTK_WIDGET(gtk_widget), out);
    return out;
}

}  // namespace langtest
