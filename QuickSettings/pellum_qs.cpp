#include "pellum_qs.hpp"

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <pthread.h>

#include <glib-unix.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include "core/log.hpp"
#include "core/translation.hpp"

pellum::RunOptions qs::read_options() {
    pellum::RunOptions opts;
    opts.max_output = kMaxToolOutput;
    opts.timeout = std::chrono::seconds(5);
    return opts;
}

// The same time-out as a read; nothing is captured.
pellum::RunOptions qs::action_options() {
    pellum::RunOptions opts = read_options();
    opts.capture = false;
    return opts;
}

pellum::RunOptions qs::session_action_options() {
    pellum::RunOptions opts;
    opts.capture = false;
    return opts;
}

template <typename T>
T* Pellum_QS::object(const char* id) {
    T* w = nullptr;
    builder->get_widget(id, w);
    if (!w) throw std::runtime_error(std::string("ui/app.glade lacks the object ") + id);
    return w;
}

// Explicit uses for the other areas' files.
template Gtk::ToggleButton* Pellum_QS::object<Gtk::ToggleButton>(const char*);
template Gtk::Button* Pellum_QS::object<Gtk::Button>(const char*);
template Gtk::Box* Pellum_QS::object<Gtk::Box>(const char*);
template Gtk::Popover* Pellum_QS::object<Gtk::Popover>(const char*);
template Gtk::CheckButton* Pellum_QS::object<Gtk::CheckButton>(const char*);
template Gtk::Label* Pellum_QS::object<Gtk::Label>(const char*);
template Gtk::ProgressBar* Pellum_QS::object<Gtk::ProgressBar>(const char*);
template Gtk::ScrolledWindow* Pellum_QS::object<Gtk::ScrolledWindow>(const char*);

Pellum_QS::Pellum_QS() {
    builder = Gtk::Builder::create();
    builder->add_from_file("ui/app.glade");
    read_button_label_keys();
    pellum::init_locale("./locales");
    pellum::translate_gtk(builder->gobj());
    setup_css();
    setup_window();
    setup_controls();
    setup_sliders();
    setup_volume_popover();
    setup_audio_boxes();
    setup_music_player();
    _debounce = false;
    stack_conn_ = stack->property_transition_running().signal_changed().connect([this] {
        pellum::guarded("stack transition", [this] { _on_stack_transition(); });
    });
    _mp_css = Gtk::CssProvider::create();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), _mp_css, GTK_STYLE_PROVIDER_PRIORITY_USER);
    // Handled on the main loop, never in the signal's own context.
    sigusr1_source_ = g_unix_signal_add(
        SIGUSR1,
        [](gpointer self) -> gboolean {
            pellum::guarded("SIGUSR1", [self] { static_cast<Pellum_QS*>(self)->signal_handler(SIGUSR1); });
            return G_SOURCE_CONTINUE;
        },
        this);
    // main() blocks SIGUSR1 from the start, so one sent before now waited;
    // with the handler in place it is taken, once, as soon as the loop runs.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    // Ending the panel by a signal takes its private art folder with it.
    using EndSignal = std::pair<Pellum_QS*, int>;
    for (int signum : {SIGTERM, SIGINT, SIGHUP})
        end_signal_sources_.push_back(g_unix_signal_add_full(
            G_PRIORITY_HIGH, signum,
            [](gpointer data) -> gboolean {
                auto* slot = static_cast<EndSignal*>(data);
                slot->first->end_by_signal(slot->second);
                return G_SOURCE_CONTINUE;
            },
            new EndSignal(this, signum), [](gpointer data) { delete static_cast<EndSignal*>(data); }));
    update_button_states();
    update_slider_states();
    update_audio_devices();
    // The media card is polled only while the panel is shown.
    css_provider = Gtk::CssProvider::create();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css_provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    theme_conn_ = Gtk::Settings::get_default()->property_gtk_theme_name().signal_changed().connect(
        [this] { pellum::guarded("theme change", [this] { on_theme_changed(); }); });
    update_colors();
}

Pellum_QS::~Pellum_QS() {
    stop_callbacks();
    auto screen = Gdk::Screen::get_default();
    for (const auto& p : {base_css_, _mp_css, css_provider})
        if (p) Gtk::StyleContext::remove_provider_for_screen(screen, p);
    if (!window_gone_) {
        g_signal_handler_disconnect(window, destroy_handler_);
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

// Nothing queued for the panel's widgets may run once they have gone.
void Pellum_QS::stop_callbacks() {
    alive_.reset();
    if (sigusr1_source_) g_source_remove(sigusr1_source_);
    sigusr1_source_ = 0;
    for (guint id : end_signal_sources_) g_source_remove(id);
    end_signal_sources_.clear();
    for (auto* c : {&stack_conn_, &theme_conn_, &poll_timer_, &close_switch_timer_, &close_hide_timer_})
        c->disconnect();
    for (auto& c : art_timers_) c.disconnect();
}

void Pellum_QS::window_destroyed() {
    window_gone_ = true;
    stop_callbacks();
}

void Pellum_QS::setup_window() {
    window = GTK_WINDOW(gtk_builder_get_object(builder->gobj(), "qs_win"));
    if (!window) throw std::runtime_error("ui/app.glade lacks the object qs_win");
    builder->get_widget("qs_anim_stack", stack);
    if (!stack) throw std::runtime_error("ui/app.glade lacks the object qs_anim_stack");
    content_scroller_ = object<Gtk::ScrolledWindow>("qs_content_scroller");
    destroy_handler_ = g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        static_cast<Pellum_QS*>(self)->window_destroyed();
        if (gtk_main_level() > 0) gtk_main_quit();
    }), this);
    GtkWindow* w = window;
    // Without a layer-shell compositor (an X display) it stays a plain window.
    if (!gtk_layer_is_supported()) return;
    gtk_layer_init_for_window(w);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
}

void Pellum_QS::signal_handler(int) {
    if (_debounce) return;
    _debounce = true;
    if (stack->get_visible_child_name() == "empty") {
        // A close still waiting to hide the window must not hide this open.
        close_hide_timer_.disconnect();
        close_switch_timer_.disconnect();
        fit_to_output();
        gtk_widget_show_all(GTK_WIDGET(window));
        start_media_poll();
        switch_stack("quick_settings");
        set_closed_class(false);
        return;
    }
    set_closed_class(true);
    poll_timer_.disconnect();
    close_switch_timer_ = Glib::signal_timeout().connect(
        [this] {
            pellum::guarded("close", [this] { switch_stack("empty"); });
            return false;
        },
        50);
    close_hide_timer_ = Glib::signal_timeout().connect(
        [this] {
            gtk_widget_hide(GTK_WIDGET(window));
            // A stack hidden mid-transition stops without ever saying so.
            if (awaiting_transition_) transition_ended();
            return false;
        },
        300);
}

// A switch that runs no transition (animations off, no transition in the
// description) ends at once.
void Pellum_QS::switch_stack(const char* name) {
    stack->set_visible_child(name);
    awaiting_transition_ = stack->get_transition_running();
    if (!awaiting_transition_) transition_ended();
}

void Pellum_QS::_on_stack_transition() {
    if (stack->get_transition_running() || !awaiting_transition_) return;
    transition_ended();
}

void Pellum_QS::transition_ended() {
    awaiting_transition_ = false;
    // Shown, the panel knows its output.
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) fit_to_output();
    update_button_states();
    update_slider_states();
    update_audio_devices();
    _debounce = false;
}

void Pellum_QS::set_closed_class(bool on) {
    GtkStyleContext* ctx = gtk_widget_get_style_context(GTK_WIDGET(window));
    if (on) gtk_style_context_add_class(ctx, "closed");
    else gtk_style_context_remove_class(ctx, "closed");
}

void Pellum_QS::end_by_signal(int signum) {
    pellum::guarded("end", [this] {
        if (art_store_) art_store_->close();
    });
    // Ended as by the signal itself, so whoever started the panel sees why.
    std::fflush(nullptr);
    std::signal(signum, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signum);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(signum);
    pellum::end_process(128 + signum);
}

// Taller than its output, the panel scrolls: the output it shows on (or,
// before it has shown, the display's first) bounds its content's height.
void Pellum_QS::fit_to_output() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (gtk_layer_is_layer_window(window)) monitor = gtk_layer_get_monitor(window);
    if (!monitor && gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window)))
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.height > 0) content_scroller_->set_max_content_height(area.height);
}

bool Pellum_QS::on_worker(const char* name, std::function<std::function<void()>()> work, std::function<void()> done) {
    return pellum::run_worker(name, [alive = std::weak_ptr<const bool>(alive_), name, work = std::move(work),
                              done = std::move(done)]() mutable {
        std::function<void()> apply;
        pellum::guarded(name, [&] { apply = work(); });
        // Posted whatever `work` found, so whoever waits on `done` is freed.
        pellum::post_to_main(alive, [name, apply = std::move(apply), done = std::move(done)] {
            if (apply) pellum::guarded(name, apply);
            pellum::guarded(name, done);
        });
    });
}

void Pellum_QS::refresh(RefreshSlot& slot, const char* name, std::function<void()> again,
                        std::function<std::function<void()>()> probe) {
    if (slot.running) {
        slot.again = true;
        return;
    }
    slot.running = true;
    // The slot is the panel's: `done` runs only while the panel lives.
    bool started = on_worker(name, std::move(probe), [&slot, again = std::move(again)] {
        slot.running = false;
        if (slot.again) {
            slot.again = false;
            again();
        }
    });
    // Not started: the next ask tries again.
    if (!started) slot.running = false;
}

void Pellum_QS::run_handler_command(std::vector<std::string> argv, ControlMoves* control, bool merge,
                                    std::function<void()> then, std::function<void()> reread) {
    Action action{std::move(argv), control, merge, std::move(then), std::move(reread)};
    if (control) {
        // A drag: the value that waits gives way to the latest one.
        auto waiting = merge ? std::find_if(actions_.begin(), actions_.end(),
                                            [&](const Action& a) { return a.merge && a.control == control; })
                             : actions_.end();
        if (waiting != actions_.end()) {
            actions_.erase(waiting);
            --control->commands;
        }
        ++control->moves;
        ++control->commands;
    }
    // Past the bound the click is not run, and its control shows the system again.
    if (actions_.size() >= qs::kMaxWaitingActions) {
        pellum::log_error_line("Too many actions waiting: '" + action.argv[0] + "' not run");
        action_ended(action, true);
        return;
    }
    actions_.push_back(std::move(action));
    start_next_action();
}

// One command at a time, so they reach the system in the person's order.
void Pellum_QS::start_next_action() {
    while (!action_running_ && !actions_.empty()) {
        action_running_ = true;
        auto action = std::make_shared<Action>(std::move(actions_.front()));
        actions_.pop_front();
        auto failed = std::make_shared<bool>(true);
        bool started = on_worker("action", [argv = action->argv, failed]() -> std::function<void()> {
            // Its output is the panel's; only a command that could not start or
            // was killed at its time-out is worth a line.
            auto r = pellum::run(argv, qs::action_options());
            if (r.not_found || r.spawn_failed || r.timed_out) pellum::log_error_line(r.failure_text(argv[0]));
            *failed = !r.ok();
            return {};
        }, [this, action, failed] {
            action_running_ = false;
            action_ended(*action, *failed);
            start_next_action();
        });
        // Not started: that action is given up, and the next is tried.
        if (!started) {
            action_running_ = false;
            action_ended(*action, true);
        }
    }
}

void Pellum_QS::action_ended(Action& action, bool failed) {
    if (action.control) {
        ++action.control->moves;
        --action.control->commands;
    }
    if (action.then) pellum::guarded("action", action.then);
    if (failed && action.reread) pellum::guarded("action", action.reread);
}

void Pellum_QS::run_session_action(std::vector<std::string> argv) {
    if (session_action_running_) return;
    session_action_running_ = true;
    bool started = on_worker("session action", [argv = std::move(argv)]() -> std::function<void()> {
        auto r = pellum::run(argv, qs::session_action_options());
        if (r.not_found || r.spawn_failed) pellum::log_error_line(r.failure_text(argv[0]));
        return {};
    }, [this] { session_action_running_ = false; });
    if (!started) session_action_running_ = false;
}
