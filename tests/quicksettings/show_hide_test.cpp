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
    // The handler as the main loop calls it for SIGUSR1, at a known moment.
    void signal() { qs->signal_handler(SIGUSR1); }
    // A real SIGUSR1, which reaches the panel through the main loop.
    bool raise_until(const std::function<bool()>& done) {
        ::raise(SIGUSR1);
        return iterate_until(done);
    }
};

TEST_F(ShowHide, HiddenAtStartThenEachSignalOpensOrCloses) {
    start();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "empty");
    EXPECT_FALSE(has_class("closed"));

    size_t before = refreshes();
    ASSERT_TRUE(raise_until([&] { return gtk_widget_get_visible(GTK_WIDGET(qs->window)); }));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    quiet();
    // The end of the opening transition read toggles, sliders and devices again.
    EXPECT_EQ(refreshes(), before + 1);
    EXPECT_EQ(count({"light", "-G"}), 2u);
    EXPECT_EQ(count({"pactl", "list", "sinks"}), 2u);

    ASSERT_TRUE(raise_until([&] { return has_class("closed"); }));
    signal();  // ignored: the close is under way
    EXPECT_TRUE(qs->_debounce);
    ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(qs->window)); }));
    EXPECT_EQ(visible_child(*qs), "empty");
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    quiet();
    EXPECT_EQ(refreshes(), before + 2);
    EXPECT_TRUE(has_class("closed"));

    signal();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    EXPECT_TRUE(qs->_debounce);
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
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    EXPECT_FALSE(has_class("closed"));

    signal();  // close: the class at once, the switch 50 ms later
    EXPECT_TRUE(has_class("closed"));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    signal();  // inside the 50 ms before the switch
    ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(qs->window)) && !qs->_debounce; }));
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "empty");
}

TEST_F(ShowHide, WithAnimationsOffEverySignalStillCompletes) {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    start();
    size_t before = refreshes();
    signal();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_FALSE(qs->_debounce);
    signal();
    ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(qs->window)); }));
    EXPECT_FALSE(qs->_debounce);
    EXPECT_EQ(visible_child(*qs), "empty");
    quiet();
    EXPECT_EQ(refreshes(), before + 2);
    signal();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
}

TEST_F(ShowHide, AnOpenBetweenTheClosingTransitionAndTheHideStaysOpen) {
    start();
    // A short transition ends well before the hide, 300 ms after the signal.
    qs->stack->set_transition_duration(60);
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce && visible_child(*qs) == "empty"; }));
    if (!gtk_widget_get_visible(GTK_WIDGET(qs->window))) GTEST_SKIP() << "the loop was too slow to get in before the hide";
    signal();
    EXPECT_EQ(visible_child(*qs), "quick_settings");
    pellum::test::iterate_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
}

TEST_F(ShowHide, DestroyingTheWindowEndsTheMainLoop) {
    start();
    g_idle_add(
        [](gpointer w) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(w));
            return G_SOURCE_REMOVE;
        },
        qs->window);
    gtk_main();  // returns only through the window's "destroy"
    EXPECT_EQ(gtk_main_level(), 0u);
}

TEST_F(ShowHide, AHideThatCutsTheClosingTransitionShortStillEndsTheClose) {
    start();
    signal();
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }));
    quiet();  // the opening's own refresh is counted before
    size_t before = refreshes();
    // Far longer than the 300 ms until the hide.
    qs->stack->set_transition_duration(3000);
    signal();
    ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(qs->window)); }));
    ASSERT_TRUE(iterate_until([&] { return !qs->_debounce; }, std::chrono::milliseconds(2000)));
    quiet();
    EXPECT_EQ(refreshes(), before + 1);
    qs->stack->set_transition_duration(60);
    signal();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
    EXPECT_EQ(visible_child(*qs), "quick_settings");
}
