#include <gtkmm/main.h>

#include "core/log.hpp"
#include "core/translation.hpp"

int main(int argc, char** argv) {
    try {
        pellum::load_translation_component();
    } catch (const std::exception& e) {
        pellum::log_error_line(e.what());
        return 1;
    }
    Gtk::Main kit(argc, argv);
    return 0;
}
