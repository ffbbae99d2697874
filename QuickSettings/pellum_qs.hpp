#pragma once
// The quick-settings panel: one object per process. Its window comes from
// ui/app.glade and becomes a hidden layer surface anchored to the
// bottom-right corner; SIGUSR1 opens and closes it. The methods are spread
// over one source file per area (pellum_qs.cpp: start-up and the show/hide
// cycle; theme_colors.cpp, sliders.cpp, controls.cpp, audio_devices.cpp,
// music_player.cpp).
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "album_art.hpp"
#include "panel_text.hpp"

namespace qs {
// Blocks a handler for a scope: code showing a value must not run the
// handler meant for a person's change.
class BlockedHandler {
public:
    explicit BlockedHandler(sigc::connection& c) : c_(c), was_(c.block()) {}
    ~BlockedHandler() { c_.block(was_); }
    BlockedHandler(const BlockedHandler&) = delete;
    BlockedHandler& operator=(const BlockedHandler&) = delete;

private:
    sigc::connection& c_;
    bool was_;
};

// How a refresh reads a tool: its output up to kMaxToolOutput, for at most
// a few seconds; past either the read counts as failed (RunResult::incomplete).
pellum::RunOptions read_options();
// How a person's action runs its command: with the panel's own streams, for
// at most a few seconds; past that its process group is killed.
pellum::RunOptions action_options();
// How a session action (log out, suspend, restart, power off) runs: with the
// panel's own streams and no time-out, as it may wait on an authentication
// prompt or a busy system for as long as the person takes.
pellum::RunOptions session_action_options();

// Commands of a person's actions that may wait for their turn: a hanging
// command and a burst of clicks must not grow the queue without end.
inline constexpr std::size_t kMaxWaitingActions = 16;
}  // namespace qs

class Pellum_QS {
public:
    Pellum_QS();
    ~Pellum_QS();
    Pellum_QS(const Pellum_QS&) = delete;
    Pellum_QS& operator=(const Pellum_QS&) = delete;

    // Start-up and window.
    void setup_window();
    // Show and hide cycle.
    void signal_handler(int signum);
    void _on_stack_transition();
    // Theme colours.
    void setup_css();
    std::pair<Gdk::RGBA, Gdk::RGBA> get_theme_colors();
    void update_colors();
    void on_theme_changed();
    // Sliders.
    void setup_sliders();
    void update_slider_states();
    void on_brightness_changed(Gtk::Scale* slider);
    void on_volume_changed(Gtk::Scale* slider);
    // Toggles and action buttons.
    void setup_controls();
    // The toggles and buttons with a text label: the three toggles, KDE
    // Connect, then the session actions.
    std::vector<Gtk::Button*> labelled_buttons();
    void update_button_states();
    void on_wifi_toggled(Gtk::ToggleButton* button);
    void on_airplane_toggled(Gtk::ToggleButton* button);
    void on_bluetooth_toggled(Gtk::ToggleButton* button);
    void on_kde_connect_clicked(Gtk::Button* button);
    void on_pc_shutdown_clicked(Gtk::Button* button);
    void on_pc_reboot_clicked(Gtk::Button* button);
    void on_pc_sleep_clicked(Gtk::Button* button);
    void on_pc_logout_clicked(Gtk::Button* button);
    // Audio devices, popover and effects switch.
    void setup_volume_popover();
    void setup_audio_boxes();
    void update_audio_devices();
    // `default_name`: the device shown as chosen (the first when none is named so).
    void add_audio_device_buttons(const std::vector<qs::AudioDevice>& devices, Gtk::Box* box, bool input,
                                  const std::string& default_name);
    void on_volume_popover_button_clicked(Gtk::Button* button);
    void on_input_device_toggled(Gtk::RadioButton* button, const std::string& device_name);
    void on_output_device_toggled(Gtk::RadioButton* button, const std::string& device_name);
    void on_enable_easyeffects(Gtk::CheckButton* btn);
    // Bounds the popover's device lists to what the output (or, without a
    // layer surface, the window) holds around its button.
    void fit_volume_popover();
    // Media card.
    void setup_music_player();
    bool update_music_player();
    void update_music_player_ui(const std::string& status, const std::string& artist, const std::string& title,
                                const std::string& length, const std::string& position, const std::string& album_url);
    void reset_music_player_ui();
    void on_prev_button_clicked(Gtk::Button* button);
    void on_play_pause_button_clicked(Gtk::Button* button);
    void on_next_button_clicked(Gtk::Button* button);

    Glib::RefPtr<Gtk::Builder> builder;
    // Kept as GTK's own object: a gtkmm wrapper would own the top-level
    // window and never let it be destroyed, and its "destroy" ends the loop.
    GtkWindow* window = nullptr;
    Gtk::Stack* stack = nullptr;
    Gtk::ToggleButton* wifi_toggle = nullptr;
    Gtk::ToggleButton* airplane_toggle = nullptr;
    Gtk::ToggleButton* bluetooth_toggle = nullptr;
    Gtk::Button* kde_connect_button = nullptr;
    Gtk::Button* pc_shutdown_button = nullptr;
    Gtk::Button* pc_reboot_button = nullptr;
    Gtk::Button* pc_sleep_button = nullptr;
    Gtk::Button* pc_logout_button = nullptr;
    Gtk::Scale* brightness_slider = nullptr;
    Gtk::Scale* volume_slider = nullptr;
    Gtk::Popover* volume_popover = nullptr;
    Gtk::Button* volume_popover_button = nullptr;
    Gtk::Box* input_audio_box = nullptr;
    Gtk::Box* output_audio_box = nullptr;
    Gtk::CheckButton* easyeffects_audio_checkbox = nullptr;
    Gtk::Label* artist_label = nullptr;
    Gtk::Label* song_label = nullptr;
    Gtk::ProgressBar* song_progressbar = nullptr;
    Gtk::Button* prev_button = nullptr;
    Gtk::Box* play_pause_button_box = nullptr;
    Gtk::Button* next_button = nullptr;
    Gtk::Button* play_pause_button = nullptr;
    bool _debounce = false;
    Glib::RefPtr<Gtk::CssProvider> _mp_css;
    Glib::RefPtr<Gtk::CssProvider> css_provider;

private:
    // What a person has done to one control, as a refresh sees it: a read
    // begun before the latest move, or while a command of the control waits
    // or runs, would show the state that the person has just changed.
    struct ControlMoves {
        unsigned long moves = 0;  // moves and ends of their commands so far
        unsigned commands = 0;    // its commands waiting or running
        // The mark a read takes as it begins; none while a command is due.
        std::optional<unsigned long> at_read() const {
            return commands ? std::nullopt : std::optional<unsigned long>(moves);
        }
        bool unmoved_since(std::optional<unsigned long> mark) const { return mark && *mark == moves; }
    };
    // A command of a person's action waiting for its turn.
    struct Action {
        std::vector<std::string> argv;
        ControlMoves* control = nullptr;  // none for the buttons
        bool merge = false;               // a later move of the control replaces it while it waits
        std::function<void()> then;       // on the main loop, once the command has ended
        // On the main loop, once the command has failed (or never ran): reads
        // the control again, so it shows what the system has, not the move.
        std::function<void()> reread;
    };
    // At most one refresh of a kind runs at a time; one asked for meanwhile
    // runs once after it.
    struct RefreshSlot {
        bool running = false;
        bool again = false;
    };
    // Runs `probe` on a worker and what it returns (if anything) on the main
    // loop; `again` starts the refresh anew when one was asked for meanwhile.
    void refresh(RefreshSlot& slot, const char* name, std::function<void()> again,
                 std::function<std::function<void()>()> probe);
    // Runs `work` on a worker, then on the main loop what it returned (if
    // anything) and `done`, while the panel lives. False, with neither run,
    // when the worker cannot start.
    bool on_worker(const char* name, std::function<std::function<void()>()> work, std::function<void()> done);
    void start_media_poll();
    template <typename T>
    T* object(const char* id);
    // The end of a switch, whether the stack animated it or not.
    void transition_ended();
    void switch_stack(const char* name);
    // Queues the command of a person's action; the commands run one at a
    // time on a worker, in the order of the actions.
    void run_handler_command(std::vector<std::string> argv, ControlMoves* control = nullptr, bool merge = false,
                             std::function<void()> then = {}, std::function<void()> reread = {});
    void start_next_action();
    // The end of a queued command (`failed`: it did not run or did not succeed).
    void action_ended(Action& action, bool failed);
    // A session action starts at once on its own worker, beside the queue;
    // another asked for while one runs is not run.
    void run_session_action(std::vector<std::string> argv);
    // Keeps each label's translation key (before translate_gtk replaces it)
    // and its text in every shipped language.
    void read_button_label_keys();
    // A label at least as wide as its text in every shipped language, so one
    // width serves every language and no label is ever cut.
    void fit_button_label(Gtk::Label* label, const std::string& key);
    // Keeps the panel within the height of the output it shows on.
    void fit_to_output();
    // SIGTERM, SIGINT, SIGHUP: the panel's private files go, then the process.
    void end_by_signal(int signum);
    void set_play_pause_icon(const char* icon_name);
    void load_art(const std::string& url);
    void set_closed_class(bool on);
    void stop_callbacks();
    void window_destroyed();

    pellum::AliveToken alive_ = pellum::make_alive_token();
    Glib::RefPtr<Gtk::CssProvider> base_css_;
    guint sigusr1_source_ = 0;
    gulong destroy_handler_ = 0;
    bool window_gone_ = false;
    // A switch started a stack transition whose end has not been seen yet.
    bool awaiting_transition_ = false;
    sigc::connection stack_conn_;
    sigc::connection theme_conn_;
    sigc::connection poll_timer_;
    sigc::connection close_switch_timer_;
    sigc::connection close_hide_timer_;
    std::vector<sigc::connection> art_timers_;
    std::deque<Action> actions_;
    bool action_running_ = false;
    bool session_action_running_ = false;
    std::vector<guint> end_signal_sources_;
    // The keys of the eight button labels (read before translation) and, for
    // each, its text in every shipped language.
    std::vector<std::string> button_label_keys_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> button_label_texts_;  // (language, text)
    // Each label's width for a font, once measured: a style change that
    // keeps the font (a toggle checked) costs no measuring.
    std::map<std::string, int> button_label_widths_;
    Gtk::ScrolledWindow* content_scroller_ = nullptr;
    Gtk::ScrolledWindow* device_scroller_ = nullptr;
    // The three radios count as one control: switching one changes what
    // another shows. Each device list is one.
    ControlMoves brightness_moves_, volume_moves_, radio_moves_, input_moves_, output_moves_;
    bool art_loading_ = false;
    std::optional<std::string> art_pending_;
    // A load whose worker could not start: tried again at the next poll.
    std::optional<std::string> art_unstarted_;
    std::shared_ptr<qs::ArtStore> art_store_;
    RefreshSlot radio_refresh_, slider_refresh_, device_refresh_, media_refresh_;
    // The handlers a refresh blocks while it shows what it read.
    sigc::connection brightness_conn_, volume_conn_, wifi_conn_, airplane_conn_, bluetooth_conn_;
};
