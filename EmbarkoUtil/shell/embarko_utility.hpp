#pragma once
// The wizard's controller: owns the main window and its stage container, and
// chooses and hands over between the stages (warnings, hardware check,
// introduction, setup pages, final page).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "shell/checks.hpp"
#include "shell/embed_basic_video_player.hpp"
#include "shell/gl_renderer.hpp"

// The stages the controller makes, handed to it so that the program wires the
// real pages and a test its own small ones. Each factory returns a new,
// managed widget that the controller adds to its stage container.
struct ShellStages {
    // The hardware-check page; it ends by destroying itself.
    std::function<Gtk::Widget*()> hw_test;
    // The page container, made with its completion callback and given the
    // main window before the controller adds it.
    std::function<Gtk::Widget*(std::function<void()> on_complete_callback, Gtk::Window& main_window)> oobe_pages;
    // The final page; when empty, EmbarkoFinal ending through exit_process.
    std::function<Gtk::Widget*()> final_page;
    std::function<bool()> has_hardware_acceleration = check_hardware_acceleration;
    std::function<bool()> is_running_in_vm = check_running_in_vm;
    // The renderer for the video's sink choice: what the graphics check read
    // from glxinfo when it ran it, else what GTK's GL reports.
    std::function<std::optional<std::string>()> glxinfo_renderer = ::glxinfo_renderer;
    std::function<std::string()> gl_renderer = shell::gtk_gl_renderer;
    // Ends the process with the given status.
    std::function<void(int)> exit_process = exit_now;

    static void exit_now(int status);
};

struct WarningScreen;

class EmbarkoUtility {
public:
    // Builds the main window from ui/app.glade and ui/app.css (relative to the
    // working directory) and enters the first stage. Throws on a start-up
    // failure: a missing file or window, or a state record that is no object.
    explicit EmbarkoUtility(ShellStages stages);
    ~EmbarkoUtility();
    EmbarkoUtility(const EmbarkoUtility&) = delete;
    EmbarkoUtility& operator=(const EmbarkoUtility&) = delete;

    bool is_running_in_vm();
    bool has_hardware_acceleration();
    void ShowHardwareAccelWarning();
    void on_hw_accel_shutdown(Gtk::Button* button);
    void on_hw_accel_continue(Gtk::Button* button);
    void ShowVMWarning();
    void on_vm_shutdown(Gtk::Button* button);
    void on_vm_warning_continue(Gtk::Button* button);
    void SkipToOOBE();
    void GstIntroVid();
    void EosIntroVid();
    void ShowOOBEPages();
    void on_oobe_pages_complete();
    void AddEmbarkoFinal();
    void ChangeBgClass(const std::string& classname);

    Glib::RefPtr<Gtk::Builder> builder;
    Gtk::Window* window = nullptr;
    Gtk::Container* dialogs = nullptr;
    Gtk::Widget* hw_test = nullptr;     // cleared when the page is destroyed
    Gtk::Widget* oobe_pages = nullptr;

    // Introduction state.
    bool _intro_vid_eos_called = false;
    Gtk::Viewport* intro_vid_container = nullptr;
    std::unique_ptr<EmbedBasicVideoPlayer> intro_vid;
    EmbedBasicVideoPlayer::SinkChoice intro_vid_sink = EmbedBasicVideoPlayer::SinkChoice::gl_first;

private:
    void choose_stage();
    Gtk::Container& stage_container();
    void start_hw_test(void (EmbarkoUtility::*after_destroy)());
    void build_warning_screen(const WarningScreen& screen);
    void power_off();
    void AfterBlackTrans(const std::function<void()>& safe_eos);
    void track(sigc::connection c) { timers_.push_back(c); }
    EmbedBasicVideoPlayer::SinkChoice video_sink_choice();

    ShellStages stages_;
    std::vector<sigc::connection> timers_;
    // Cleared first at destruction, so destroy callbacks of pages that go
    // down with the window start no further stage.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
