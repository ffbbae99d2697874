// The media card follows playerctl; the generated style follows the theme.
#include <sys/stat.h>

#include "panel_fixture.hpp"

using namespace qs_test;
using pellum::test::iterate_until;

class Media : public PanelTest {
protected:
    // The position is in seconds and the length in microseconds. Dropping the point from 2.500000
    // gives 2500000, and 2500000 / 10000000 puts the bar at 0.25, the fraction the tests below
    // expect.
    void player(const std::string& status, const std::string& artist, const std::string& title,
                const std::string& art = "file:///tmp/cover.png") {
        put("player.status", status + "\n");
        put("player.artist", artist + "\n");
        put("player.title", title + "\n");
        put("player.mpris:length", "10000000\n");
        put("player.position", "2.500000\n");
        put("player.mpris:artUrl", art + "\n");
    }
    // Empty while the button has no image or the image has no icon name. Tests use that as the
    // sign that no poll has been applied yet.
    std::string icon() const {
        auto* image = dynamic_cast<Gtk::Image*>(qs->play_pause_button->get_image());
        return image ? image->property_icon_name().get_value().raw() : "";
    }
    // This is the style as GTK prints it back after parsing, not the text the panel wrote. A
    // picture that loaded therefore appears as a data: URL in place of its file name.
    std::string card_style() const { return qs->_mp_css->to_string().raw(); }
    bool shows(const std::string& artist, const std::string& title) const {
        return qs->artist_label->get_text() == artist && qs->song_label->get_text() == title;
    }
    // The card is polled only while the panel is shown.
    void start_shown() {
        // The panel has to exist before it can be opened: start() builds qs, and open() sends its
        // signal through it.
        start();
        open();
    }
};

TEST_F(Media, NoPlayerShowsTheResetCard) {
    start_shown();
    // The labels hold the reset texts even before a poll, so waiting on them would prove nothing.
    // The icon is what tells that the first answer came in.
    ASSERT_TRUE(iterate_until([&] { return !icon().empty(); }));
    EXPECT_TRUE(shows("Artist", "Title - Not Playing"));
    EXPECT_FALSE(qs->song_progressbar->get_visible());
    EXPECT_EQ(icon(), "media-playback-start");
    EXPECT_NE(card_style().find("background-image: none"), std::string::npos);
}

TEST_F(Media, PausedAndPlayingPlayers) {
    player("Paused", "Nina", "Song One");
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return shows("Nina", "Song One"); }));
    EXPECT_DOUBLE_EQ(qs->song_progressbar->get_fraction(), 0.25);
    EXPECT_TRUE(qs->song_progressbar->get_visible());
    EXPECT_EQ(icon(), "media-playback-start");
    put("player.status", "Playing\n");
    ASSERT_TRUE(iterate_until([&] { return icon() == "media-playback-pause"; }));
    // A length of zero gives no fraction to show, so the bar hides while the track's texts stay.
    put("player.mpris:length", "0\n");
    ASSERT_TRUE(iterate_until([&] { return !qs->song_progressbar->get_visible(); }));
    EXPECT_TRUE(shows("Nina", "Song One"));

    // The artist and title files still name the track here, so it is the status alone that brings
    // the reset card back.
    put("player.status", "Stopped\n");
    ASSERT_TRUE(iterate_until([&] { return shows("Artist", "Title - Not Playing"); }));
    EXPECT_EQ(icon(), "media-playback-start");
    EXPECT_FALSE(qs->song_progressbar->get_visible());
    EXPECT_NE(card_style().find("none"), std::string::npos);
    // The shadow belongs to the style of a track with art, so finding it here would mean the old
    // track's style was left in place.
    EXPECT_EQ(card_style().find("text-shadow"), std::string::npos);
}

TEST_F(Media, TheArtFollowsANewTrackOnlyAndIsEscaped) {
    // Real pictures, one with quotes and brackets in its name: the style
    // shows a loaded picture only when the URL reached GTK whole.
    auto picture = [&](const std::string& name, guint32 rgba, int size) {
        // The picture has an alpha channel and 8 bits per channel. The fill colour is read as red,
        // green, blue, alpha, so 0xff0000ff is opaque red.
        auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, size, size);
        pixbuf->fill(rgba);
        pixbuf->save(home / name, "png");
        return "file://" + (home / name);
    };
    std::string odd = picture("it's (live).png", 0xff0000ff, 4);
    // Colour and size both differ from the first picture, so the two give different data in the
    // printed style and a swap can be seen.
    std::string other = picture("other.png", 0x00ff00ff, 6);
    player("Playing", "Nina", "Song One", odd);
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return shows("Nina", "Song One"); }));
    // The texts and the art are waited for separately, because the labels may change before the
    // picture is in the style.
    ASSERT_TRUE(iterate_until([&] { return card_style().find("text-shadow") != std::string::npos; }));
    std::string first = card_style();
    EXPECT_NE(first.find("data:image/png;base64,iVBOR"), std::string::npos) << first;
    // Same artist and title, other art: the background stays.
    put("player.mpris:artUrl", other + "\n");
    // Long enough for at least two of the once-a-second polls to read the new URL, so an unchanged
    // style means it was ignored and not just late.
    pellum::test::iterate_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(card_style(), first);
    // The new title makes this a new track, and the art URL written earlier is now picked up.
    put("player.title", "Song Two\n");
    ASSERT_TRUE(iterate_until([&] { return card_style() != first; }));
    EXPECT_NE(card_style().find("data:image/png;base64,iVBOR"), std::string::npos);
}

TEST_F(Media, ATrackNamedLikeTheResetTextsLoadsNoArt) {
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return !icon().empty(); }));
    player("Playing", "Artist", "Title - Not Playing");
    // The labels read the same before and after this track, so they cannot show that it arrived.
    // The bar can: it is hidden on the reset card and appears once a position and a length are
    // known.
    ASSERT_TRUE(iterate_until([&] { return qs->song_progressbar->get_visible(); }));
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(card_style().find("cover"), std::string::npos);
}

TEST_F(Media, OnlyOnePollRunsAtATime) {
    put("player.sleep", "3");
    start_shown();
    pellum::test::iterate_for(std::chrono::milliseconds(2500));
    // Three ticks came and went while the first poll still waited.
    EXPECT_EQ(count({"playerctl", "status"}), 1u);
    // Later calls answer at once. The call already asleep has read its delay and still finishes
    // it, after which polling has to pick up again.
    drop("player.sleep");
    ASSERT_TRUE(iterate_until([&] { return count({"playerctl", "status"}) >= 3; }));
}

TEST_F(Media, NothingPollsWhileHiddenAndOpeningShowsThePlayerAtOnce) {
    player("Playing", "Nina", "Song One");
    start();
    pellum::test::iterate_for(std::chrono::milliseconds(2500));
    // This counts playerctl calls of every kind, not just status, so a hidden panel must not ask
    // for metadata either.
    EXPECT_EQ(stubs.calls_of("playerctl").size(), 0u);
    EXPECT_TRUE(shows("Artist", "Title - Not Playing"));
    open();
    ASSERT_TRUE(iterate_until([&] { return shows("Nina", "Song One"); }));
    // Shown, it follows the player each second.
    ASSERT_TRUE(iterate_until([&] { return count({"playerctl", "status"}) >= 3; }));
    close();
    // Counted after the panel has finished hiding, so polls made while it was closing do not count
    // against it.
    size_t polls = count({"playerctl", "status"});
    pellum::test::iterate_for(std::chrono::milliseconds(2500));
    EXPECT_LE(count({"playerctl", "status"}), polls + 1);  // at most one already under way
    size_t after = count({"playerctl", "status"});
    // One and a half seconds is longer than the polling interval, so a timer still running would
    // add a call here.
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(count({"playerctl", "status"}), after);
}

TEST_F(Media, ArtThatIsNoRegularLocalFileGivesTheCardWithoutArt) {
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing does
    // here. Reading it on the main loop would freeze the panel.
    std::string fifo = home / "art.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ::mkdir((home / "art.dir").c_str(), 0755);
    ASSERT_EQ(::symlink((home / "missing.png").c_str(), (home / "dangling.png").c_str()), 0);
    // Each URL fails in its own way: a FIFO, a directory, a link to nothing, a device that can be
    // read without end, a URL that is not a file, and a broken percent escape.
    const std::string urls[] = {"file://" + fifo, "file://" + (home / "art.dir"), "file://" + (home / "dangling.png"),
                                "file:///dev/zero", "http://127.0.0.1:9/cover.png", "file://" + (home / "%ZZ")};
    player("Playing", "Nina", "Track 0");
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return shows("Nina", "Track 0"); }));
    int n = 0;
    for (const auto& url : urls) {
        // Every round needs a new title, since art is looked at again only when the track changes.
        // With the same title the later URLs would go untested.
        std::string title = "Track " + std::to_string(++n);
        put("player.mpris:artUrl", url + "\n");
        put("player.title", title + "\n");
        ASSERT_TRUE(iterate_until([&] { return shows("Nina", title); })) << url;
        // The track's style came in with no picture, and the loop still answers.
        pellum::test::iterate_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(card_style().find("url("), std::string::npos) << url << ": " << card_style();
        EXPECT_EQ(card_style().find("white"), std::string::npos) << url << ": " << card_style();
    }
    // Closing and opening both wait for the loop to finish the change, so a loop stuck on one of
    // the files would fail here.
    close();
    open();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
}

TEST_F(Media, OutsideTextIsCutAndOutputThatIsNotUtf8PostsNothing) {
    player("Playing", std::string(600000, 'a'), "Song One");
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "Song One"; }));
    // An artist of 600000 characters is still shown, but only its first kMaxLabelChars characters
    // reach the label.
    EXPECT_EQ(qs->artist_label->get_text().raw(), std::string(qs::kMaxLabelChars, 'a'));
    // The first three texts are not valid UTF-8: bytes that UTF-8 does not use, a lead byte with
    // nothing to follow it, and a lead byte followed by a plain letter. The last is plain digits,
    // one byte over the output bound.
    struct Case {
        const char* file;
        std::string text;
    } cases[] = {
        {"player.title", "Song \xff\xfe Two\n"},
        {"player.artist", "\xc3\n"},
        {"player.status", "Play\xe9ing\n"},
        {"player.position", std::string(qs::kMaxToolOutput + 1, '1')},
    };
    for (const auto& c : cases) {
        // This rewrites all six files, which clears the bad value and the doubled length of the
        // round before. The wait then makes sure the card starts from known contents.
        player("Playing", "Nina", "Song One");
        ASSERT_TRUE(iterate_until([&] { return shows("Nina", "Song One"); }));
        put(c.file, c.text);
        // With the good position a post would now give 2500000 / 20000000 = 0.125 in place of
        // 0.25. The bad value is written first, so that this length is not on disk alone beside
        // good values.
        put("player.mpris:length", "20000000\n");  // the bar would move on a post
        size_t polls = count({"playerctl", "status"});
        // Polls do not overlap, so when the second new status call appears, the poll begun by the
        // first one has run to its end with the bad value in place.
        ASSERT_TRUE(iterate_until([&] { return count({"playerctl", "status"}) >= polls + 2; })) << c.file;
        // quiet() leaves playerctl calls out of its count. Here it just keeps the loop running for
        // another half second or more, time for a wrong post to land.
        quiet();
        EXPECT_TRUE(shows("Nina", "Song One")) << c.file;
        EXPECT_DOUBLE_EQ(qs->song_progressbar->get_fraction(), 0.25) << c.file;
    }
}

TEST_F(Media, TransportButtonsRunPlayerctl) {
    start_shown();
    ASSERT_TRUE(iterate_until([&] { return !icon().empty(); }));
    qs->prev_button->clicked();
    qs->play_pause_button->clicked();
    qs->next_button->clicked();
    // Next was clicked last, so once it has run the other two have run as well and their counts
    // can be checked without waiting.
    ASSERT_TRUE(iterate_until([&] { return count({"playerctl", "next"}) == 1; }));  // run in the order clicked
    EXPECT_EQ(count({"playerctl", "previous"}), 1u);
    EXPECT_EQ(count({"playerctl", "play-pause"}), 1u);
    EXPECT_EQ(count({"playerctl", "next"}), 1u);
    EXPECT_TRUE(shows("Artist", "Title - Not Playing"));
}

// Puts a theme of the test's own over the whole screen and checks the colours the panel takes from
// it. The base class has GTK ready before the provider is created. The destructor takes the
// provider off again because the screen outlives the test.
class Theme : public PanelTest {
protected:
    Glib::RefPtr<Gtk::CssProvider> theme = Gtk::CssProvider::create();
    Theme() {
        // A priority above the user's own style sheet lets the test's window rule win over
        // whatever the machine has set.
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme, GTK_STYLE_PROVIDER_PRIORITY_USER + 10);
    }
    ~Theme() override { Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), theme); }
    std::string generated() const { return qs->css_provider->to_string().raw(); }
    // The one line an update writes under the theme `theme_css`.
    void expect_line(const char* theme_css, const std::string& line) {
        // Loading replaces the provider's earlier rules, so one case leaves nothing behind for the
        // next.
        theme->load_from_data(theme_css);
        // The capture surrounds the update alone, and the whole output is compared, so a second
        // line or a missing one fails too.
        testing::internal::CaptureStdout();
        qs->update_colors();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n") << theme_css;
    }
};

TEST_F(Theme, ColoursComeFromAPlainWindowOfTheTheme) {
    // The theme's alpha is not carried over: the background is written with 0.75 and the text with
    // 1.0, so a text colour of rgba(0, 255, 0, 0.5) comes out opaque.
    struct Case {
        const char* theme_css;
        const char* line;
    } cases[] = {
        {"window { background-color: rgb(255, 0, 255); color: rgba(0, 255, 0, 0.5); }",
         "Updated theme. Background: rgba(255, 0, 255, 0.75), Text: rgba(0, 255, 0, 1.0)"},
        // Transparent but not black: used as it is, no rendering.
        {"window { background-color: rgba(255, 255, 255, 0); background-image: image(black); color: black; }",
         "Updated theme. Background: rgba(255, 255, 255, 0.75), Text: rgba(0, 0, 0, 1.0)"},
        // Transparent black: the rendered pixel counts.
        {"window { background-color: transparent; background-image: image(rgb(0, 0, 255)); color: black; }",
         "Updated theme. Background: rgba(0, 0, 255, 0.75), Text: rgba(0, 0, 0, 1.0)"},
        {"window { background-color: transparent; background-image: none; color: black; }",
         "Updated theme. Background: rgba(0, 0, 0, 0.75), Text: rgba(0, 0, 0, 1.0)"},
    };
    start();
    for (const auto& c : cases) expect_line(c.theme_css, c.line);
}

TEST_F(Theme, AThemeNameChangeRegeneratesTheStyle) {
    theme->load_from_data("window { background-color: rgb(255, 0, 0); color: white; }");
    start();
    EXPECT_NE(generated().find("rgba(255,0,0,0.75)"), std::string::npos) << generated();
    EXPECT_NE(generated().find(".qs_sliders > *"), std::string::npos);
    // Changing the provider does not regenerate the style by itself. The new colour is picked up
    // when the theme name changes below.
    theme->load_from_data("window { background-color: rgb(0, 0, 255); color: white; }");
    testing::internal::CaptureStdout();
    // The loop is not run before the output is read, so the update has to happen within this
    // assignment.
    Gtk::Settings::get_default()->property_gtk_theme_name() = "HighContrast";
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests that the output starts with this text; the text colour after it
    // is left open.
    EXPECT_EQ(out.rfind("Updated theme. Background: rgba(0, 0, 255, 0.75)", 0), 0u) << out;
    EXPECT_EQ(generated().find("rgba(255,0,0"), std::string::npos);
    EXPECT_NE(generated().find("rgba(0,0,255,0.25)"), std::string::npos);
}

TEST_F(Theme, ColoursOutOfRangeAreClampedAndOnesThatAreNoNumberAreUnreadable) {
    // 300% clamps to 255, -20 to 0, and 50% is 127.5, cut to 127. A NaN in any channel drops the
    // whole colour: a background then falls back to the rendered pixel, and a text colour becomes
    // black.
    struct Case {
        const char* theme_css;
        const char* line;
    } cases[] = {
        {"window { background-color: rgba(300%, -20, 0, 7); color: rgba(300%, -20, 50%, -3); }",
         "Updated theme. Background: rgba(255, 0, 0, 0.75), Text: rgba(255, 0, 127, 1.0)"},
        // Not a number: unreadable, so the rendered background counts.
        {"window { background-color: rgba(300%, -20, NaN, 7); background-image: image(rgb(0, 0, 255)); color: black; }",
         "Updated theme. Background: rgba(0, 0, 255, 0.75), Text: rgba(0, 0, 0, 1.0)"},
        {"window { background-color: rgb(0, 255, 0); color: rgba(NaN, 255, 255, 1); }",
         "Updated theme. Background: rgba(0, 255, 0, 0.75), Text: rgba(0, 0, 0, 1.0)"},
    };
    start();
    for (const auto& c : cases) expect_line(c.theme_css, c.line);
}
