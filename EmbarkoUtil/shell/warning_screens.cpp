// The graphics-acceleration and virtual-machine warnings: one design, two
// sets of values.
#include <gtkmm/box.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/translation.hpp"
#include "shell/embarko_utility.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

// The text of one warning screen and the handlers of its two buttons. Member-function pointers let
// build_warning_screen serve both warnings without knowing which one it draws.
struct WarningScreen {
    const char* icon;
    const char* icon_failure;
    const char* title_key;
    const char* desc_key;
    const char* shutdown_key;
    const char* continue_key;
    void (EmbarkoUtility::*on_shutdown)(Gtk::Button*);
    void (EmbarkoUtility::*on_continue)(Gtk::Button*);
};

namespace {
const WarningScreen kHwAccelWarning{"dialog-error",
                                    "Could not load error icon: ",
                                    "oobe.hw_accel_warning.title",
                                    "oobe.hw_accel_warning.desc",
                                    "oobe.hw_accel_warning.shutdown_btn",
                                    "oobe.hw_accel_warning.continue_btn",
                                    &EmbarkoUtility::on_hw_accel_shutdown,
                                    &EmbarkoUtility::on_hw_accel_continue};
const WarningScreen kVmWarning{"dialog-warning",
                               "Could not load warning icon: ",
                               "oobe.vm_warning.title",
                               "oobe.vm_warning.desc",
                               "oobe.vm_warning.shutdown_btn",
                               "oobe.vm_warning.continue_btn",
                               &EmbarkoUtility::on_vm_shutdown,
                               &EmbarkoUtility::on_vm_warning_continue};
}  // namespace

void EmbarkoUtility::ShowHardwareAccelWarning() { build_warning_screen(kHwAccelWarning); }
void EmbarkoUtility::ShowVMWarning() { build_warning_screen(kVmWarning); }

// Only adds to the stage container and clears nothing, so a screen already there has to be removed
// first, as on_hw_accel_continue does before ShowVMWarning. The widgets are managed: each belongs
// to the container it is packed into and needs no delete.
void EmbarkoUtility::build_warning_screen(const WarningScreen& screen) {
    auto* warning_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
    warning_box->set_halign(Gtk::ALIGN_CENTER);
    warning_box->set_valign(Gtk::ALIGN_CENTER);
    warning_box->set_margin_top(100);
    warning_box->set_margin_bottom(100);
    warning_box->set_margin_start(100);
    warning_box->set_margin_end(100);

    auto icon_theme = Gtk::IconTheme::get_default();
    // The icon is optional: when the theme cannot supply it, the failure is logged and the screen
    // is built with its text and buttons alone. Two handlers are needed because Glib::Error in
    // gtkmm 3 does not derive from std::exception.
    try {
        auto pixbuf = icon_theme->load_icon(screen.icon, 96, Gtk::IconLookupFlags(0));
        auto* icon = Gtk::make_managed<Gtk::Image>(pixbuf);
        warning_box->pack_start(*icon, false, false, 0);
    } catch (const Glib::Error& e) {
        pellum::log_line(screen.icon_failure + std::string(e.what()));
    } catch (const std::exception& e) {
        pellum::log_line(screen.icon_failure + std::string(e.what()));
    }

    auto* title = Gtk::make_managed<HeaderLabel>(str_tr(screen.title_key));
    title->set_justify(Gtk::JUSTIFY_CENTER);
    warning_box->pack_start(*title, false, false, 0);

    auto* message = Gtk::make_managed<ParagraphLabel>(str_tr(screen.desc_key), Gtk::JUSTIFY_CENTER);
    message->set_max_width_chars(60);
    warning_box->pack_start(*message, false, false, 0);

    auto* btn_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    btn_box->set_halign(Gtk::ALIGN_CENTER);

    auto* shutdown_btn = Gtk::make_managed<Gtk::Button>(str_tr(screen.shutdown_key));
    shutdown_btn->get_style_context()->add_class("destructive-action");
    // The handler pointer is copied into the lambda, so the click does not depend on the `screen`
    // reference, which ends with this call.
    shutdown_btn->signal_clicked().connect([this, shutdown_btn, fn = screen.on_shutdown] { (this->*fn)(shutdown_btn); });
    btn_box->pack_start(*shutdown_btn, false, false, 0);

    auto* continue_btn = Gtk::make_managed<Gtk::Button>(str_tr(screen.continue_key));
    continue_btn->signal_clicked().connect([this, continue_btn, fn = screen.on_continue] { (this->*fn)(continue_btn); });
    btn_box->pack_start(*continue_btn, false, false, 0);

    warning_box->pack_start(*btn_box, false, false, 0);
    stage_container().add(*warning_box);
    // GTK 3 widgets start hidden; without this call the new box and its contents would not appear.
    window->show_all();
}

void EmbarkoUtility::on_hw_accel_shutdown(Gtk::Button*) { power_off(); }
void EmbarkoUtility::on_vm_shutdown(Gtk::Button*) { power_off(); }

// Returns quietly when the command succeeds, leaving the warning on screen until the system stops.
// Any failure is logged and ends the wizard with status 1.
void EmbarkoUtility::power_off() {
    // Output goes to our own streams; no time-out: the system is going down.
    pellum::RunOptions opts;
    opts.capture = false;
    pellum::RunResult res = pellum::run({"systemctl", "poweroff"}, opts);
    if (res.ok()) return;
    // A command that ran and ended with a code gets a text built here, such as "returned non-zero
    // exit status 1."; any other failure, which has no exit code to show, is described by
    // failure_text.
    std::string error = res.exited() ? "Command '['systemctl', 'poweroff']' returned non-zero exit status " +
                                           std::to_string(res.exit_code) + "."
                                     : res.failure_text("systemctl");
    pellum::log_line("Error shutting down: " + error);
    stages_.exit_process(1);
}

// Goes on to the virtual-machine warning when there is cause for it, otherwise straight to the
// hardware test. Emptying the container removes the clicked button as well, so the button argument
// must not be used after that.
void EmbarkoUtility::on_hw_accel_continue(Gtk::Button*) {
    shell::destroy_children(stage_container());
    if (is_running_in_vm()) {
        ShowVMWarning();
        return;
    }
    start_hw_test(&EmbarkoUtility::GstIntroVid);
}

// Ends in the same hardware test as on_hw_accel_continue, but hands it SkipToOOBE in place of
// GstIntroVid.
void EmbarkoUtility::on_vm_warning_continue(Gtk::Button*) {
    shell::destroy_children(stage_container());
    start_hw_test(&EmbarkoUtility::SkipToOOBE);
}
