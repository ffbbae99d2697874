#include "shell/embarko_utility.hpp"

#include <stdexcept>

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "core/json_util.hpp"
#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "shell/embarko_final.hpp"
#include "shell/globals.hpp"
#include "shell/gst_startup.hpp"
#include "shell/gtk_util.hpp"
#include "shell/state_file.hpp"

void ShellStages::exit_now(int status) { pellum::end_process(status); }

EmbarkoUtility::EmbarkoUtility(ShellStages stages) : stages_(std::move(stages)) {
    try {
        builder = Gtk::Builder::create();
        builder->add_from_file("ui/app.glade");
        auto css = Gtk::CssProvider::create();
        css->load_from_path("ui/app.css");
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    } catch (const Glib::Error& e) {
        throw std::runtime_error(e.what());
    }
    if (!gtk_builder_get_object(builder->gobj(), "embarkoutil_window"))
        throw std::runtime_error("ui/app.glade has no object \"embarkoutil_window\"");
    builder->get_widget("embarkoutil_window", window);
    if (!window) throw std::runtime_error("\"embarkoutil_window\" in ui/app.glade is no window");
    // A missing stage container or theme preview fails where it is first used.
    if (gtk_builder_get_object(builder->gobj(), "embarkoutil_dialogs")) builder->get_widget("embarkoutil_dialogs", dialogs);
    if (gtk_builder_get_object(builder->gobj(), "box_theme_prev")) builder->get_widget("box_theme_prev", THEMEPREV);

    // The wizard is the session's first-setup screen: it never closes on request.
    window->signal_delete_event().connect([](GdkEventAny*) { return true; });
    window->set_title("com.talvex.corvane.pellum.embarkoutil");
    window->fullscreen();
    window->show_all();
    choose_stage();
}

EmbarkoUtility::~EmbarkoUtility() {
    *alive_ = false;
    // Not while gst_init still runs on its worker (a test's process ending).
    if (shell::gstreamer_started()) shell::wait_for_gstreamer();
    for (auto& c : timers_) c.disconnect();
    intro_vid.reset();
    // The preview belongs to our builder; it goes with it.
    Gtk::Widget* preview = nullptr;
    if (gtk_builder_get_object(builder->gobj(), "box_theme_prev")) builder->get_widget("box_theme_prev", preview);
    if (THEMEPREV == preview) THEMEPREV = nullptr;
    delete window;
}

void EmbarkoUtility::choose_stage() {
    if (!CONFIG.is_object())
        throw std::runtime_error("the state record in " + state_file_path() + " is not a JSON object");
    // Every stage but the final page can lead to the video; GStreamer gets
    // ready on a worker while the first screens are up.
    if (!(pellum::is_set(CONFIG, "hw_test_done") && pellum::is_set(CONFIG, "oobe_pages_done")))
        shell::start_gstreamer(EmbedBasicVideoPlayer::element_factories());
    if (!pellum::is_set(CONFIG, "hw_test_done")) {
        if (!has_hardware_acceleration()) {
            ShowHardwareAccelWarning();
        } else if (is_running_in_vm()) {
            ShowVMWarning();
        } else {
            start_hw_test(&EmbarkoUtility::GstIntroVid);
        }
    } else if (!pellum::is_set(CONFIG, "oobe_pages_done")) {
        GstIntroVid();
    } else {
        AddEmbarkoFinal();
    }
}

Gtk::Container& EmbarkoUtility::stage_container() {
    if (!dialogs) throw std::runtime_error("ui/app.glade has no container \"embarkoutil_dialogs\"");
    return *dialogs;
}

bool EmbarkoUtility::is_running_in_vm() { return stages_.is_running_in_vm(); }
bool EmbarkoUtility::has_hardware_acceleration() { return stages_.has_hardware_acceleration(); }

void EmbarkoUtility::start_hw_test(void (EmbarkoUtility::*after_destroy)()) {
    Gtk::Widget* page = stages_.hw_test();
    hw_test = page;
    // The page tells of its end only by going away.
    shell::connect_destroy(*page, [this, alive = alive_, after_destroy] {
        if (!*alive) return;
        hw_test = nullptr;
        (this->*after_destroy)();
    });
    stage_container().add(*page);
    window->show_all();
}

void EmbarkoUtility::ChangeBgClass(const std::string& classname) {
    window->get_style_context()->add_class("embarkotutil_bg_" + classname);
}

void EmbarkoUtility::SkipToOOBE() {
    ChangeBgClass("corvane4");
    if (!pellum::is_set(CONFIG, "oobe_pages_done")) ShowOOBEPages();
    else AddEmbarkoFinal();
}

void EmbarkoUtility::ShowOOBEPages() {
    // The page container switches the process's language (setenv), which
    // must not happen while gst_init reads the environment on its worker.
    // After the video it is long done; only the way past the video can
    // find it still running.
    if (shell::gstreamer_started()) shell::wait_for_gstreamer();
    Gtk::Widget* pages = stages_.oobe_pages([this] { on_oobe_pages_complete(); }, *window);
    oobe_pages = pages;
    stage_container().add(*pages);
    window->show_all();
}

void EmbarkoUtility::on_oobe_pages_complete() {
    try {
        mark_done_and_write({"oobe_pages_done", "oobe_done"});
    } catch (const std::exception& e) {
        // The wizard stays on its last page; pressing the button again retries.
        pellum::log_error_line(e.what());
        return;
    }
    pellum::log_line("OOBE completed successfully!");
    stages_.exit_process(0);
}

void EmbarkoUtility::AddEmbarkoFinal() {
    Gtk::Widget* page = stages_.final_page ? stages_.final_page()
                                           : Gtk::make_managed<EmbarkoFinal>(stages_.exit_process);
    stage_container().add(*page);
    window->show_all();
}
