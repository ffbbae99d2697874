#pragma once
// One test's world for the closing pages: the language tests' world (HOME,
// stand-ins, locales) with the staged English texts, the stand-ins these
// pages start, and the page container shown in a window.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/window.h>

#include "core/process.hpp"

#include "../language/lang_env.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/oobe_pages.hpp"

namespace closingtest {

class ClosingEnv {
public:
    ClosingEnv();
    ~ClosingEnv();

    langtest::LangEnv lang;
    int completed = 0;  // calls of the completion callback
    std::unique_ptr<OOBEPages> pages;
    std::unique_ptr<Gtk::Window> window;  // made by start()

    // Builds the container and shows it in `window`, which becomes its main window.
    void start();
    ClosingStep& closing();
    std::string page() const;
    // Clicks the button labelled with the text of `label_key` on the page shown.
    void click(const std::string& label_key);
    // Puts the cloud sign-in stand-in on PATH; `signs_in_as` non-empty makes
    // it record that user at once.
    void orbisk_standin(const std::string& signs_in_as);
    // A focus change of the main window, as the window system reports it.
    void focus(bool in);
    // Commands of the stand-ins' log, one vector per call.
    std::vector<std::vector<std::string>> calls_of(const std::string& command) const;
};

// Standard output written while `fn` runs, split into lines.
std::vector<std::string> output_of(const std::function<void()>& fn);

}  // namespace closingtest
