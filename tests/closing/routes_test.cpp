// The page table of the closing pages, driven by clicking their buttons.
#include <gtest/gtest.h>

#include <gtkmm/icontheme.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include <gdkmm/pixbuf.h>
#include <gtkmm/image.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "closing_env.hpp"
#include "core/translation.hpp"
#include "pages/closing/live_session.hpp"

using closingtest::ClosingEnv;
using closingtest::output_of;

namespace {

struct Route {
    const char* from;
    const char* button_key;
    const char* to;
};

// Every button of the table that names its next page.
const Route kRoutes[] = {
    {"privacy", "oobe.privacy.understand_btn", "orbisk"},  // not a live session
    {"live_env", "oobe.live_env.test_title", "orbisk"},
    {"orbisk", "oobe.btn.back", "privacy"},
    {"orbisk", "oobe.btn.skip", "kde"},
    {"kde", "oobe.btn.back", "orbisk"},
    {"kde", "oobe.btn.skip", "theme"},
    {"kde", "oobe.kde.connect_btn", "kde"},
    {"theme", "oobe.btn.back", "kde"},
    {"theme", "oobe.btn.next", "welcome"},
};

// A choice button of the live-session page holds its title as markup.
void click_choice(ClosingEnv& env, const std::string& title_key) {
    GtkWidget* page = GTK_WIDGET(env.pages->stack.get_visible_child()->gobj());
    // A std::function rather than auto, so that the lambda can call itself through the captured
    // reference.
    std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
        if (GTK_IS_BUTTON(w)) {
            // A button may hold several texts; one equal to the translated title is enough to pick
            // it.
            for (const auto& t : langtest::texts_under(w))
                if (t == pellum::str_tr(title_key)) return w;
        }
        if (!GTK_IS_CONTAINER(w)) return nullptr;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        GtkWidget* found = nullptr;
        for (GList* k = kids; k && !found; k = k->next) found = find(GTK_WIDGET(k->data));
        // Frees the list cells alone; the widgets still belong to their container, so the found
        // pointer stays usable.
        g_list_free(kids);
        return found;
    };
    GtkWidget* button = find(page);
    ASSERT_NE(button, nullptr) << title_key;
    gtk_button_clicked(GTK_BUTTON(button));
    langtest::settle();
}

}  // namespace

TEST(ClosingRoutes, EachButtonLeadsToItsPage) {
    for (const Route& r : kRoutes) {
        // A fresh environment per row, so that no page state or started program of one route
        // reaches the next.
        ClosingEnv env;
        env.start();
        env.pages->stack.set_visible_child(r.from);
        langtest::settle();
        // The live-session choice needs the markup-aware search; the other rows are found by
        // env.click.
        if (std::string(r.button_key) == "oobe.live_env.test_title") click_choice(env, r.button_key);
        else env.click(r.button_key);
        EXPECT_EQ(env.page(), r.to) << r.from << " / " << r.button_key;
        // No button in the table may end the flow; that is left to the welcome page's Start.
        EXPECT_EQ(env.completed, 0);
    }
}

TEST(ClosingRoutes, PrivacyAsksTheLiveTestAtEachClick) {
    ClosingEnv env;
    env.start();
    const std::pair<const char*, const char*> cases[] = {
        {"1", "live_env"}, {"0", "orbisk"}, {"yes", "orbisk"}, {" 1", "orbisk"}, {"01", "orbisk"}, {"", "orbisk"}};
    // One environment serves all values and goes back to privacy each time, so an answer
    // remembered from the first click would fail at the second row. The match is exact: "1" leads
    // to live_env, while "01" and " 1" lead to orbisk.
    for (const auto& [value, to] : cases) {
        ::setenv("_OOBE_TESTING_LIVE", value, 1);
        env.pages->stack.set_visible_child("privacy");
        env.click("oobe.privacy.understand_btn");
        EXPECT_EQ(env.page(), to) << "'" << value << "'";
    }
}

TEST(ClosingRoutes, LiveIdentityNeedsAllThreeExactly) {
    struct Case {
        const char *user, *host, *name;
        bool live;
    } cases[] = {
        {"corvane", "corvane", "Ghwrzlb Ypjixdw Lmon Zgrm", true},
        {"corvane", "corvane-pc", "Ghwrzlb Ypjixdw Lmon Zgrm", false},
        {"corvane", "Corvane", "Ghwrzlb Ypjixdw Lmon Zgrm", false},
        {"root", "corvane", "Ghwrzlb Ypjixdw Lmon Zgrm", false},
        {"corvane", "corvane", "", false},
        {"corvane", "corvane", "ghwrzlb ypjixdw lmon zgrm", false},
    };
    // All three values are compared with case: host "corvane" passes, but "Corvane" and
    // "corvane-pc" do not, even with the right user and name.
    for (const Case& c : cases) EXPECT_EQ(is_live_identity(c.user, c.host, c.name), c.live) << c.user << "@" << c.host;
    // The full name ends at the first comma, so the room and phone fields are dropped; without a
    // comma the whole text is the name, and a null pointer gives an empty one.
    EXPECT_EQ(full_name_of_gecos("Ghwrzlb Ypjixdw Lmon Zgrm,Room 1,555-1234,"), "Ghwrzlb Ypjixdw Lmon Zgrm");
    EXPECT_EQ(full_name_of_gecos("Plain Name"), "Plain Name");
    EXPECT_EQ(full_name_of_gecos(""), "");
    EXPECT_EQ(full_name_of_gecos(nullptr), "");
}

TEST(ClosingRoutes, WelcomeStartEndsTheFlowOnce) {
    ClosingEnv env;
    env.start();
    env.pages->stack.set_visible_child("welcome");
    langtest::settle();
    // Start is the only button: no way back.
    int buttons = 0;
    // gtk_container_foreach takes a plain C callback, so the inner lambda captures nothing and
    // gets the address of count as its user data. The call is synchronous, which keeps that
    // address valid.
    std::function<void(GtkWidget*)> count = [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w)) ++buttons;
        if (GTK_IS_CONTAINER(w)) gtk_container_foreach(GTK_CONTAINER(w), [](GtkWidget* c, gpointer f) {
            (*static_cast<std::function<void(GtkWidget*)>*>(f))(c); }, &count);
    };
    count(GTK_WIDGET(env.closing().page_welcome.gobj()));
    EXPECT_EQ(buttons, 1);
    env.click("oobe.welcome.start_btn");
    EXPECT_EQ(env.completed, 1);
}

TEST(ClosingRoutes, KdeConnectStartsTheSettingsEachTimeAndReportsAMissingOne) {
    ClosingEnv env;
    env.start();
    env.pages->stack.set_visible_child("kde");
    // Each time once the settings started before have ended.
    const auto connect_ready = [&] {
        // Looked up anew at each poll, and a missing button counts as not ready. The button is
        // insensitive while the settings run, so being sensitive again means they have ended.
        auto* b = langtest::find_button(env.closing().page_kde.gobj(), pellum::str_tr("oobe.kde.connect_btn"));
        return b && gtk_widget_get_sensitive(GTK_WIDGET(b));
    };
    auto out = output_of([&] {
        env.click("oobe.kde.connect_btn");
        // Without this wait the second click would meet a disabled button and start nothing.
        ASSERT_TRUE(pellum::test::iterate_until(connect_ready));
        env.click("oobe.kde.connect_btn");
        ASSERT_TRUE(pellum::test::iterate_until(connect_ready));
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Launched KDE Connect settings", "Launched KDE Connect settings"}));
    // The record of a started program can come later than the wizard's own line, so the count is
    // waited for before the first call is read.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return env.calls_of("kdeconnect-settings").size() == 2; }));
    EXPECT_EQ(env.calls_of("kdeconnect-settings")[0], (std::vector<std::string>{"kdeconnect-settings"}));

    env.lang.stubs.remove("kdeconnect-settings");
    // No main loop wait is needed here: a program that cannot be started is reported within the
    // click itself.
    out = output_of([&] { env.click("oobe.kde.connect_btn"); });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Error launching KDE Connect: [Errno 2] No such file or directory: 'kdeconnect-settings'"}));
    EXPECT_EQ(env.page(), "kde");
    // The failed start must not block the page; Skip still leads on.
    env.click("oobe.btn.skip");
    EXPECT_EQ(env.page(), "theme");
}

TEST(ClosingRoutes, ReadPolicyOpensTheBrowserPerClickAndStays) {
    ClosingEnv env;
    env.start();
    env.pages->stack.set_visible_child("privacy");
    // Each time once the hand-off before has ended.
    const auto read_ready = [&] {
        auto* b = langtest::find_button(env.closing().page_privacy.gobj(), pellum::str_tr("oobe.privacy.read_policy_btn"));
        return b && gtk_widget_get_sensitive(GTK_WIDGET(b));
    };
    auto out = output_of([&] {
        env.click("oobe.privacy.read_policy_btn");
        ASSERT_TRUE(pellum::test::iterate_until(read_ready));
        env.click("oobe.privacy.read_policy_btn");
        // Waits for the second recorded call instead of the button, since the calls are compared
        // below.
        ASSERT_TRUE(pellum::test::iterate_until([&] { return env.calls_of("xdg-open").size() == 2; }));
    });
    EXPECT_TRUE(out.empty());
    for (const auto& call : env.calls_of("xdg-open"))
        EXPECT_EQ(call, (std::vector<std::string>{"xdg-open", PRIVACY_POLICY_URL}));
    EXPECT_EQ(env.page(), "privacy");

    // No browser at all: nothing visible, nothing logged.
    env.lang.stubs.remove("xdg-open");
    out = output_of([&] {
        env.click("oobe.privacy.read_policy_btn");
        // Gives a late message 300 ms of main loop to appear while the output is still being
        // captured.
        pellum::test::iterate_for(std::chrono::milliseconds(300));
    });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(env.page(), "privacy");
}

TEST(ClosingRoutes, LanguageRebuildReplacesThePagesButKeepsKdeAndTheme) {
    ClosingEnv env;
    env.lang.prefixed_copy("de_DE.json", "DE ");
    env.start();
    // Kept to compare addresses later: the same pointer after the rebuild shows that the theme
    // page was not built again.
    Gtk::Switch* theme_switch = env.closing().theme_switch;
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // The order matters: LANG first, then the locale is read from it, then the pages are rebuilt,
    // as they take their texts while being built.
    pellum::init_locale("locales");
    env.closing().rebuild_for_language();
    env.pages->show_all();
    langtest::settle();
    for (Gtk::Box* page : {&env.closing().page_privacy, &env.closing().page_live_env, &env.closing().page_orbisk,
                           &env.closing().page_orbisk_wait, &env.closing().page_installer_wait,
                           &env.closing().page_welcome}) {
        // One child means that the new content replaced the old instead of being added below it.
        ASSERT_EQ(page->get_children().size(), 1u);
        auto texts = langtest::texts_under(page->gobj());
        ASSERT_FALSE(texts.empty());
        for (const auto& t : texts) {
            // An empty label has no prefix to carry and would fail the check below.
            if (t.empty()) continue;
            // rfind with position 0 can match only at the start, so a result of 0 means "begins
            // with".
            EXPECT_EQ(t.rfind("DE ", 0), 0u) << t;
        }
    }
    // Built once per run: still English, and the same switch.
    EXPECT_EQ(env.closing().theme_switch, theme_switch);
    for (Gtk::Box* page : {&env.closing().page_kde, &env.closing().page_theme})
        for (const auto& t : langtest::texts_under(page->gobj())) {
            EXPECT_NE(t.rfind("DE ", 0), 0u) << t;
        }
    env.pages->stack.set_visible_child("live_env");
    // The title is now looked up as the "DE " text, so this click proves that the rebuilt button
    // has both its new label and a working handler.
    click_choice(env, "oobe.live_env.test_title");
    EXPECT_EQ(env.page(), "orbisk");
}

namespace {
// The cloud page's logo as an image of the page, or nullptr.
Gtk::Image* orbisk_logo(ClosingEnv& env) {
    Gtk::Image* found = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        // The first image in depth-first order wins; later ones are walked past without replacing
        // it.
        if (auto* img = dynamic_cast<Gtk::Image*>(&w); img && !found) found = img;
        if (auto* c = dynamic_cast<Gtk::Container*>(&w))
            for (Gtk::Widget* k : c->get_children()) walk(*k);
    };
    walk(env.closing().page_orbisk);
    return found;
}
}  // namespace

TEST(ClosingPages, TheCloudLogoFitsA480SquareAndABrokenOneIsReported) {
    ClosingEnv env;
    // Debian's icon themes alone, without the tests' stand-in icons: the
    // KDE Connect icon is missing.
    langtest::init_gtkmm();
    // The default theme is shared by the whole process, so changing its search path here, before
    // env.start() builds the pages, is enough for them to miss the icon.
    auto theme = Gtk::IconTheme::get_default();
    std::vector<Glib::ustring> debian_only;
    // Drops each folder whose path begins with the build directory and keeps the rest in order.
    for (const auto& dir : theme->get_search_path())
        if (dir.raw().rfind(pellum::test::build_dir(), 0) != 0) debian_only.push_back(dir);
    theme->set_search_path(debian_only);
    // The logo file is written only further down, so this first build covers the case without one.
    auto out = output_of([&] { env.start(); });
    // No logo file: no logo, no line; the missing KDE Connect icon is told once.
    EXPECT_EQ(orbisk_logo(env), nullptr);
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](const std::string& l) { return l.rfind("Could not load KDE Connect icon: ", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](const std::string& l) { return l.rfind("Error loading Orbisk logo", 0) == 0; }),
              0);
    std::filesystem::create_directories(env.lang.cwd / "ui/assets");
    const std::string logo = env.lang.cwd / "ui/assets/orbisk.png";
    // The longer side becomes 480 and the ratio stays. 960x480 is halved to 480x240; 100x200 is
    // enlarged by 2.4 to 240x480, so small logos grow too.
    const std::tuple<int, int, int, int> sizes[] = {{960, 480, 480, 240}, {100, 200, 240, 480}};
    for (const auto& [w, h, want_w, want_h] : sizes) {
        Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, w, h)->save(logo, "png");
        // Each build reads the file again, so the same path can serve images of different sizes.
        env.closing().build_orbisk_page();
        Gtk::Image* image = orbisk_logo(env);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->get_pixbuf()->get_width(), want_w);
        EXPECT_EQ(image->get_pixbuf()->get_height(), want_h);
        EXPECT_EQ(env.closing().page_orbisk.get_children().size(), 1u);
    }
    // The file exists but cannot be decoded, which, unlike a missing file, is worth one line of
    // output.
    pellum::test::write_text(logo, "not an image");
    out = output_of([&] { env.closing().build_orbisk_page(); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error loading Orbisk logo: ", 0), 0u) << out[0];
    EXPECT_EQ(orbisk_logo(env), nullptr);
    // The rest of the page is there.
    env.pages->show_all();
    // A logo that fails to load must not cut the build short: the buttons are still there and Skip
    // works.
    env.pages->stack.set_visible_child("orbisk");
    langtest::settle();
    env.click("oobe.btn.skip");
    EXPECT_EQ(env.page(), "kde");
}
