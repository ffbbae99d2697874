// SIGUSR1 opens and closes the panel; signals during a transition are ignored.
#include <csignal>

#include "panel_fixture.hpp"

using namespace qs_test;
using pellum::test::iterate_until;

namespace {
std::string visible_child(Pellum_QS& qs) { return qs.stack->get_visible_child_name(); }
}  // namespace

class ShowHide : public PanelTest {
protected:
    size_t refreshes() const { return count({"nmcli", "radio", "wifi"}); }
    void signal() {
        ::raise(SIGUSR1);
        // The signal reaches the panel through the main loop.
        pellum::test::iterate_for(std::chrono::milliseconds(10));
    }
};

TEST_F(ShowHide, HiddenAtStartThenEachSignalOpensOrCloses) {
    start();
    EXPECT_FALSE(qs->window->get_visible());
    EXPECT_EQ(visible_child(*qs), "empty");
    EXPECT_FALSE(has_class("closed"));

    size_t before = refreshes();
    signal();
    EXPECT_TRUE(qs->window->get_visible());
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    EXPECT_TRUE(qs->_debounce);
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    quiet();
    // The end of the opening transition read toggles, sliders and devices again.
    EXPECT_EQ(refreshes(), before + 1);
    EXPECT_EQ(count({"light", "-G"}), 2u);
    EXPECT_EQ(count({"pactl", "list", "sinks"}), 2u);

    signal();
    EXPECT_TRUE(has_class("closed"));
    EXPECT_EQ(visible_child(*qs), "quick_settings");  // the switch waits 50 ms
    ASSERT_TRUE(iterate_until([&] { return !qs->window->get_visible(); }));
    EXPECT_EQ(visible_child(*qs), "empty");
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    quiet();
    EXPECT_EQ(refreshes(), before + 2);
    EXPECT_TRUE(has_class("closed"));

    signal();
    EXPECT_TRUE(qs->window->get_visible());
    EXPECT_FALSE(has_class("closed"));
}

TEST_F(ShowHide, SignalsDuringATransitionChangeNothing) {
    start();
    signal();
    ASSERT_TRUE(qs->_debounce);
    signal();
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    pellum::test::iterate_for(std::chrono::milliseconds(400));
    // Nothing was replayed: the panel is still open.
    EXPECT_TRUE(qs->window->get_visible());
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    EXPECT_FALSE(has_class("closed"));

    signal();       // close
    signal();       // inside the 50 ms before the switch
    ASSERT_TRUE(iterate_until([&] { return !qs->window->get_visible() && !qs->_debounce; }));
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(qs->window->get_visible());
    EXPECT_EQ(visible_child(*qs), "empty");
}

TEST_F(ShowHide, WithAnimationsOffEverySignalStillCompletes) {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    start();
    size_t before = refreshes();
    signal();
    EXPECT_TRUE(qs->window->get_visible());
    EXPECT_FALSE(qs->_debounce);
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->window->get_visible(); }));
    EXPECT_FALSE(qs->_debounce);
    EXPECT_EQ(visible_child(*qs), "empty");
    quiet();
    EXPECT_EQ(refreshes(), before + 2);
    signal();
    EXPECT_TRUE(qs->window->get_visible());
}

TEST_F(ShowHide, AnOpenBetweenTheClosingTransitionAndTheHideStaysOpen) {
    start();
    // A short transition ends well before the hide, 300 ms after the signal.
    qs->stack->set_transition_duration(60);
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce && visible_child(*qs) == "empty"; }));
    if (!qs->window->get_visible()) GTEST_SKIP() << "the loop was too slow to get in before the hide";
    signal();
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    pellum::test::iterate_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(qs->window->get_visible());
    EXPECT_EQ(visible_child(*qs), "quick_settings");
}
