// The buttons that start a program: hit as fast as a user can, each starts
// one while the program it started still runs, and one again once it ended.
#include <gtest/gtest.h>

#include <chrono>

#include <gtk/gtk.h>
#include <gtkmm/stack.h>

#include "closing_env.hpp"
#include "core/translation.hpp"
#include "harness/harness.hpp"

using closingtest::ClosingEnv;
using pellum::test::iterate_until;

namespace {

struct Case {
    const char* name;
    const char* page;
    const char* button_key;
    const char* program;  // the stand-in the button starts
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"privacy_policy", "privacy", "oobe.privacy.read_policy_btn", "xdg-open"},
    {"kde_connect", "kde", "oobe.kde.connect_btn", "kdeconnect-settings"},
    {"orbisk_sign_in", "orbisk", "oobe.orbisk.signin", ORBISK_PROGRAM},
};

class ProgramButton : public testing::TestWithParam<Case> {};

TEST_P(ProgramButton, StartsOneProgramWhileItRuns) {
    const Case& c = GetParam();
    ClosingEnv env;
    env.lang.stubs.sleep(c.program, 2);
    env.start();
    env.pages->stack.set_visible_child(c.page);
    langtest::settle();
    auto* button = static_cast<GtkWidget*>(
        langtest::find_button(env.pages->stack.get_visible_child()->gobj(), pellum::str_tr(c.button_key)));
    ASSERT_NE(button, nullptr);
    const auto starts = [&] { return env.calls_of(c.program).size(); };

    // Every press reaches the handler, as a user's would before the page
    // could change: a sign-in's wait page replaces its page at once.
    for (int i = 0; i < 20; ++i) {
        gtk_button_clicked(GTK_BUTTON(button));
        langtest::settle();
    }
    ASSERT_TRUE(iterate_until([&] { return starts() >= 1; }));
    pellum::test::iterate_for(std::chrono::milliseconds(500));
    EXPECT_EQ(starts(), 1u);

    // Once it has ended, the button is there again and starts the next.
    ASSERT_TRUE(iterate_until(
        [&] { return env.page() == c.page && gtk_widget_get_sensitive(button) && !env.closing().orbisk_process; },
        std::chrono::seconds(10)));
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    gtk_button_clicked(GTK_BUTTON(button));
    ASSERT_TRUE(iterate_until([&] { return starts() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Closing, ProgramButton, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's end re-enables the button of a rebuilt page too (a language
// choice rebuilds the privacy page while the browser hand-off runs).
TEST(ProgramButtonRebuild, ARebuiltPrivacyPageKeepsTheButtonOffUntilTheEnd) {
    ClosingEnv env;
    env.lang.stubs.sleep("xdg-open", 2);
    env.start();
    env.pages->stack.set_visible_child("privacy");
    langtest::settle();
    const auto read_button = [&] {
        return static_cast<GtkWidget*>(
            langtest::find_button(env.closing().page_privacy.gobj(), pellum::str_tr("oobe.privacy.read_policy_btn")));
    };
    gtk_button_clicked(GTK_BUTTON(read_button()));
    langtest::settle();
    env.closing().build_privacy_page();
    env.pages->show_all();
    EXPECT_FALSE(gtk_widget_get_sensitive(read_button()));
    gtk_button_clicked(GTK_BUTTON(read_button()));
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_sensitive(read_button()); }, std::chrono::seconds(10)));
    EXPECT_EQ(env.calls_of("xdg-open").size(), 1u);
}

}  // namespace
