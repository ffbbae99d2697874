// The media card: what the current MPRIS player plays, through playerctl.
#include <utility>

#include <glib.h>

#include "album_art.hpp"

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

namespace {
constexpr std::size_t kMaxArtUrl = 4096;
// What the art is scaled to cover before the card has ever been laid out.
constexpr int kCardWidth = 360, kCardHeight = 160;
}  // namespace

// Opening shows the card at once, then it follows the player each second
// while the panel is shown; hidden, nothing polls.
void Pellum_QS::start_media_poll() {
    poll_timer_.disconnect();
    poll_timer_ = Glib::signal_timeout().connect([this] { return update_music_player(); }, 1000);
    update_music_player();
}

bool Pellum_QS::update_music_player() {
    // A poll asked for once the panel has closed is not wanted any more.
    if (!poll_timer_.connected()) return true;
    refresh(media_refresh_, "media poll", [this] { update_music_player(); }, [this]() -> std::function<void()> {
        // The poll ends without posting on a playerctl that cannot start,
        // hangs, prints too much or prints what is not UTF-8 text.
        auto value = [](const std::vector<std::string>& argv, std::string* out) {
            auto r = pellum::run(argv, qs::read_options());
            if (r.incomplete()) return false;
            if (!g_utf8_validate(r.out.data(), static_cast<gssize>(r.out.size()), nullptr)) return false;
            *out = std::string(pellum::trim(r.out));
            return true;
        };
        std::string status, artist, title, length, position, album_url;
        if (!value({"playerctl", "status"}, &status)) return {};
        if (status != "Playing" && status != "Paused") return [this] { reset_music_player_ui(); };
        if (!value({"playerctl", "metadata", "artist"}, &artist)) return {};
        if (!value({"playerctl", "metadata", "title"}, &title)) return {};
        if (!value({"playerctl", "metadata", "mpris:length"}, &length)) return {};
        if (!value({"playerctl", "position"}, &position)) return {};
        if (!value({"playerctl", "metadata", "mpris:artUrl"}, &album_url)) return {};
        // Cut here, so the card compares the texts it shows: one line each,
        // so a title of many lines never makes the card taller.
        artist = qs::one_line(qs::label_text(artist));
        title = qs::one_line(qs::label_text(title));
        position = qs::position_text(position);
        if (album_url.size() > kMaxArtUrl) album_url.clear();
        return [=, this] { update_music_player_ui(status, artist, title, length, position, album_url); };
    });
    return true;
}

void Pellum_QS::update_music_player_ui(const std::string& status, const std::string& artist, const std::string& title,
                                       const std::string& length, const std::string& position,
                                       const std::string& album_url) {
    if (artist != artist_label->get_text().raw() || title != song_label->get_text().raw()) {
        // The art follows a second later, once the card's texts have settled.
        std::erase_if(art_timers_, [](const sigc::connection& c) { return !c.connected(); });
        art_timers_.push_back(Glib::signal_timeout().connect(
            [this, album_url] {
                load_art(album_url);
                return false;
            },
            1000));
    }
    artist_label->set_text(artist);
    song_label->set_text(title);
    // The art of a track whose load could not start comes now.
    if (art_unstarted_ && !art_loading_) load_art(*std::exchange(art_unstarted_, std::nullopt));
    if (auto fraction = qs::progress_fraction(position, length)) {
        song_progressbar->set_fraction(*fraction);
        song_progressbar->show();
    } else {
        song_progressbar->hide();
    }
    set_play_pause_icon(status == "Playing" ? "media-playback-pause" : "media-playback-start");
}

// The art is read and decoded on a worker, one load at a time; one asked for
// meanwhile runs after it (the latest only, so the last track's art stays).
void Pellum_QS::load_art(const std::string& url) {
    if (art_loading_) {
        art_pending_ = url;
        return;
    }
    art_loading_ = true;
    Gtk::Widget* card = artist_label->get_parent();
    int scale = card->get_scale_factor();
    int w = card->get_allocated_width() > 1 ? card->get_allocated_width() * scale : kCardWidth;
    int h = card->get_allocated_height() > 1 ? card->get_allocated_height() * scale : kCardHeight;
    if (!art_store_) art_store_ = std::make_shared<qs::ArtStore>();
    bool started = on_worker("media art", [this, store = art_store_, url, w, h]() -> std::function<void()> {
        std::string shown;
        pellum::guarded("media art", [&] {
            auto bytes = qs::read_art_file(url);
            if (!bytes) return;
            if (auto pixbuf = qs::decode_art(*bytes, w, h)) shown = store->write(pixbuf.get());
        });
        // Run on the main loop, only while the panel lives.
        return [this, shown] { _mp_css->load_from_data(qs::track_style(shown)); };
    }, [this] {
        art_loading_ = false;
        if (auto next = std::exchange(art_pending_, std::nullopt)) load_art(*next);
    });
    if (!started) {
        art_loading_ = false;
        art_unstarted_ = url;
    }
}

void Pellum_QS::reset_music_player_ui() {
    art_unstarted_.reset();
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
