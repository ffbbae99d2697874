#pragma once
// One test's world for the hardware-check page: a temporary HOME, stand-ins
// first on PATH for every outside command the page runs (the service's
// tools, dpkg, the default-application manager, sudo, systemctl), and
// translations whose placeholders show in the texts.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk
class HwTest;

namespace hwtest {

class PageEnv {
public:
    PageEnv();
    ~PageEnv();
    PageEnv(const PageEnv&) = delete;
    PageEnv& operator=(const PageEnv&) = delete;

    pellum::test::TempHome home;
    pellum::test::StubDir stubs;
    pellum::test::TempDir cwd;

    // A new page in a shown window (the window owns it), once its
    // default-application set-up has made its eleven runs.
    HwTest& make_page();
    std::string state_path() const;

private:
    std::string old_cwd_, old_lang_;
    bool had_lang_ = false;
    std::vector<std::unique_ptr<Gtk::Window>> windows_;
};

// What a widget tree shows, in tree order: "label:TEXT", "button:LABEL",
// "expander:LABEL", "image:ICON", "progress", "terminal", "text:TEXT" (a
// text view); widgets that are
// not visible are left out with everything under them.
std::vector<std::string> shown(Gtk::Widget& root);
// The visible button whose label is `label`, else nullptr.
Gtk::Widget* button(Gtk::Widget& root, const std::string& label);
// Runs the main loop until `done()`; false after the time-out.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void settle();

}  // namespace hwtest
