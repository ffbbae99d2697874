// The hand-off to the system installer: the wait page while it runs, the
// page area taken off the screen after 15 s, and back to "live_env" once
// the installer's process has ended.
#include <exception>
#include <system_error>

#include <glibmm/main.h>
#include <gtkmm/stack.h>

#include "core/log.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/page_parts.hpp"

void ClosingStep::build_installer_wait_page() {
    host_._clear(page_installer_wait);
    closing_parts::fill_wait_page(page_installer_wait, "oobe.installer_wait.title");
}

void ClosingStep::launch_installer() {
    try {
        host_.stack().set_visible_child("installer_wait");
        // Running this shell line is the job; it is fixed text.
        _calamares_proc = pellum::ChildProcess::start({"/bin/sh", "-c", INSTALLER_LINE});
        keep(Glib::signal_timeout().connect_seconds(
            [this] {
                _hide();
                return false;
            },
            15));
        keep(Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &ClosingStep::_check_calamares), 1));
    } catch (const std::system_error& e) {
        pellum::log_line(std::string("[OOBE] Installer launch failed: ") + e.what());
        host_.stack().set_visible_child("live_env");
    } catch (const std::exception& e) {
        pellum::log_line(std::string("[OOBE] Installer launch failed: ") + e.what());
        host_.stack().set_visible_child("live_env");
    }
}

void ClosingStep::_hide() {
    // Reads the handle as it is now: a later start's process counts too.
    if (_calamares_proc && !_calamares_proc->poll()) host_._stack_container().hide();
}

bool ClosingStep::_check_calamares() {
    if (!_calamares_proc) return false;
    if (!_calamares_proc->poll()) return true;
    host_._stack_container().show_all();
    host_.stack().set_visible_child("live_env");
    _calamares_proc.reset();
    return false;
}
