// An ordinary double-click on a button that slides to the next page, with
// real pointer events (XTest) on a window that fills the screen: the second
// press comes while the slide runs and the page being left has its Back
// under the pointer. The wizard ends one page on, and stays there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <gtk/gtk.h>
#include <gtkmm/stack.h>

#include "closing_env.hpp"
#include "core/translation.hpp"
#include "harness/harness.hpp"
#include "pages/shared_choices.hpp"

// Xlib's macros clash with glibmm's names: after every gtkmm header.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

using closingtest::ClosingEnv;
using Clock = std::chrono::steady_clock;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Where a button takes pointer input now, in screen coordinates: its input
// window, which moves with the stack's sliding page.
Rect input_rect(GtkWidget* button) {
    Rect r;
    GdkWindow* win = gtk_button_get_event_window(GTK_BUTTON(button));
    if (!win) return r;
    gdk_window_get_origin(win, &r.x, &r.y);
    r.w = gdk_window_get_width(win);
    r.h = gdk_window_get_height(win);
    return r;
}

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The X server's own pointer, driven as a mouse would drive it.
class Pointer {
public:
    Pointer() : dpy_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}
    bool available() const {
        int ev, err, major, minor;
        return XTestQueryExtension(dpy_, &ev, &err, &major, &minor);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        sync();
    }
    void button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        sync();
    }

private:
    void sync() {
        XSync(dpy_, False);
        pump();
    }
    Display* dpy_;
};

// Runs the loop in real time for `span`, a few milliseconds a step.
void run_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Case {
    const char* name;
    const char* page;        // where the double-click happens
    const char* button_key;  // the button that starts the slide
    const char* to;          // the page one on
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each button that slides on and has a Back beside it on its page, and the
// privacy notice, whose second press lands on the page being left as well.
const Case kCases[] = {
    {"keyboard_next", "kbd", "oobe.btn.next", "internet_connect"},  // offline here
    {"network_skip", "internet_connect", "oobe.btn.skip", "privacy"},
    {"privacy_understood", "privacy", "oobe.privacy.understand_btn", "orbisk"},
    {"signin_skip", "orbisk", "oobe.btn.skip", "kde"},
    {"kde_skip", "kde", "oobe.btn.skip", "theme"},
    {"theme_next", "theme", "oobe.btn.next", "welcome"},
};

class DoubleClick : public testing::TestWithParam<Case> {};

TEST_P(DoubleClick, GoesOnePageOnAndStays) {
    const Case& c = GetParam();
    ClosingEnv env;
    env.lang.stubs.answer("localectl", "us\n");
    env.start();
    Pointer pointer;
    ASSERT_TRUE(pointer.available());
    // The window covers the screen, as the wizard's does.
    env.window->move(0, 0);
    env.window->fullscreen();
    langtest::settle();

    if (std::string(c.page) == "internet_connect") {
        env.pages->network().build_internet_connect_page("kbd");
        env.pages->shared.internet_next_page = "privacy";
    }
    env.pages->stack.set_visible_child(c.page);
    run_for(std::chrono::milliseconds(500));  // the slide there ends
    ASSERT_EQ(env.page(), c.page);

    GtkWidget* page = GTK_WIDGET(env.pages->stack.get_visible_child()->gobj());
    auto* button = static_cast<GtkWidget*>(langtest::find_button(page, pellum::str_tr(c.button_key)));
    auto* back = static_cast<GtkWidget*>(langtest::find_button(page, pellum::str_tr("oobe.btn.back")));
    ASSERT_NE(button, nullptr);
    const Rect target = input_rect(button);
    const int px = target.x + target.w / 2, py = target.y + target.h / 2;
    pointer.move(px, py);
    run_for(std::chrono::milliseconds(50));

    // The first click starts the slide (the keyboard page's once its
    // connectivity answer is in).
    pointer.button(true);
    const auto first_press = Clock::now();
    run_for(std::chrono::milliseconds(30));
    pointer.button(false);
    const auto slide_by = Clock::now() + std::chrono::seconds(5);
    while (!env.pages->stack.get_transition_running() && Clock::now() < slide_by) run_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(env.pages->stack.get_transition_running()) << "no slide after the first click";

    // The second press: once the old page's Back passes under the pointer,
    // or 130 ms after the first press on a page without Back.
    bool back_under = false;
    while (env.pages->stack.get_transition_running()) {
        pump();
        if (back ? input_rect(back).holds(px, py) : Clock::now() - first_press >= std::chrono::milliseconds(130)) {
            back_under = back != nullptr;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(env.pages->stack.get_transition_running()) << "the slide ended before the second press";
    if (back) {
        ASSERT_TRUE(back_under);
    }
    // A hand on the mouse moves it a little between the two presses.
    pointer.move(px + 1, py);
    pointer.button(true);
    run_for(std::chrono::milliseconds(30));
    pointer.button(false);

    run_for(std::chrono::milliseconds(800));
    EXPECT_EQ(env.page(), c.to);
    run_for(std::chrono::milliseconds(700));
    EXPECT_EQ(env.page(), c.to);
    // The page now shown takes the pointer again.
    EXPECT_FALSE(env.pages->stack.get_transition_running());
    EXPECT_EQ(gtk_grab_get_current(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(SlidingButtons, DoubleClick, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
