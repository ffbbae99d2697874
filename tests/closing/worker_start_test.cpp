// Each worker of the setup pages whose thread cannot start once (as under a
// thread limit): its busy flag and greyed button are cleared, so the next
// ask (or the page's own retry, where nobody asks again) starts it, and the
// feature works.
#include <gtest/gtest.h>

#include <functional>

#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "closing_env.hpp"
#include "core/translation.hpp"
#include "harness/thread_faults.hpp"
#include "pages/keyboard/keyboard_row.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/network/network_step.hpp"
#include "pages/shared_choices.hpp"

using closingtest::ClosingEnv;

namespace {

// Finds the button on the visible page by its translated label, so a page must be shown before its
// button is asked for. Gives null when no button there has that label, and the lookup is repeated
// on each call because the page may have changed.
Gtk::Button* shown_button(ClosingEnv& env, const std::string& key) {
    void* b = langtest::find_button(env.pages->stack.get_visible_child()->gobj(), pellum::str_tr(key));
    return b ? Glib::wrap(GTK_BUTTON(b)) : nullptr;
}

void show(ClosingEnv& env, const std::string& page) {
    env.pages->stack.set_visible_child(page);
    langtest::settle();
}

// Waits for the layout catalogue before the caller arms a failure, so that loading it cannot use
// the failure up. The ASSERT only leaves this function; the caller's ASSERT_NO_FATAL_FAILURE is
// what stops the test.
void keyboard_lists_ready(ClosingEnv& env) {
    show(env, "kbd");
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !env.pages->keyboard().catalogue_pending(); }));
    langtest::settle();
}

}  // namespace

TEST(WorkerStart, AFeatureWhoseThreadCannotStartOnceWorksOnTheNextAsk) {
    struct Case {
        const char* feature;
        std::function<void(ClosingEnv&)> arrange;
        std::function<void(ClosingEnv&)> ask;  // its first thread start fails
        bool asked_again;                      // by the person; else the page retries itself
        std::function<bool(ClosingEnv&)> works;
    };
    const Case cases[] = {
        {"privacy policy", [](ClosingEnv& env) { show(env, "privacy"); },
         [](ClosingEnv& env) { shown_button(env, "oobe.privacy.read_policy_btn")->clicked(); }, true,
         [](ClosingEnv& env) {
             // One call in all, since the failed ask ran nothing, and the button must be usable
             // again afterwards.
             return env.calls_of("xdg-open").size() == 1 && shown_button(env, "oobe.privacy.read_policy_btn")->get_sensitive();
         }},
        {"theme, set at Start", [](ClosingEnv& env) { show(env, "theme"); },
         [](ClosingEnv& env) {
             // Run twice, this takes a different branch each time: the first ask flips the switch
             // and moves on with Next, the second finds another page and presses Start, which has
             // to bring the missed theme run about.
             if (env.page() == "theme") {
                 env.closing().theme_switch->set_active(true);
                 env.click("oobe.btn.next");
             } else {
                 env.click("oobe.welcome.start_btn");
             }
         },
         true,
         [](ClosingEnv& env) {
             // Two calls: the one made when the pages were built, then the dark one. A third would
             // mean the choice was set twice.
             const auto calls = env.calls_of("gsettings");
             return env.completed == 1 && calls.size() == 2 && calls.back().back() == "Pellum-Dark";
         }},
        {"keyboard Next", keyboard_lists_ready,
         [](ClosingEnv& env) {
             Gtk::Button* next = shown_button(env, "oobe.btn.next");
             ASSERT_NE(next, nullptr);
             // On the second ask this also proves that the failed start did not leave Next greyed.
             ASSERT_TRUE(next->get_sensitive()) << "Next stays off";
             next->clicked();
         },
         true, [](ClosingEnv& env) { return env.page() != "kbd"; }},
        {"keyboard variants", keyboard_lists_ready,
         [](ClosingEnv& env) {
             Gtk::ListBox& layouts = *env.pages->keyboard().layout_list;
             layouts.select_row(*layouts.get_row_at_index(0));  // "de"; "us" came preselected
         },
         false,
         [](ClosingEnv& env) {
             // After the "Default" row.
             Gtk::ListBoxRow* row = env.pages->keyboard().variant_list->get_row_at_index(1);
             // The row is null until the variants have been listed, so the poll simply goes on;
             // "nodeadkeys" is the first variant the localectl stub prints.
             return row && keyboard_row::code(*row, keyboard_row::kVariantCode) == "nodeadkeys";
         }},
        {"language pack",
         [](ClosingEnv& env) {
             SharedChoices& s = env.pages->shared;
             // The choices are written straight into the shared state, before the install page is
             // built.
             s.selected_lang_name = "Deutsch";
             s.selected_lang_apt_code = "de";
             s.selected_lang_code = "de_DE";
             s.after_lang_install_target = "privacy";
             env.pages->network().build_language_install_page();
             show(env, "lang_install");
         },
         [](ClosingEnv& env) { env.pages->network().install_language_pack(); }, false,
         [](ClosingEnv& env) { return env.calls_of("pkexec").size() == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        ClosingEnv env;
        // Must be in place before the pages start. The order "de us" puts "de" at row 0, which the
        // variants case selects.
        env.lang.stubs.script("localectl", R"(case "${1:-}" in
  list-x11-keymap-layouts) printf '%s\n' de us ;;
  list-x11-keymap-variants) printf '%s\n' nodeadkeys intl ;;
esac)");
        env.start();
        // The theme run begun at build has to end first, so that the failure armed below meets the
        // feature's own thread.
        ASSERT_TRUE(pellum::test::iterate_until([&] { return !env.closing().theme_setting(); }));
        ASSERT_NO_FATAL_FAILURE(c.arrange(env));
        pellum::test::fail_std_thread_starts(1);
        ASSERT_NO_FATAL_FAILURE(c.ask(env));
        langtest::settle();
        // Zero left means the ask did meet the failure; otherwise a case could pass without a
        // failed start.
        EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0) << "no thread start was asked";
        if (c.asked_again) {
            ASSERT_NO_FATAL_FAILURE(c.ask(env));
        }
        // Turning the loop here also gives the pages that retry by themselves the time to do so.
        EXPECT_TRUE(pellum::test::iterate_until([&] { return c.works(env); }, std::chrono::seconds(15)));
        // Disarms whatever is left, so the next case can build its pages normally.
        pellum::test::fail_std_thread_starts(0);
    }
}

// The network step's one connectivity test, which its page's watch and the
// keyboard page's Next both ask: a start that fails says so, so neither
// waits for an answer that never comes.
TEST(WorkerStart, AConnectivityTestThatCannotStartSaysSoAndTheNextOneAnswers) {
    ClosingEnv env;
    env.start();
    // Both callbacks raise the same counter, so a final 1 means the refused test dropped its
    // callback and only the second one answered.
    int answers = 0;
    pellum::test::fail_std_thread_starts(1);
    EXPECT_FALSE(env.pages->network().test_connectivity([&](bool) { ++answers; }));
    EXPECT_TRUE(env.pages->network().test_connectivity([&](bool) { ++answers; }));
    EXPECT_TRUE(pellum::test::iterate_until([&] { return answers == 1; }, std::chrono::seconds(15)));
    // Some more turns of the loop, to catch an answer that comes late or twice.
    pellum::test::iterate_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answers, 1);
}
