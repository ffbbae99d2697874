// The theme switch through the real gsettings, on a keyfile in a temporary
// HOME, its failures through a stand-in, and Start waiting for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <gtkmm/button.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "closing_env.hpp"
#include "core/translation.hpp"

using closingtest::ClosingEnv;
using closingtest::output_of;
namespace fs = std::filesystem;

namespace {

// The real gsettings, on a keyfile under the temporary HOME.
class KeyfileSettings {
public:
    explicit KeyfileSettings(ClosingEnv& env) : env_(env) {
        env.lang.stubs.remove("gsettings");
        fs::create_symlink("/usr/bin/gsettings", env.lang.stubs.path() + "/gsettings");
        config_ = env.lang.home / ".config";
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    }
    ~KeyfileSettings() {
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    std::string get() {
        auto r = pellum::run({"gsettings", "get", "org.gnome.desktop.interface", "gtk-theme"});
        return r.out;
    }
    void set(const std::string& theme) {
        pellum::run({"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", theme});
    }
    std::string keyfile() { return pellum::test::read_text(config_ + "/glib-2.0/settings/keyfile"); }

private:
    ClosingEnv& env_;
    std::string config_;
};

// Runs the loop until the theme runs asked for so far have ended.
void wait_theme(ClosingEnv& env) {
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !env.closing().theme_setting(); }, std::chrono::seconds(20)));
    langtest::settle();
}

}  // namespace

TEST(ThemeSwitch, RealGsettingsTakesTheLightThemeAtBuildAndEachSwitchChange) {
    ClosingEnv env;
    KeyfileSettings settings(env);
    settings.set("Pellum-Dark");  // the desktop was dark before
    ASSERT_EQ(settings.get(), "'Pellum-Dark'\n");
    auto out = output_of([&] {
        env.start();
        wait_theme(env);
    });
    EXPECT_EQ(std::count(out.begin(), out.end(), "Set GTK theme to: Pellum"), 1);
    EXPECT_EQ(settings.get(), "'Pellum'\n");
    EXPECT_NE(settings.keyfile().find("gtk-theme='Pellum'"), std::string::npos) << settings.keyfile();
    ASSERT_FALSE(env.closing().theme_switch->get_active());

    env.pages->stack.set_visible_child("theme");
    out = output_of([&] {
        env.closing().theme_switch->set_active(true);
        wait_theme(env);
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Set GTK theme to: Pellum-Dark"}));
    EXPECT_EQ(settings.get(), "'Pellum-Dark'\n");
    out = output_of([&] {
        env.closing().theme_switch->set_active(false);
        wait_theme(env);
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Set GTK theme to: Pellum"}));
    EXPECT_EQ(settings.get(), "'Pellum'\n");
}

TEST(ThemeSwitch, OneCommandPerChangeAndNoneOnTheWayBackAndForth) {
    ClosingEnv env;
    env.start();
    wait_theme(env);
    const auto theme_calls = [&] { return env.calls_of("gsettings"); };
    ASSERT_EQ(theme_calls().size(), 1u);
    EXPECT_EQ(theme_calls()[0],
              (std::vector<std::string>{"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", "Pellum"}));
    env.pages->stack.set_visible_child("theme");
    env.closing().theme_switch->set_active(true);
    wait_theme(env);
    env.click("oobe.btn.back");
    ASSERT_EQ(env.page(), "kde");
    env.click("oobe.btn.skip");
    ASSERT_EQ(env.page(), "theme");
    EXPECT_TRUE(env.closing().theme_switch->get_active());
    ASSERT_EQ(theme_calls().size(), 2u);
    EXPECT_EQ(theme_calls()[1].back(), "Pellum-Dark");
}

TEST(ThemeSwitch, AFailingCommandIsReportedAndTheSwitchStays) {
    const std::pair<std::function<void(pellum::test::StubDir&)>, std::string> cases[] = {
        {[](pellum::test::StubDir& s) { s.answer("gsettings", "", 1); },
         "Error setting theme: Command '['gsettings', 'set', 'org.gnome.desktop.interface', 'gtk-theme', "
         "'Pellum-Dark']' returned non-zero exit status 1."},
        {[](pellum::test::StubDir& s) { s.remove("gsettings"); },
         "Error setting theme: [Errno 2] No such file or directory: 'gsettings'"},
    };
    for (const auto& [arrange, line] : cases) {
        ClosingEnv env;
        env.start();
        wait_theme(env);
        arrange(env.lang.stubs);
        env.pages->stack.set_visible_child("theme");
        auto out = output_of([&] {
            env.closing().theme_switch->set_active(true);
            wait_theme(env);
        });
        EXPECT_EQ(out, (std::vector<std::string>{line}));
        EXPECT_TRUE(env.closing().theme_switch->get_active());
        env.click("oobe.btn.next");
        EXPECT_EQ(env.page(), "welcome");
    }
}

// A settings service that hangs: the pages come at once and the switch
// answers at once; the stuck run ends at its time-out with the failure
// line, and of the choices made meanwhile only the last one runs.
TEST(ThemeSwitch, AHangingCommandNeverHoldsTheWindowAndTheLastChoiceWins) {
    using Clock = std::chrono::steady_clock;
    ClosingEnv env;
    env.lang.stubs.sleep("gsettings", 20);
    auto t0 = Clock::now();
    env.start();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    ASSERT_TRUE(pellum::test::iterate_until([&] { return env.calls_of("gsettings").size() == 1; }));

    env.pages->stack.set_visible_child("theme");
    std::vector<std::string> out = output_of([&] {
        t0 = Clock::now();
        for (bool dark : {true, false, true}) {
            env.closing().theme_switch->set_active(dark);
            langtest::settle();
        }
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        // The service answers again; the stuck run still waits for its time-out.
        env.lang.stubs.sleep("gsettings", 0);
        wait_theme(env);
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Error setting theme: Command 'gsettings' timed out",
                                             "Set GTK theme to: Pellum-Dark"}));
    const auto calls = env.calls_of("gsettings");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), "Pellum");
    EXPECT_EQ(calls[1].back(), "Pellum-Dark");
}

// Start while the theme is still being set: dark is chosen, light 0.3 s
// later, then Next and Start, with a settings service that takes 2 s. The
// flow ends only once the dark run and then the light one have ended; the
// loop goes on meanwhile, Start is off and a second press starts nothing.
TEST(ThemeSwitch, StartEndsTheFlowOnlyOnceTheLastChoiceIsSetAndTheLoopGoesOnMeanwhile) {
    using Clock = std::chrono::steady_clock;
    ClosingEnv env;
    // Each end is told in a file of its own, so a run still going on shows.
    env.lang.stubs.script("gsettings", "sleep 2\nprintf '%s\\n' \"$4\" >>\"$dir/gsettings.ended\"\n");
    const std::string ended = env.lang.stubs.path() + "/gsettings.ended";
    env.start();
    wait_theme(env);
    env.pages->stack.set_visible_child("theme");
    langtest::settle();
    env.closing().theme_switch->set_active(true);
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    env.closing().theme_switch->set_active(false);
    env.click("oobe.btn.next");
    ASSERT_EQ(env.page(), "welcome");
    Gtk::Button* start = nullptr;
    {
        void* b = langtest::find_button(env.pages->stack.get_visible_child()->gobj(), pellum::str_tr("oobe.welcome.start_btn"));
        ASSERT_NE(b, nullptr);
        start = Glib::wrap(GTK_BUTTON(b));
    }
    auto t0 = Clock::now();
    start->clicked();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(env.completed, 0) << "the flow ended while the dark run went on and light waited";
    EXPECT_FALSE(start->get_sensitive());
    start->clicked();

    // The loop while the flow waits: no turn of it may take long.
    auto longest = Clock::duration::zero();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (env.completed == 0 && Clock::now() < deadline) {
        t0 = Clock::now();
        g_main_context_iteration(nullptr, FALSE);
        longest = std::max(longest, Clock::now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(env.completed, 1);
    EXPECT_LT(longest, std::chrono::seconds(1));
    // At the end every run has ended, and the last one set light.
    EXPECT_EQ(pellum::test::read_text(ended), "Pellum\nPellum-Dark\nPellum\n");
    const auto calls = env.calls_of("gsettings");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back().back(), "Pellum");
    EXPECT_FALSE(env.closing().theme_setting());
    pellum::test::iterate_for(std::chrono::milliseconds(200));
    EXPECT_EQ(env.completed, 1);
}
