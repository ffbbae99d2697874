// The "Power Options" dialog under Xvfb: its rows, focus and fade-in, the
// shortcut letters, closing without a choice, the 60-second close (stepped
// through a hand-moved clock) and the command of every choice.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "PowerManager/events/power_options_dialog.hpp"
#include "events_env.hpp"

namespace pellum::pm {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// The list GTK returns is a new one, but its widgets still belong to the container, so only the
// list is freed. The returned pointers hold just as long as the container keeps its children.
std::vector<GtkWidget*> children(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
}

GtkWidget* list_box(GtkWidget* dialog) {
    // The list box must be the first child of the content area. With no child at all, at() throws
    // and fails the test instead of reading past the end.
    return children(gtk_dialog_get_content_area(GTK_DIALOG(dialog))).at(0);
}

GtkWidget* row(GtkWidget* dialog, int index) {
    return GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_box(dialog)), index));
}

GtkWidget* row_button(GtkWidget* dialog, int index) { return gtk_bin_get_child(GTK_BIN(row(dialog, index))); }

// A key press as the X server would deliver it to the dialog.
void press(GtkWidget* dialog, guint keyval, guint state = 0) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the window, so the event is given one of its own. The
    // window exists only once the dialog is realised, so callers need a dialog from show(), which
    // waits until it is mapped.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    e->key.state = state;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // GTK looks up key bindings such as Escape by the hardware keycode, so the keyval alone would
    // not reach them. The first key that yields the keyval is used; with none the keycode stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Delivery is synchronous: the dialog's key handlers have run when this returns, so a test may
    // check the outcome of a shortcut at once.
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// Runs the dialog with a recording callback in place of the real actions. The clock and the
// recorders are declared before the dialog, since its callback and timers use them and members are
// destroyed in reverse order.
class Dialog : public test::ActionsTest {
protected:
    // The members are built before this body runs, so constructing PowerOptionsDialog must not
    // depend on this call.
    Dialog() { pellum::test::init_gtk(); }

    test::SteppedClock stepped;
    Lines executed;
    std::vector<bool> open_when_executed;
    PowerOptionsDialog dialog{daemon.ctx,
                              [this](const std::string& action) {
                                  executed.push_back(action);
                                  // Either sign of an open dialog, the flag or the widget, records
                                  // true, so a false proves both were cleared before the choice
                                  // ran.
                                  open_when_executed.push_back(daemon.dialog_open.load() || dialog.current());
                              },
                              stepped.clock()};

    GtkWidget* show() {
        dialog.show_action_selection_dialog();
        GtkWidget* d = dialog.current();
        EXPECT_TRUE(d);
        EXPECT_TRUE(pellum::test::iterate_until([&] { return d && gtk_widget_get_mapped(d); }));
        return d;
    }
};

TEST_F(Dialog, RowsFocusAndLook) {
    GtkWidget* d = show();
    ASSERT_TRUE(d);
    EXPECT_TRUE(daemon.dialog_open.load());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Power Options");
    EXPECT_STREQ(gtk_window_get_icon_name(GTK_WINDOW(d)), "system-shutdown");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
    GtkHeaderBar* header = GTK_HEADER_BAR(gtk_dialog_get_header_bar(GTK_DIALOG(d)));
    ASSERT_TRUE(header);
    EXPECT_STREQ(gtk_header_bar_get_subtitle(header), "What would you like to do?");
    EXPECT_TRUE(gtk_header_bar_get_show_close_button(header));
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(d), &width, &height);
    EXPECT_EQ(width, 400);

    struct Row {
        const char* label;
        const char* icon;
        const char* description;
    };
    const std::vector<Row> rows{{"Shut Down", "system-shutdown", "Shut down your device"},
                                {"Restart", "system-reboot", "Restart your device"},
                                {"Sleep", "system-suspend", "Put your device to sleep"},
                                {"Lock Screen", "system-lock-screen", "Lock your screen"}};
    ASSERT_EQ(children(list_box(d)).size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        // A row holds a button and the button a grid, addressed by column, then row: icon at 0,0,
        // label at 1,0 and description below it at 1,1.
        GtkWidget* grid = gtk_bin_get_child(GTK_BIN(row_button(d, int(i))));
        GtkWidget* icon = gtk_grid_get_child_at(GTK_GRID(grid), 0, 0);
        GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), 1, 0);
        GtkWidget* description = gtk_grid_get_child_at(GTK_GRID(grid), 1, 1);
        const gchar* icon_name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(icon), &icon_name, nullptr);
        // The named icon where the theme has it, else one the theme has (never
        // GTK's missing-image mark: Debian's themes lack "system-suspend").
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        ASSERT_TRUE(icon_name);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon_name)) << icon_name;
        if (gtk_icon_theme_has_icon(theme, rows[i].icon)) {
            EXPECT_STREQ(icon_name, rows[i].icon);
        }
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), rows[i].label);
        // The check above reads the visible text; this one reads the label with its markup, so the
        // pair covers both the words and the bold.
        EXPECT_EQ(std::string(gtk_label_get_label(GTK_LABEL(label))), std::string("<b>") + rows[i].label + "</b>");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(description)), rows[i].description);
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(description), "dim-label"));
        EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(row_button(d, int(i)))), GTK_RELIEF_NONE);
    }
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), row(d, 0));  // "Shut Down" has the focus
}

void record_opacity(GObject* object, GParamSpec*, gpointer data) {
    static_cast<std::vector<double>*>(data)->push_back(gtk_widget_get_opacity(GTK_WIDGET(object)));
}

// Opens the dialog without show(), whose wait for mapping runs the main loop and could let fade
// steps pass before the handler below is connected.
TEST_F(Dialog, FadesInInTenthsUntilOpaque) {
    dialog.show_action_selection_dialog();
    GtkWidget* d = dialog.current();
    ASSERT_TRUE(d);
    EXPECT_EQ(gtk_widget_get_opacity(d), 0.0);  // shown, then made transparent
    std::vector<double> seen;
    g_signal_connect(d, "notify::opacity", G_CALLBACK(record_opacity), &seen);
    ASSERT_TRUE(pellum::test::iterate_until([&] { return gtk_widget_get_opacity(d) >= 1.0; }));
    pellum::test::iterate_for(std::chrono::milliseconds(100));  // the timer has ended: nothing more
    ASSERT_EQ(seen.size(), 10u);
    // Step i should read 0.1 * (i + 1): 0.1 for i = 0, 0.5 for i = 4, 1.0 for i = 9. GTK 3 stores
    // opacity in steps of 1/255, so values come back slightly off; 0.02 covers that and still
    // tells neighbouring steps apart.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], 0.1 * double(i + 1), 0.02) << i;
    EXPECT_EQ(seen.back(), 1.0);
}

TEST_F(Dialog, ShortcutLettersChooseAfterTheDialogHasGone) {
    // An entry is the key, its modifiers and the expected action. Shift, Control and Alt appear
    // because a held modifier must not stop a shortcut.
    const std::vector<std::tuple<guint, guint, std::string>> keys{
        {GDK_KEY_s, 0, "shutdown"},          {GDK_KEY_S, GDK_SHIFT_MASK, "shutdown"},
        {GDK_KEY_r, 0, "restart"},           {GDK_KEY_p, 0, "sleep"},
        {GDK_KEY_P, GDK_SHIFT_MASK, "sleep"}, {GDK_KEY_l, GDK_CONTROL_MASK, "lock"},
        {GDK_KEY_L, GDK_MOD1_MASK, "lock"},
    };
    for (const auto& [keyval, state, action] : keys) {
        SCOPED_TRACE(gdk_keyval_name(keyval));
        executed.clear();
        open_when_executed.clear();
        GtkWidget* d = show();
        // Started after the dialog is shown, so lines from opening it are not counted. The lines()
        // call below ends the capture, which the next pass needs: GoogleTest allows only one
        // stdout capture at a time.
        log.start();
        press(d, keyval, state);
        EXPECT_TRUE(log.lines().empty());  // shortcuts write no line of their own
        EXPECT_EQ(executed, Lines{action});
        EXPECT_EQ(open_when_executed, std::vector<bool>{false});
        EXPECT_FALSE(dialog.current());
        EXPECT_FALSE(daemon.dialog_open.load());
    }
}

TEST_F(Dialog, OtherKeysGoToTheDialog) {
    GtkWidget* d = show();
    for (guint keyval : {GDK_KEY_x, GDK_KEY_Down, GDK_KEY_Up, GDK_KEY_Tab, GDK_KEY_1, GDK_KEY_F1}) press(d, keyval);
    pellum::test::iterate_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(dialog.current(), d);
}

TEST_F(Dialog, EscapeAndTheCloseButtonCloseWithoutAChoice) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "Escape" : "close button");
        GtkWidget* d = show();
        if (way == 0) press(d, GDK_KEY_Escape);
        else gtk_window_close(GTK_WINDOW(d));  // what the header bar's close button does
        // gtk_window_close only queues the close for the main loop, so the loop has to turn before
        // the dialog is gone.
        EXPECT_TRUE(pellum::test::iterate_until([&] { return !dialog.current(); }));
        EXPECT_FALSE(daemon.dialog_open.load());
    }
    EXPECT_TRUE(executed.empty());
    EXPECT_TRUE(stepped.timers.empty());  // the closed dialogs' timers went with them
}

TEST_F(Dialog, OneDialogAtATime) {
    GtkWidget* d = show();
    log.start();
    EXPECT_FALSE(dialog.show_action_selection_dialog());
    EXPECT_EQ(log.lines(), Lines{"Dialog already open, ignoring request"});
    EXPECT_EQ(dialog.current(), d);
    EXPECT_EQ(stepped.pending(), 1u);  // the refused request started no second close timer
    press(d, GDK_KEY_r);
    GtkWidget* next = show();  // a new request after the choice shows a new dialog
    EXPECT_TRUE(next);
}

TEST_F(Dialog, ClosesAfterSixtySecondsWithoutAChoice) {
    show();
    // The timer is due at exactly 60 s: 59 leaves it pending and one more reaches it, since
    // advance() also fires timers due at its end time.
    stepped.advance(59);
    EXPECT_TRUE(dialog.current());
    stepped.advance(1);
    EXPECT_FALSE(dialog.current());
    EXPECT_FALSE(daemon.dialog_open.load());
    EXPECT_TRUE(executed.empty());
    EXPECT_TRUE(show());
}

// Counted from the start, the first dialog's timer would fall due at 60 s and the second's at 30 +
// 60 = 90 s. The steps stop at 30, 60, 89.5 and 90, so a leftover first timer would show by
// closing the second dialog at 60.
TEST_F(Dialog, AnEarlierDialogsTimerLeavesTheNextAlone) {
    press(show(), GDK_KEY_l);  // closed after 0 s by a choice
    stepped.advance(30);
    GtkWidget* second = show();  // opened at 30 s
    stepped.advance(30);          // the first dialog's 60 s
    EXPECT_EQ(dialog.current(), second);
    stepped.advance(29.5);
    EXPECT_EQ(dialog.current(), second);
    stepped.advance(0.5);  // the second dialog's own 60 s
    EXPECT_FALSE(dialog.current());
    EXPECT_EQ(executed, Lines{"lock"});
}

// The choices through the real actions, down to the stand-in commands.
class DialogChoices : public test::ActionsTest {
protected:
    DialogChoices() { pellum::test::init_gtk(); }
    test::SteppedClock stepped;
    PowerOptionsDialog dialog{daemon.ctx, [this](const std::string& a) { actions.execute_action(a); },
                              stepped.clock()};

    GtkWidget* show() {
        dialog.show_action_selection_dialog();
        GtkWidget* d = dialog.current();
        EXPECT_TRUE(pellum::test::iterate_until([&] { return d && gtk_widget_get_mapped(d); }));
        return d;
    }
};

TEST_F(DialogChoices, EachChoiceRunsItsCommand) {
    // With locking before sleep switched off, the sleep choice calls no locker, so the single
    // pellum-lock call expected at the end belongs to the lock choice.
    daemon.set("ShouldLockBeforeLidSleep", "false");
    log.start();
    gtk_button_clicked(GTK_BUTTON(row_button(show(), 1)));
    g_signal_emit_by_name(row(show(), 0), "activate");
    press(show(), GDK_KEY_p);
    // Restart and shutdown make one call each and sleep makes two, the "sleep 10" pause and the
    // suspend. Waiting for all 4 before locking keeps the lock call last in the list compared
    // below.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return stand_ins.calls().size() == 4; }));
    press(show(), GDK_KEY_l);
    ASSERT_TRUE(stand_ins.wait_for_calls("pellum-lock"));
    EXPECT_EQ(log.lines(), (Lines{"Selected action: restart", "Restarting the system...",
                                  "Action row activated: shutdown", "Shutting down the system...",
                                  "System suspending...", "Pellum-Lock disabled...", "Locking the screen..."}));
    EXPECT_EQ(stand_ins.calls(), (Calls{{"systemctl", "reboot"},
                                        {"systemctl", "poweroff"},
                                        {"sleep", "10"},
                                        {"systemctl", "suspend"},
                                        {"pellum-lock"}}));
    EXPECT_TRUE(daemon.idle_paused.load());
    EXPECT_FALSE(dialog.current());
}

// No row is picked here: the first has the focus when the dialog opens, so Return must lead to
// shutdown. It goes through row activation rather than a button click, as the first log line
// shows.
TEST_F(DialogChoices, ReturnActivatesTheFocusedRow) {
    log.start();
    press(show(), GDK_KEY_Return);
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !stand_ins.calls().empty(); }));
    Lines lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Action row activated: shutdown");
    EXPECT_EQ(stand_ins.calls(), (Calls{{"systemctl", "poweroff"}}));
}

}  // namespace
}  // namespace pellum::pm
