// The theme switch through the real gsettings, on a keyfile in a temporary
// HOME, and its failures through a stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "closing_env.hpp"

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
