/*
 * Shows the closing page and, on the button press, waits for the desktop theme to settle, records
 * oobe_done and ends the process.
 */
#include "shell/embarko_final.hpp"

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/translation.hpp"
#include "shell/desktop_theme.hpp"
#include "shell/labels.hpp"
#include "shell/state_file.hpp"

using pellum::str_tr;

EmbarkoFinal::EmbarkoFinal(std::function<void(int)> exit_process)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), button(str_tr("oobe.final.finish_btn")), exit_process_(std::move(exit_process)) {
    // The stage container gives a stage the whole screen; the page sits in
    // its middle at its own size, as the setup pages do.
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.final.title")));
    add(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.final.desc"), Gtk::JUSTIFY_CENTER));
    pack_start(button, false, false, 0);
    button.signal_clicked().connect([this] { on_finish_clicked(&button); });
}

void EmbarkoFinal::on_finish_clicked(Gtk::Button*) {
    if (ending_) return;
    ending_ = true;
    button.set_sensitive(false);
    // The wait can outlast this page. The weak pointer expires with alive_, so a late callback
    // returns before touching any member.
    std::weak_ptr<const bool> alive = alive_;
    shell::DesktopTheme::get().when_settled([this, alive] {
        if (!alive.lock()) return;
        try {
            mark_done_and_write({"oobe_done"});
            pellum::log_line("OOBE marked as complete");
        } catch (const std::exception& e) {
            pellum::log_line(std::string("Error saving config: ") + e.what());
        }
        // Runs even when the state could not be saved: the error is logged and the process still
        // ends with status 0.
        if (exit_process_) exit_process_(0);
        else pellum::end_process(0);
    });
}
