#pragma once
// One test's world for the language pages: a temporary HOME, stand-ins for
// every outside command the pages may run (nothing else is on PATH), and a
// working directory with a locales/ folder.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.hpp"

#include "pages/oobe_pages.hpp"

namespace Gtk {
class Box;
class Widget;
class Window;
}  // namespace Gtk

namespace langtest {

class LangEnv {
public:
    // `lang` is the desktop's LANG at start ("" leaves it unset).
    explicit LangEnv(const std::string& lang = "en_US.UTF-8");
    ~LangEnv();
    LangEnv(const LangEnv&) = delete;
    LangEnv& operator=(const LangEnv&) = delete;

    pellum::test::TempHome home;
    pellum::test::StubDir stubs;
    pellum::test::TempDir cwd;

    // Writes cwd/locales/<name> (name with ".json").
    void locale_file(const std::string& name, const std::string& json);
    // The staged English translation of the build, as the wizard ships it.
    void use_staged_english();
    // Every staged translation of the build, as the wizard ships them.
    void use_staged_translations();
    // A copy of the staged English texts under `name`, each value prefixed.
    void prefixed_copy(const std::string& name, const std::string& prefix);
    // The answer of `apt-cache search ^language-pack-` and of `locale -a`.
    void apt_packages(const std::vector<std::string>& packages);
    void generated_locales(const std::vector<std::string>& lines);

    // The container; `steps` puts stand-ins in for the network or closing step.
    std::unique_ptr<OOBEPages> make_pages(PageSteps steps = {});

private:
    pellum::test::TempDir tools_;
    std::string old_cwd_;
    std::string old_lang_, old_language_;
    bool had_lang_ = false, had_language_ = false;
};

// The page box of the stack page `name`, whichever step owns it.
Gtk::Box& page_box(OOBEPages& pages, const std::string& name);
// Texts of every label (button labels included) under a widget, in tree order.
std::vector<std::string> texts_under(void* gtk_widget);
// The first button under a widget whose label is `label`; nullptr when none.
void* find_button(void* gtk_widget, const std::string& label);
// Runs the main loop until it is idle (layout, idle callbacks).
void settle();
// Puts `content` into `win` at the given size, shows it and lets it lay out.
void show_in_window(Gtk::Window& win, Gtk::Widget& content, int width, int height);
std::string staged_dir();
// The text of `key` in the staged translation `code` (such as de_DE).
std::string staged_text(const std::string& code, const std::string& key);
// GTK and gtkmm, once per process.
void init_gtkmm();

}  // namespace langtest
