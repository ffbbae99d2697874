// An in-process driver for the wizard's page flow, loaded as a GTK module
// (GTK_MODULES=/path/to/this.so), so the wizard runs unchanged. It follows a
// script of user actions, clicking what a user would click once it shows,
// writes a screenshot of the screen where asked, and measures how long the
// main loop was blocked around each action: a 1 ms timer's lateness.
//
// Environment:
//   PELLUM_FLOW_SCRIPT  the script, one step per line:
//     click LABEL        wait for a shown, sensitive button labelled LABEL
//                        (or holding a label LABEL) and click it
//     try MS LABEL       the same, but go on after MS milliseconds without it
//     see TEXT           wait until a label TEXT shows
//     see-key KEY        wait until a label shows the wizard's translation of
//                        KEY (its translation component's str_tr), so a script
//                        names a text in whatever language the wizard shows
//     list               wait until a list with a selected row shows
//     row                activate the selected row of the shown list
//     pick TEXT          select the row of the shown list that holds TEXT
//     quit               end the program (status 0) once the steps before ran
//     switch             flip the shown switch
//     focus-return       the main window loses the focus and gets it back
//     shot NAME          once the screen is still and the main window has drawn
//                        a frame since, save NN-NAME.png (a picture that cannot
//                        be written ends the program with status 1)
//     wait MS            do nothing for MS milliseconds
//   PELLUM_FLOW_SHOTS   folder for the screenshots
//   PELLUM_FLOW_REPORT  file for the measurements (else standard error)
//
// Each transition is named by the page it starts on (the shown stack page's
// name, as "kbd: click Next"); the start is measured up to the first page
// the script waits for, and from there to the first action.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <link.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    std::string verb;
    std::string arg;
    long ms = 0;
};

struct Driver {
    std::vector<Step> steps;
    size_t next = 0;
    std::string shots;
    FILE* report = stderr;
    int shot_no = 0;
    Clock::time_point step_started = Clock::now();
    Clock::time_point last_change = Clock::now();  // last action or visible change
    // The loop watch.
    Clock::time_point last_tick = Clock::now();
    double worst_ms = 0;       // longest block since the last action
    // The action whose transition is being measured; first the start-up
    // (the shell's stages and the page container's construction).
    std::string pending = "start to the first page";
    bool at_start = true;
    double pending_handler_ms = 0;
    // A shot asks the main window for a frame and waits for its end.
    bool frame_asked = false;
    bool frame_drawn = false;
    GdkFrameClock* watched_clock = nullptr;
};

Driver* driver = nullptr;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

gboolean on_tick(gpointer) {
    const auto now = Clock::now();
    const double late = ms_between(driver->last_tick, now) - 1.0;
    if (late > driver->worst_ms) driver->worst_ms = late;
    driver->last_tick = now;
    return G_SOURCE_CONTINUE;
}

// Ends the measurement of the previous action's transition.
void close_transition() {
    if (driver->pending.empty()) return;
    std::fprintf(driver->report, "%-40s handler %8.1f ms   longest block %8.1f ms\n", driver->pending.c_str(),
                 driver->pending_handler_ms, driver->worst_ms);
    std::fflush(driver->report);
    driver->pending.clear();
}

bool shown(GtkWidget* w) { return gtk_widget_get_mapped(w) && gtk_widget_is_sensitive(w); }

bool holds_label(GtkWidget* w, const std::string& text) {
    if (GTK_IS_LABEL(w)) return text == gtk_label_get_text(GTK_LABEL(w));
    if (!GTK_IS_CONTAINER(w)) return false;
    bool found = false;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k && !found; k = k->next) found = holds_label(GTK_WIDGET(k->data), text);
    g_list_free(kids);
    return found;
}

template <typename Pred>
GtkWidget* find_in(GtkWidget* w, Pred pred) {
    if (!gtk_widget_get_mapped(w)) return nullptr;
    if (pred(w)) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k && !found; k = k->next) found = find_in(GTK_WIDGET(k->data), pred);
    g_list_free(kids);
    return found;
}

template <typename Pred>
GtkWidget* find(Pred pred) {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) found = find_in(GTK_WIDGET(t->data), pred);
    g_list_free(tops);
    return found;
}

GtkWidget* main_window() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(t->data)) && gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL)
            found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
}

// The name of the page on screen: the shown stack's visible page, else "".
std::string page_name() {
    GtkWidget* stack = find([](GtkWidget* w) { return GTK_IS_STACK(w); });
    const char* name = stack ? gtk_stack_get_visible_child_name(GTK_STACK(stack)) : nullptr;
    return name ? name : "";
}

// The start ends where the first page shows; what follows up to the first
// action is measured on its own.
void first_page_shown() {
    if (!driver->at_start) return;
    driver->at_start = false;
    close_transition();
    const std::string page = page_name();
    driver->pending = (page.empty() ? "first page" : page) + ": until the first action";
    driver->pending_handler_ms = 0;
    driver->worst_ms = 0;
}

void focus_change(GtkWidget* window, bool in) {
    GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
    ev->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->focus_change.send_event = TRUE;
    ev->focus_change.in = in;
    gtk_widget_send_focus_change(window, ev);
    gdk_event_free(ev);
}

void save_shot(const std::string& name) {
    // What was drawn has reached the server before it is read back.
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* root = gdk_get_default_root_window();
    const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    char file[512];
    std::snprintf(file, sizeof file, "%s/%02d-%s.png", driver->shots.c_str(), ++driver->shot_no, name.c_str());
    GError* error = nullptr;
    const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
    if (!saved) {
        std::fprintf(stderr, "flow: the picture %s could not be written: %s\n", file,
                     error ? error->message : "the screen could not be read");
        std::fflush(nullptr);
        _exit(1);
    }
}

void on_after_paint(GdkFrameClock*, gpointer) {
    if (driver->frame_asked) driver->frame_drawn = true;
}

// True once the shown main window has drawn a whole frame asked for now: the
// page is on the screen, not only mapped.
bool frame_drawn_since_asked() {
    GtkWidget* win = main_window();
    GdkWindow* gdk_win = win ? gtk_widget_get_window(win) : nullptr;
    if (!gdk_win || !gdk_window_is_viewable(gdk_win)) return false;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gdk_win);
    if (clock != driver->watched_clock) {
        driver->watched_clock = clock;
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
        driver->frame_asked = false;
    }
    if (!driver->frame_asked) {
        driver->frame_asked = true;
        driver->frame_drawn = false;
        gtk_widget_queue_draw(win);
        return false;
    }
    if (!driver->frame_drawn) return false;
    driver->frame_asked = false;
    return true;
}

// The wizard's own translation of `key`, through the translation component it
// has loaded (the same instance, so in its current language); the key itself
// until the component is there.
std::string translated(const std::string& key) {
    using TrFn = const char* (*)(const char*);
    static TrFn tr = nullptr;
    if (!tr) {
        std::string path;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                if (!info->dlpi_name || !g_str_has_suffix(info->dlpi_name, "/libpellum-translation.so")) return 0;
                *static_cast<std::string*>(out) = info->dlpi_name;
                return 1;
            },
            &path);
        void* lib = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib) tr = reinterpret_cast<TrFn>(dlsym(lib, "str_tr"));
        if (!tr) return key;
    }
    const char* text = tr(key.c_str());
    return text ? text : key;
}

// Runs `act` on the found widget as one user action, measuring the handler.
template <typename Act>
void act_on(GtkWidget* w, const std::string& action, Act act) {
    close_transition();
    driver->at_start = false;
    const std::string page = page_name();
    const std::string what = page.empty() ? action : page + ": " + action;
    driver->pending = what;
    driver->worst_ms = 0;
    const auto t0 = Clock::now();
    std::fprintf(driver->report, "# %s\n", what.c_str());
    std::fflush(driver->report);
    act(w);
    driver->pending_handler_ms = ms_between(t0, Clock::now());
    driver->last_change = Clock::now();
}

// One attempt at the current step; true when it is done.
bool attempt(const Step& s) {
    const auto now = Clock::now();
    if (s.verb == "click" || s.verb == "try") {
        GtkWidget* b = find([&](GtkWidget* w) { return GTK_IS_BUTTON(w) && shown(w) && holds_label(w, s.arg); });
        if (b) {
            act_on(b, "click " + s.arg, [](GtkWidget* w) { gtk_button_clicked(GTK_BUTTON(w)); });
            return true;
        }
        return s.verb == "try" && ms_between(driver->step_started, now) > s.ms;
    }
    if (s.verb == "see" || s.verb == "see-key" || s.verb == "list") {
        const std::string text = s.verb == "see-key" ? translated(s.arg) : s.arg;
        GtkWidget* w = s.verb != "list" ? find([&](GtkWidget* w) { return GTK_IS_LABEL(w) && holds_label(w, text); })
                                        : find([](GtkWidget* w) {
                                             return GTK_IS_LIST_BOX(w) && gtk_list_box_get_selected_row(GTK_LIST_BOX(w));
                                         });
        if (!w) return false;
        driver->last_change = now;
        first_page_shown();
        return true;
    }
    if (s.verb == "row") {
        GtkWidget* list = find([](GtkWidget* w) { return GTK_IS_LIST_BOX(w) && gtk_list_box_get_selected_row(GTK_LIST_BOX(w)); });
        if (!list) return false;
        act_on(list, "row", [](GtkWidget* w) {
            gtk_widget_activate(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(w))));
        });
        return true;
    }
    if (s.verb == "pick") {
        GtkWidget* row = find([&](GtkWidget* w) { return GTK_IS_LIST_BOX_ROW(w) && holds_label(w, s.arg); });
        if (!row) return false;
        act_on(row, "pick " + s.arg, [](GtkWidget* w) {
            GtkWidget* list = gtk_widget_get_parent(w);
            gtk_list_box_select_row(GTK_LIST_BOX(list), GTK_LIST_BOX_ROW(w));
            gtk_widget_grab_focus(w);  // scrolls it into view
        });
        return true;
    }
    if (s.verb == "quit") {
        close_transition();
        std::fflush(nullptr);
        _exit(0);
    }
    if (s.verb == "switch") {
        GtkWidget* sw = find([](GtkWidget* w) { return GTK_IS_SWITCH(w) && shown(w); });
        if (!sw) return false;
        act_on(sw, "switch", [](GtkWidget* w) { gtk_switch_set_active(GTK_SWITCH(w), !gtk_switch_get_active(GTK_SWITCH(w))); });
        return true;
    }
    if (s.verb == "focus-return") {
        GtkWidget* win = main_window();
        if (!win) return false;
        act_on(win, "focus-return", [](GtkWidget* w) {
            focus_change(w, false);
            focus_change(w, true);
        });
        return true;
    }
    if (s.verb == "shot") {
        // The stack slides for 240 ms; wait for a still screen.
        if (ms_between(driver->last_change, now) < 900) return false;
        if (!frame_drawn_since_asked()) return false;
        if (!driver->shots.empty()) save_shot(s.arg);
        return true;
    }
    if (s.verb == "wait") return ms_between(driver->step_started, now) > s.ms;
    return true;  // unknown verbs are skipped
}

gboolean on_poll(gpointer) {
    if (driver->next >= driver->steps.size()) {
        close_transition();
        return G_SOURCE_REMOVE;
    }
    if (attempt(driver->steps[driver->next])) {
        ++driver->next;
        driver->step_started = Clock::now();
    }
    return G_SOURCE_CONTINUE;
}

std::vector<Step> read_script(const char* path) {
    std::vector<Step> steps;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Step s;
        words >> s.verb;
        if (s.verb == "try" || s.verb == "wait") words >> s.ms;
        std::getline(words >> std::ws, s.arg);
        steps.push_back(s);
    }
    return steps;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* script = std::getenv("PELLUM_FLOW_SCRIPT");
    if (!script) return;
    driver = new Driver;
    driver->steps = read_script(script);
    if (const char* shots = std::getenv("PELLUM_FLOW_SHOTS")) {
        // Numbering goes on from the pictures already there (a second run).
        driver->shots = shots;
        if (GDir* dir = g_dir_open(shots, 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir))
                if (g_str_has_suffix(name, ".png")) ++driver->shot_no;
            g_dir_close(dir);
        }
    }
    if (const char* report = std::getenv("PELLUM_FLOW_REPORT"))
        if (FILE* f = std::fopen(report, "w")) driver->report = f;
    g_timeout_add_full(G_PRIORITY_HIGH, 1, on_tick, nullptr, nullptr);
    g_timeout_add(20, on_poll, nullptr);
}
