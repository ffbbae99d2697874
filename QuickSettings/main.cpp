// pellum-qs: the quick-settings panel. Runs with its data folder (ui/,
// locales/) as working directory; SIGUSR1 opens and closes it.
#include <csignal>
#include <exception>

#include <gtkmm/main.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process_start.hpp"
#include "core/translation.hpp"
#include "pellum_qs.hpp"

namespace {
// SIGUSR1 ends a process by default, and the session may send it while the
// panel still starts (its shortcut pressed at log-in). Blocked from the
// program's first instructions, before any library's initialiser, it waits
// until the panel's handler is in place (Pellum_QS()); the threads started
// meanwhile keep it blocked.
void block_sigusr1(int, char**, char**) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const block_sigusr1_at_start)(int, char**, char**) = block_sigusr1;
}  // namespace

int main() {
    pellum::normalize_process_start({SIGUSR1});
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
