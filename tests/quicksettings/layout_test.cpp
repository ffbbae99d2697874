// The panel and its popover stay on the screen: the media card's labels take
// one line, the panel is never taller than its output, and the device lists
// scroll within what the window holds.
#include <iostream>

#include <gtk-layer-shell/gtk-layer-shell.h>

#include "panel_fixture.hpp"

using namespace qs_test;
using pellum::test::iterate_until;

namespace {
int window_height(Pellum_QS& qs) { return gtk_widget_get_allocated_height(GTK_WIDGET(qs.window)); }

GdkRectangle monitor_area(Pellum_QS& qs) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(qs.window));
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &area);
    return area;
}
}  // namespace

class Layout : public PanelTest {
protected:
    // Runs the loop until the window's height has stayed put for a while.
    int settled_height() {
        int h = -1;
        for (int still = 0; still < 5;) {
            pellum::test::iterate_for(std::chrono::milliseconds(100));
            int now = window_height(*qs);
            still = now == h ? still + 1 : 0;
            h = now;
        }
        return h;
    }
};

TEST_F(Layout, TheMediaCardsLabelsTakeOneLineWhateverTheTitle) {
    auto lines = [](int n, const std::string& sep) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? sep : "") + "Line " + std::to_string(i);
        return out;
    };
    struct Case {
        const char* name;
        std::string title;
        std::string shown;
    } cases[] = {
        {"20 lines", lines(20, "\n"), lines(20, " ")},
        {"150 lines", lines(150, "\n"), qs::label_text(lines(150, " "))},
        {"CR LF and CR", "a\r\nb\rc", "a b c"},
        {"line and paragraph separators", "a\u2028b\u2029c\u0085d", "a b c d"},
    };
    player("One line", "");
    start();
    open();
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "One line"; }));
    int one_line = settled_height();
    for (const auto& c : cases) {
        player(c.title, "");
        put("player.artist", c.title + "\n");
        EXPECT_TRUE(iterate_until([&] { return qs->song_label->get_text().raw() == c.shown; })) << c.name;
        EXPECT_EQ(qs->artist_label->get_text().raw(), c.shown) << c.name;
        EXPECT_EQ(settled_height(), one_line) << c.name;
    }
}

TEST_F(Layout, ThePanelIsNeverTallerThanItsOutputAndItsContentScrolls) {
    // A font so large that the content is taller than the screen.
    auto big = Gtk::CssProvider::create();
    big->load_from_data("* { font-size: 200px; }");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), big, GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
    start();
    open();
    int h = settled_height();
    GdkRectangle area = monitor_area(*qs);
    int content_min = 0, content_nat = 0;
    gtk_widget_get_preferred_height(gtk_bin_get_child(GTK_BIN(qs->stack->get_visible_child()->gobj())), &content_min,
                                    &content_nat);
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), big);
    ASSERT_GT(content_nat, area.height);  // the case is real
    EXPECT_LE(h, area.height);
    EXPECT_GT(h, area.height / 2);
}

TEST_F(Layout, TheDeviceListsScrollWithinTheWindow) {
    std::string sinks, sources;
    for (int i = 0; i < 20; ++i)
        sinks += "Sink #" + std::to_string(i) + "\n\tName: out_" + std::to_string(i) + "\n\tDescription: Output " +
                 std::to_string(i) + "\n";
    for (int i = 0; i < 40; ++i)
        sources += "Source #" + std::to_string(i) + "\n\tName: in_" + std::to_string(i) + "\n\tDescription: Input " +
                   std::to_string(i) + "\n";
    put("pactl.sinks", sinks);
    put("pactl.sources", sources);
    start();
    open();
    settled_height();
    qs->volume_popover_button->clicked();
    GdkWindow* popover = nullptr;
    ASSERT_TRUE(iterate_until([&] {
        popover = gtk_widget_get_window(GTK_WIDGET(qs->volume_popover->gobj()));
        return popover && gdk_window_is_viewable(popover);
    }));
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    // Its place in the window's coordinates (a Wayland popover is a
    // surface of its own, so its GDK window knows no offset).
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(qs->volume_popover->gobj()), GTK_WIDGET(qs->window), 0, 0,
                                                 &x, &y));
    int h = qs->volume_popover->get_allocated_height();
    int window_h = window_height(*qs);
    // Where it must stay: a plain window (X) holds its popovers; a layer
    // surface stands on the bottom of its output, and the popover may use
    // the output above it.
    int top = 0, bottom = window_h;
    if (gtk_layer_is_layer_window(qs->window)) {
        GdkRectangle area = monitor_area(*qs);
        top = -(area.height - window_h);
    }
    std::cout << "popover at " << y << ", " << h << " px high; window " << window_h << " px high\n";
    EXPECT_GE(y, top) << "popover at " << y << ", " << h << " high, in a window " << window_h << " high";
    EXPECT_LE(y + h, bottom) << "popover at " << y << ", " << h << " high, in a window " << window_h << " high";
    // Every device is still there, to scroll to.
    EXPECT_EQ(device_buttons(qs->output_audio_box).size(), 20u);
    EXPECT_EQ(device_buttons(qs->input_audio_box).size(), 40u);
}
