// Next on the keyboard page asks the connectivity test on a worker: on a
// network that drops the probes the click returns at once, Next is off
// while the answer is awaited, and the route follows the answer.
#include <gtest/gtest.h>

#include <chrono>

#include <gtk/gtk.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/translation.hpp"
#include "harness/harness.hpp"
#include "language/lang_env.hpp"
#include "network/nm_mock.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/network/network_manager_link.hpp"

using Clock = std::chrono::steady_clock;
using langtest::LangEnv;

namespace {

struct World {
    LangEnv env;
    std::unique_ptr<OOBEPages> pages;
    std::unique_ptr<Gtk::Window> window;  // made once GTK is up

    World() {
        env.use_staged_english();
        env.stubs.answer("localectl", "us\nde\n");
        pages = env.make_pages();
        window = std::make_unique<Gtk::Window>();
        langtest::show_in_window(*window, *pages, 1024, 768);
        pages->stack.set_visible_child("kbd");
        langtest::settle();
    }
    ~World() { window->remove(); }
    GtkWidget* next() {
        return static_cast<GtkWidget*>(langtest::find_button(pages->keyboard().page_kbd.gobj(), pellum::str_tr("oobe.btn.next")));
    }
    std::string shown() const { return pages->stack.get_visible_child_name(); }
};

}  // namespace

TEST(KeyboardNextConnectivity, ADroppingNetworkNeverHoldsTheWindow) {
    World w;
    for (const auto& probe : CONNECTIVITY_PROBES) nmtest::make_dropped(probe.address);
    const auto t0 = Clock::now();
    gtk_button_clicked(GTK_BUTTON(w.next()));
    // The probes take a second each here; the click does not wait for them.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(700));
    EXPECT_EQ(w.shown(), "kbd");
    EXPECT_FALSE(gtk_widget_get_sensitive(w.next()));
    gtk_button_clicked(GTK_BUTTON(w.next()));  // off: nothing more is asked
    ASSERT_TRUE(pellum::test::iterate_until([&] { return w.shown() == "internet_connect"; }, std::chrono::seconds(8)));
    EXPECT_TRUE(gtk_widget_get_sensitive(w.next()));
}

// Back while the answer is awaited: the late answer moves nothing.
TEST(KeyboardNextConnectivity, AnAnswerAfterBackLeavesThePageShown) {
    World w;
    for (const auto& probe : CONNECTIVITY_PROBES) nmtest::make_dropped(probe.address);
    gtk_button_clicked(GTK_BUTTON(w.next()));
    gtk_button_clicked(
        GTK_BUTTON(langtest::find_button(w.pages->keyboard().page_kbd.gobj(), pellum::str_tr("oobe.btn.back"))));
    EXPECT_EQ(w.shown(), "lang");
    ASSERT_TRUE(pellum::test::iterate_until([&] { return gtk_widget_get_sensitive(w.next()); }, std::chrono::seconds(8)));
    pellum::test::iterate_for(std::chrono::milliseconds(200));
    EXPECT_EQ(w.shown(), "lang");
}
