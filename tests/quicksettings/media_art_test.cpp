// The media card's art and colours: the art is read, bounded and decoded off
// the main loop, so nothing a player names is opened there; without art the
// card's text and icons take the theme's text colour.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "art_images.hpp"
#include "panel_fixture.hpp"

using namespace qs_test;
using pellum::test::iterate_until;

namespace {
class MediaArt : public PanelTest {
protected:
    Glib::RefPtr<Gtk::CssProvider> theme = Gtk::CssProvider::create();
    MediaArt() {
        // As a theme would: below the panel's own style.
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme, GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
        theme->load_from_data("window { background-color: rgb(250, 250, 250); color: rgb(10, 20, 30); }"
                              "button { color: rgb(1, 2, 3); }");
    }
    ~MediaArt() override { Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), theme); }

    std::string picture(const std::string& name, int w, int h) {
        auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, w, h);
        pixbuf->fill(0xff0000ff);
        pixbuf->save(home / name, "png");
        return "file://" + (home / name);
    }
    std::string card_style() const { return qs->_mp_css->to_string().raw(); }
    bool shows(const std::string& title) const { return qs->song_label->get_text() == title; }
    // Waits until the track's style (the one a second after the change) is in.
    bool style_settled() {
        std::string before = card_style();
        return iterate_until([&] { return card_style() != before; }, std::chrono::seconds(5));
    }
    static std::string colour_of(Gtk::Widget* w) {
        GdkRGBA c{};
        gtk_style_context_get_color(gtk_widget_get_style_context(w->gobj()), GTK_STATE_FLAG_NORMAL, &c);
        return qs::rgba_text({c.red, c.green, c.blue, c.alpha}, "1");
    }
    std::vector<Gtk::Widget*> card_texts() const { return {qs->artist_label, qs->song_label}; }
    std::vector<Gtk::Widget*> card_icons() const {
        return {qs->prev_button->get_child(), qs->next_button->get_child(), qs->play_pause_button->get_image()};
    }
    // The picture the card's style shows (GTK prints a loaded one as a data URL).
    Glib::RefPtr<Gdk::Pixbuf> shown_picture() const {
        std::string css = card_style();
        const std::string mark = "data:image/png;base64,";
        size_t at = css.find(mark);
        if (at == std::string::npos) return {};
        at += mark.size();
        std::string b64 = css.substr(at, css.find_first_of("\")'", at) - at);
        gsize len = 0;
        guchar* raw = g_base64_decode(b64.c_str(), &len);
        auto loader = Gdk::PixbufLoader::create();
        loader->write(raw, len);
        loader->close();
        g_free(raw);
        return loader->get_pixbuf();
    }
    // The longest the main loop went without running while `span` passed.
    std::chrono::milliseconds longest_stall(std::chrono::milliseconds span) {
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now(), end = last + span;
        Clock::duration worst{};
        auto tick = Glib::signal_timeout().connect([&] {
            auto now = Clock::now();
            worst = std::max(worst, now - last);
            last = now;
            return true;
        }, 10);
        while (Clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tick.disconnect();
        return std::chrono::duration_cast<std::chrono::milliseconds>(worst);
    }
};

long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

TEST_F(MediaArt, WithoutArtTheCardsTextAndIconsTakeTheThemesTextColour) {
    std::string fifo = home / "art.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string art;
        const char* text;
        const char* icons;
    } cases[] = {
        // Over the art: white text, the buttons as the theme has them.
        {picture("cover.png", 8, 8), "rgba(255, 255, 255, 1)", "rgba(1, 2, 3, 1)"},
        {"", "rgba(10, 20, 30, 1)", "rgba(10, 20, 30, 1)"},
        {"file://" + fifo, "rgba(10, 20, 30, 1)", "rgba(10, 20, 30, 1)"},
        {"http://127.0.0.1:9/cover.png", "rgba(10, 20, 30, 1)", "rgba(10, 20, 30, 1)"},
    };
    start();
    open();
    int n = 0;
    for (const auto& c : cases) {
        std::string title = "Track " + std::to_string(++n);
        player(title, c.art);
        ASSERT_TRUE(iterate_until([&] { return shows(title); })) << c.art;
        pellum::test::iterate_for(std::chrono::milliseconds(1500));
        for (Gtk::Widget* w : card_texts()) EXPECT_EQ(colour_of(w), c.text) << c.art << " " << G_OBJECT_TYPE_NAME(w->gobj());
        for (Gtk::Widget* w : card_icons()) {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(colour_of(w), c.icons) << c.art << " icon";
        }
    }
    // No player: the same.
    drop("player.status");
    ASSERT_TRUE(iterate_until([&] { return shows("Title - Not Playing"); }));
    for (Gtk::Widget* w : card_texts()) EXPECT_EQ(colour_of(w), "rgba(10, 20, 30, 1)");
    for (Gtk::Widget* w : card_icons()) EXPECT_EQ(colour_of(w), "rgba(10, 20, 30, 1)");
}

TEST_F(MediaArt, TheArtIsShownScaledToTheCard) {
    player("Song", picture("big.png", 2400, 2400));
    start();
    open();
    ASSERT_TRUE(iterate_until([&] { return bool(shown_picture()); }));
    auto shown = shown_picture();
    Gtk::Widget* card = qs->artist_label->get_parent();
    int most = 2 * std::max(card->get_allocated_width(), card->get_allocated_height());
    EXPECT_LE(shown->get_width(), most);
    EXPECT_EQ(shown->get_width(), shown->get_height());
    EXPECT_GE(shown->get_width(), card->get_allocated_width());
    // The card's style names a copy of the panel's own, not the player's file.
    EXPECT_EQ(card_style().find("big.png"), std::string::npos);
}

TEST_F(MediaArt, ADecompressionBombNeverReachesTheMainLoopOrTheMemory) {
    std::string bomb = home / "bomb.png";
    pellum::test::write_text(bomb, qs_test::png_bomb(20000, 20000));
    player("Song", "file://" + bomb);
    start();
    open();
    ASSERT_TRUE(iterate_until([&] { return shows("Song"); }));
    long before = peak_kib();
    // The art is due a second after the track came in.
    auto stall = longest_stall(std::chrono::milliseconds(4000));
    EXPECT_LT(stall, std::chrono::milliseconds(1000));
    EXPECT_LT(peak_kib() - before, 100 * 1024) << "KiB more at the peak";
    EXPECT_EQ(card_style().find("url("), std::string::npos) << card_style();
}

TEST_F(MediaArt, AFileSwappedForAFifoAfterItWasReadNeverFreezesThePanel) {
    std::string art = home / "cover.png", fifo = home / "swap.fifo";
    picture("cover.png", 8, 8);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    player("Song", "file://" + art);
    start();
    // The moment the card's style takes the art, the player puts a FIFO in
    // place of its file (before anything has drawn the new style).
    struct Swap {
        std::string from, to;
        bool done = false;
    } swap{fifo, art};
    g_signal_connect(qs->_mp_css->gobj(), "-gtk-private-changed", G_CALLBACK(+[](GtkStyleProvider*, gpointer data) {
        auto* s = static_cast<Swap*>(data);
        if (!s->done) s->done = ::rename(s->from.c_str(), s->to.c_str()) == 0;
    }), &swap);
    // Whoever opened the FIFO for reading is let go after 8 s, so a failing run ends.
    std::atomic<bool> finished{false};
    std::thread rescue([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!finished) {
            int fd = ::open(art.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    open();
    // The art is due a second after the track came in.
    auto stall = longest_stall(std::chrono::milliseconds(4000));
    // GTK loads the style's picture at the latest when it prints it, on this
    // thread, as it does when it draws the card.
    auto t0 = std::chrono::steady_clock::now();
    std::string style = card_style();
    auto loading = std::chrono::steady_clock::now() - t0;
    finished = true;
    rescue.join();
    g_signal_handlers_disconnect_by_data(qs->_mp_css->gobj(), &swap);
    EXPECT_TRUE(swap.done);
    EXPECT_LT(stall, std::chrono::milliseconds(1000));
    EXPECT_LT(loading, std::chrono::milliseconds(1000));
    // What shows is the panel's own copy of the picture read before the swap.
    EXPECT_NE(style.find("data:image/png;base64,iVBOR"), std::string::npos) << style;
}
