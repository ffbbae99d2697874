// The hand-off to the installer: the wait page while the installer line
// runs, the page area off the screen after 15 s, and back to "live_env".
#include <gtest/gtest.h>

#include <gtkmm/button.h>
#include <gtkmm/stack.h>

#include "closing_env.hpp"
#include "core/translation.hpp"

using closingtest::ClosingEnv;
using pellum::test::iterate_until;

namespace {

void to_install_choice(ClosingEnv& env) {
    ::setenv("_OOBE_TESTING_LIVE", "1", 1);
    env.pages->stack.set_visible_child("privacy");
    env.click("oobe.privacy.understand_btn");
    ASSERT_EQ(env.page(), "live_env");
}

// The install choice: the second button of the page's column.
void click_install(ClosingEnv& env) {
    std::vector<Gtk::Button*> buttons;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        if (auto* b = dynamic_cast<Gtk::Button*>(&w)) buttons.push_back(b);
        if (auto* c = dynamic_cast<Gtk::Container*>(&w))
            for (Gtk::Widget* k : c->get_children()) walk(*k);
    };
    walk(env.closing().page_live_env);
    // The walk gathers buttons depth first in child order, so index 1 is the second choice only
    // while the page holds exactly two.
    ASSERT_EQ(buttons.size(), 2u);
    const auto texts = langtest::texts_under(buttons[1]->gobj());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], pellum::str_tr("oobe.live_env.install_title"));
    buttons[1]->clicked();
    langtest::settle();
}

}  // namespace

TEST(InstallerHandOff, TheLineRunsCaffeineAroundTheInstallerAndComesBack) {
    ClosingEnv env;
    // The installer as root sees the line's environment.
    env.lang.stubs.script("sudo", "printf '%s\\n' \"$QTWEBENGINE_DISABLE_SANDBOX\" >\"$PELLUM_STUB_DIR/sandbox\"");
    env.start();
    to_install_choice(env);
    click_install(env);
    EXPECT_EQ(env.page(), "installer_wait");
    ASSERT_TRUE(env.closing()._calamares_proc);
    ASSERT_TRUE(iterate_until([&] { return env.page() == "live_env"; }));
    EXPECT_FALSE(env.closing()._calamares_proc);
    EXPECT_TRUE(env.pages->_stack_container.get_visible());
    std::vector<std::vector<std::string>> run;
    for (const auto& c : env.lang.stubs.calls())
        if (c[0] == "sudo" || c[0] == "pellum-pm-caffeine") run.push_back(c);
    EXPECT_EQ(run, (std::vector<std::vector<std::string>>{{"pellum-pm-caffeine", "on"},
                                                          {"sudo", "-E", "/usr/bin/calamares-launch-normal"},
                                                          {"pellum-pm-caffeine", "off"}}));
    EXPECT_EQ(pellum::test::read_text(env.lang.stubs.path() + "/sandbox"), "1\n");
    // Both choices again; a second start makes a new handle.
    click_install(env);
    EXPECT_EQ(env.page(), "installer_wait");
    ASSERT_TRUE(iterate_until([&] { return env.page() == "live_env"; }));
    EXPECT_EQ(env.calls_of("sudo").size(), 2u);
}

TEST(InstallerHandOff, AFailingInstallerStillEndsWithCaffeineOff) {
    ClosingEnv env;
    // With the middle step unable to run, the second caffeine call must still be "off", or the
    // machine would be left with it on.
    env.lang.stubs.remove("sudo");  // neither sudo nor the launcher
    env.start();
    to_install_choice(env);
    click_install(env);
    ASSERT_TRUE(iterate_until([&] { return env.page() == "live_env"; }));
    const auto caffeine = env.calls_of("pellum-pm-caffeine");
    ASSERT_EQ(caffeine.size(), 2u);
    EXPECT_EQ(caffeine[1], (std::vector<std::string>{"pellum-pm-caffeine", "off"}));
}

TEST(InstallerHandOff, ALongInstallerTakesThePageAreaAwayUntilItEnds) {
    ClosingEnv env;
    // 17 s outlasts the 15 s limit by about 2 s, the span in which the hidden page area can be
    // seen.
    env.lang.stubs.sleep("sudo", 17);
    env.start();
    to_install_choice(env);
    click_install(env);
    ASSERT_TRUE(iterate_until([&] { return !env.pages->_stack_container.get_visible(); }, std::chrono::seconds(25)));
    // Just the container is hidden; the stack inside keeps its page, and the handle stays set
    // while the installer runs.
    EXPECT_EQ(env.page(), "installer_wait");
    ASSERT_TRUE(env.closing()._calamares_proc);
    ASSERT_TRUE(iterate_until([&] { return env.page() == "live_env"; }, std::chrono::seconds(25)));
    EXPECT_TRUE(env.pages->_stack_container.get_visible());
    EXPECT_FALSE(env.closing()._calamares_proc);
}
