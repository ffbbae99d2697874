/*
 * Builds the Power Options window with GTK and turns a click, an activated row or a letter key
 * into an action string for execute_action_. A request creates a Shown, which builds the window,
 * starts the fade-in and the close timer, and serves as the data of the signal handlers. The
 * handlers for a choice meet in choose(), which destroys the window before the action runs. The
 * destroy handler stops the timers, clears dialog_open and deletes the Shown, so nothing may use
 * that object once the window is destroyed.
 */
#include "power_options_dialog.hpp"

#include <array>

#include <gtk/gtk.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {

struct Choice {
    const char* action;
    const char* label;
    const char* icon;
    const char* description;
    const char* generic_icon;  // when the theme has neither form of `icon`
};

// The rows appear in this order, and the first one gets the keyboard focus.
// PowerActions::execute_action compares the same action strings exactly, so a changed one must
// change there and in key_action() too.
constexpr std::array<Choice, 4> action_map{{
    {"shutdown", "Shut Down", "system-shutdown", "Shut down your device", "application-exit"},
    {"restart", "Restart", "system-reboot", "Restart your device", "view-refresh"},
    {"sleep", "Sleep", "system-suspend", "Put your device to sleep", "media-playback-pause"},
    {"lock", "Lock Screen", "system-lock-screen", "Lock your screen", "changes-prevent"},
}};

// The icon's name, else its symbolic form, else the generic one: Debian's
// themes have no "system-suspend", and GTK would show its missing-image mark.
std::string icon_in_theme(const Choice& choice) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    for (std::string name : {std::string(choice.icon), std::string(choice.icon) + "-symbolic"})
        if (gtk_icon_theme_has_icon(theme, name.c_str())) return name;
    const std::string generic = choice.generic_icon;
    if (gtk_icon_theme_has_icon(theme, generic.c_str())) return generic;
    // The last resort is returned without a lookup. For "sleep" the order is system-suspend,
    // system-suspend-symbolic, media-playback-pause, then media-playback-pause-symbolic.
    return generic + "-symbolic";
}

// Lower-casing lets the keys work with Shift or Caps Lock: "S" gives "shutdown" as "s" does. Sleep
// answers to "p". Null means the key is not a shortcut.
const char* key_action(std::string_view keyname) {
    std::string k = ascii_lower(keyname);
    if (k == "s") return "shutdown";
    if (k == "r") return "restart";
    if (k == "l") return "lock";
    if (k == "p") return "sleep";
    return nullptr;
}

}  // namespace

// One shown dialog and its timers; lives until the dialog is destroyed.
struct PowerOptionsDialog::Shown {
    // The destroy handler uses the owner, so it must outlive the dialog; its destructor dismisses
    // a dialog still shown.
    PowerOptionsDialog* owner;
    GtkWidget* dialog = nullptr;
    // 0 when no fade runs. fade_in() clears it as it ends, so the destroy handler does not remove
    // a source id that is gone or already reused.
    guint fade_source = 0;
    unsigned close_timer = 0;

    // Each signal connection has one of its own, deleted by free_choice when the closure goes.
    struct ChoiceData {
        Shown* shown;
        std::string action;
    };

    // Runs inside gtk_widget_destroy(), so whoever called that comes back to a deleted Shown.
    static void on_dialog_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Shown*>(data);
        guarded("dialog", [&] {
            // The timers act on this dialog only, so they end with it.
            if (self->fade_source) g_source_remove(self->fade_source);
            self->owner->clock_.cancel(self->close_timer);
            if (self->owner->current_ == self->dialog) self->owner->current_ = nullptr;
            self->owner->ctx_.dialog_open.store(false);  // set_dialog_closed
        });
        delete self;
    }

    static gboolean fade_in(gpointer data) {
        auto* self = static_cast<Shown*>(data);
        bool again = false;
        guarded("dialog", [&] {
            double opacity = gtk_widget_get_opacity(self->dialog);
            if (opacity < 1.0) {
                // From 0.0, steps of 0.1 every 20 ms reach full opacity after about ten ticks,
                // some 200 ms; the next tick finds 1.0 and ends the timer.
                gtk_widget_set_opacity(self->dialog, std::min(opacity + 0.1, 1.0));
                again = true;
            }
        });
        if (!again) self->fade_source = 0;
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    bool close_dialog_if_visible() {
        // Cleared before the destroy, whose handler would otherwise cancel the timer that is
        // running right now; cancel() ignores 0. After the destroy `this` is deleted, so only a
        // constant is returned.
        close_timer = 0;
        if (dialog && gtk_widget_get_visible(dialog)) gtk_widget_destroy(dialog);
        return false;
    }

    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<Shown*>(data);
        bool handled = false;
        guarded("dialog", [&] {
            const char* name = gdk_keyval_name(event->keyval);
            // Leaves only the lambda: `handled` stays false and GTK goes on with the key.
            if (!name || !*name) return;
            if (const char* action = key_action(name)) {
                // `self` is deleted when this returns, so only the local `handled` is touched
                // afterwards. The null prefix means a choice by key logs no line here.
                self->owner->choose(self, action, nullptr);
                handled = true;
            }
        });
        return handled;
    }

    static void on_action_row_activated(GtkListBoxRow*, gpointer data) {
        auto* c = static_cast<ChoiceData*>(data);
        guarded("dialog", [&] { c->shown->owner->choose(c->shown, c->action, "Action row activated: "); });
    }

    static void on_action_button_clicked(GtkButton*, gpointer data) {
        auto* c = static_cast<ChoiceData*>(data);
        guarded("dialog", [&] { c->shown->owner->choose(c->shown, c->action, "Selected action: "); });
    }

    static void free_choice(gpointer data, GClosure*) { delete static_cast<ChoiceData*>(data); }

    GtkWidget* create_action_button(const Choice& choice) {
        GtkWidget* button = gtk_button_new();
        GtkWidget* grid = gtk_grid_new();
        gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
        gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
        GtkWidget* icon = gtk_image_new_from_icon_name(icon_in_theme(choice).c_str(), GTK_ICON_SIZE_DIALOG);
        // The icon spans both rows of the first column, beside the label above and the description
        // below.
        gtk_grid_attach(GTK_GRID(grid), icon, 0, 0, 1, 2);
        GtkWidget* label = gtk_label_new(nullptr);
        // The label is parsed as markup and not escaped, so a label in action_map with "&" or "<"
        // would have to be written as an entity.
        gtk_label_set_markup(GTK_LABEL(label), (std::string("<b>") + choice.label + "</b>").c_str());
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), label, 1, 0, 1, 1);
        GtkWidget* description = gtk_label_new(choice.description);
        gtk_widget_set_halign(description, GTK_ALIGN_START);
        gtk_style_context_add_class(gtk_widget_get_style_context(description), "dim-label");
        gtk_grid_attach(GTK_GRID(grid), description, 1, 1, 1, 1);
        gtk_container_add(GTK_CONTAINER(button), grid);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(button, TRUE);
        gtk_widget_set_margin_top(button, 6);
        gtk_widget_set_margin_bottom(button, 6);
        gtk_widget_set_margin_start(button, 12);
        gtk_widget_set_margin_end(button, 12);
        g_signal_connect_data(button, "clicked", G_CALLBACK(on_action_button_clicked),
                              new ChoiceData{this, choice.action}, free_choice, GConnectFlags(0));
        return button;
    }

    void build() {
        // "use-header-bar" can be set only at construction, and gtk_dialog_get_header_bar() below
        // returns null without it.
        dialog = GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "title", "Power Options", "use-header-bar", 1, nullptr));
        GtkWindow* window = GTK_WINDOW(dialog);
        gtk_window_set_default_size(window, 400, -1);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
        gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
        gtk_window_set_icon_name(window, "system-shutdown");
        gtk_window_set_modal(window, TRUE);
        GtkHeaderBar* header = GTK_HEADER_BAR(gtk_dialog_get_header_bar(GTK_DIALOG(dialog)));
        gtk_header_bar_set_show_close_button(header, TRUE);
        gtk_header_bar_set_title(header, "Power Options");
        gtk_header_bar_set_subtitle(header, "What would you like to do?");
        // Connected before the rest is built, so that destroying the dialog from here on also
        // frees this object.
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), this);

        GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(content), 0);
        gtk_widget_set_margin_bottom(content, 12);

        GtkWidget* list = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
        gtk_style_context_add_class(gtk_widget_get_style_context(list), "content");
        gtk_widget_set_margin_top(list, 12);
        gtk_widget_set_margin_start(list, 12);
        gtk_widget_set_margin_end(list, 12);
        for (const Choice& choice : action_map) {
            GtkWidget* row = gtk_list_box_row_new();
            gtk_widget_set_can_focus(row, TRUE);
            gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
            gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
            // The row and the button in it are separate ways in: the keyboard activates the
            // focused row, a click goes to the button. They cannot share one ChoiceData, since
            // each closure deletes its own.
            g_signal_connect_data(row, "activate", G_CALLBACK(on_action_row_activated),
                                  new ChoiceData{this, choice.action}, free_choice, GConnectFlags(0));
            gtk_container_add(GTK_CONTAINER(row), create_action_button(choice));
            gtk_container_add(GTK_CONTAINER(list), row);
        }
        gtk_container_add(GTK_CONTAINER(content), list);
        if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0))
            gtk_widget_grab_focus(GTK_WIDGET(first));
        // A connected handler runs before the window's own key handling, so the shortcut letters
        // work whichever row has the focus.
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key_press), this);
        gtk_widget_show_all(dialog);
        gtk_widget_set_opacity(dialog, 0.0);
        fade_source = g_timeout_add(20, fade_in, this);
        // Running out of time closes the dialog without any action. OptionsDialogRunner ends the
        // program after 75 seconds, which leaves 15 for start-up and closing.
        close_timer = owner->clock_.add_seconds(60, [this] { return close_dialog_if_visible(); });
    }
};

PowerOptionsDialog::PowerOptionsDialog(EventsContext& ctx, std::function<void(const std::string&)> execute_action,
                                       LoopClock clock)
    : ctx_(ctx), execute_action_(std::move(execute_action)), clock_(std::move(clock)) {}

// The members are still alive in the destructor's body, and the destroy handler needs ctx_ and
// clock_.
PowerOptionsDialog::~PowerOptionsDialog() { dismiss(); }

bool PowerOptionsDialog::show_action_selection_dialog() {
    // Started before the session's display was set, or from a text console:
    // GTK could not open a display, and building a window would abort.
    if (!gdk_display_get_default()) {
        log_line("No display to show the Power Options dialog on, ignoring request");
        return false;
    }
    if (ctx_.dialog_open.load()) {
        log_line("Dialog already open, ignoring request");
        return false;
    }
    ctx_.dialog_open.store(true);
    // Belongs to its window from build() on; the destroy handler deletes it, so there is no delete
    // here.
    auto* shown = new Shown{this};
    shown->build();
    current_ = shown->dialog;
    return false;
}

// Closes without running an action. A second call does nothing, as the destroy handler has reset
// current_.
void PowerOptionsDialog::dismiss() {
    if (current_) gtk_widget_destroy(current_);  // its destroy handler ends the timers and clears dialog_open
}

// `action` is taken by value because destroying the window deletes `shown` and may free the
// handler's data; after that only the copy and the owner's own members are used.
void PowerOptionsDialog::choose(Shown* shown, std::string action, const char* log_prefix) {
    if (log_prefix) log_line(log_prefix + action);
    // The dialog goes first, so `dialog_open` is already false when the action runs.
    gtk_widget_destroy(shown->dialog);
    execute_action_(action);
}

}  // namespace pellum::pm
