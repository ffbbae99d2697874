// EmbarkoUtil: the first-setup wizard. Runs with its data folder (ui/,
// locales/) as working directory.
#include <exception>

#include <gtkmm/main.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process_start.hpp"
#include "core/translation.hpp"
#include "hwcheck/hw_test.hpp"
#include "pages/language/early_answers.hpp"
#include "pages/oobe_pages.hpp"
#include "shell/embarko_utility.hpp"
#include "shell/globals.hpp"
#include "shell/state_file.hpp"

namespace {

ShellStages real_stages() {
    ShellStages stages;
    stages.hw_test = [] { return Gtk::make_managed<HwTest>(); };
    stages.oobe_pages = [](std::function<void()> on_complete_callback, Gtk::Window& main_window) {
        auto* pages = Gtk::make_managed<OOBEPages>(std::move(on_complete_callback));
        pages->main_window = &main_window;
        return pages;
    };
    return stages;
}

int start(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    pellum::install_loop_exception_boundary();
    if (!DBUS_AVAILABLE) pellum::log_line("Warning: dbus module not available, WiFi features will be disabled");
    pellum::load_translation_component();
    load_state_file();
    if (pellum::init_locale("locales") != 0) throw std::runtime_error("cannot load the translations in 'locales'");
    THEMEPREV = nullptr;
    EmbarkoUtility app(real_stages());
    // Asked while the earlier stages are on screen (nothing is drawn before
    // kit.run()), so the setup pages find the answers ready.
    if (!pellum::is_set(CONFIG, "oobe_pages_done")) early_answers::start_first_pages();
    kit.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pellum::normalize_process_start();
    try {
        return start(argc, argv);
    } catch (const Glib::Error& e) {
        pellum::log_error_line(e.what().raw());
    } catch (const std::exception& e) {
        pellum::log_error_line(e.what());
    }
    return 1;
}
