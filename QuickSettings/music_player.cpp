// The media card: what the current MPRIS player plays, through playerctl.
#include "core/process.hpp"
#include "core/text.hpp"
#include "pellum_qs.hpp"

void Pellum_QS::setup_music_player() {
    artist_label = object<Gtk::Label>("artist_label");
    song_label = object<Gtk::Label>("song_label");
    song_progressbar = object<Gtk::ProgressBar>("song_progressbar");
    prev_button = object<Gtk::Button>("prev_button");
    play_pause_button_box = object<Gtk::Box>("play_pause_button_empty_gtkbox");
    next_button = object<Gtk::Button>("next_button");
    prev_button->signal_clicked().connect([this] { on_prev_button_clicked(prev_button); });
    next_button->signal_clicked().connect([this] { on_next_button_clicked(next_button); });
    play_pause_button = Gtk::make_managed<Gtk::Button>();
    play_pause_button->signal_clicked().connect([this] { on_play_pause_button_clicked(play_pause_button); });
    play_pause_button_box->pack_start(*play_pause_button, true, true, 0);
    play_pause_button->show();
}

bool Pellum_QS::update_music_player() {
    // A player that never answers holds up one poll, not one more each second.
    if (poll_running_->exchange(true)) return true;
    pellum::run_worker("media poll", [alive = std::weak_ptr<const bool>(alive_), this, running = poll_running_] {
        struct Done {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Done() { flag->store(false); }
        } done{running};
        auto value = [](const std::vector<std::string>& argv, bool* started) {
            auto r = pellum::run(argv);
            *started = !r.not_found && !r.spawn_failed;
            return std::string(pellum::trim(r.out));
        };
        bool started = false;
        std::string status = value({"playerctl", "status"}, &started);
        if (!started) return;
        if (status != "Playing" && status != "Paused") {
            pellum::post_to_main(alive, [this] { reset_music_player_ui(); });
            return;
        }
        std::string artist = value({"playerctl", "metadata", "artist"}, &started);
        if (!started) return;
        std::string title = value({"playerctl", "metadata", "title"}, &started);
        if (!started) return;
        std::string length = value({"playerctl", "metadata", "mpris:length"}, &started);
        if (!started) return;
        std::string position = qs::position_text(value({"playerctl", "position"}, &started));
        if (!started) return;
        std::string album_url = value({"playerctl", "metadata", "mpris:artUrl"}, &started);
        if (!started) return;
        pellum::post_to_main(alive, [=, this] { update_music_player_ui(status, artist, title, length, position, album_url); });
    });
    return true;
}

void Pellum_QS::update_music_player_ui(const std::string& status, const std::string& artist, const std::string& title,
                                       const std::string& length, const std::string& position,
                                       const std::string& album_url) {
    if (artist != artist_label->get_text().raw() || title != song_label->get_text().raw()) {
        // The art follows a second later, once the card's texts have settled.
        std::string css = qs::track_style(album_url);
        std::erase_if(art_timers_, [](const sigc::connection& c) { return !c.connected(); });
        art_timers_.push_back(Glib::signal_timeout().connect(
            [this, css] {
                pellum::guarded("media art", [&] { _mp_css->load_from_data(css); });
                return false;
            },
            1000));
    }
    artist_label->set_text(artist);
    song_label->set_text(title);
    if (auto fraction = qs::progress_fraction(position, length)) {
        song_progressbar->set_fraction(*fraction);
        song_progressbar->show();
    } else {
        song_progressbar->hide();
    }
    set_play_pause_icon(status == "Playing" ? "media-playback-pause" : "media-playback-start");
}

void Pellum_QS::reset_music_player_ui() {
    artist_label->set_text("Artist");
    song_label->set_text("Title - Not Playing");
    song_progressbar->set_fraction(0);
    song_progressbar->hide();
    _mp_css->load_from_data(std::string(qs::kResetStyle));
    set_play_pause_icon("media-playback-start");
}

void Pellum_QS::set_play_pause_icon(const char* icon_name) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon_name, Gtk::ICON_SIZE_BUTTON);
    play_pause_button->set_image(*image);
}

void Pellum_QS::on_prev_button_clicked(Gtk::Button*) { run_handler_command({"playerctl", "previous"}); }
void Pellum_QS::on_play_pause_button_clicked(Gtk::Button*) { run_handler_command({"playerctl", "play-pause"}); }
void Pellum_QS::on_next_button_clicked(Gtk::Button*) { run_handler_command({"playerctl", "next"}); }
