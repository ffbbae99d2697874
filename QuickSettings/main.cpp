// pellum-qs: the quick-settings panel. Runs with its data folder (ui/,
// locales/) as working directory; SIGUSR1 opens and closes it.
#include <exception>

#include <gtkmm/main.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process_start.hpp"
#include "core/translation.hpp"
#include "pellum_qs.hpp"

int main() {
    pellum::normalize_process_start();
    try {
        // Command-line arguments are not the panel's business: GTK sees none.
        int argc = 1;
        char name[] = "pellum-qs";
        char* args[] = {name, nullptr};
        char** argv = args;
        Gtk::Main kit(argc, argv);
        pellum::install_loop_exception_boundary();
        pellum::load_translation_component();
        Pellum_QS panel;
        kit.run();
        return 0;
    } catch (const Glib::Error& e) {
        pellum::log_error_line(e.what().raw());
    } catch (const std::exception& e) {
        pellum::log_error_line(e.what());
    }
    return 1;
}
