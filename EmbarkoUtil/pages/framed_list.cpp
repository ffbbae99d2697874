/*
 * Builds the framed, scrolling selection lists and centres a chosen row in them. pack() puts an
 * icon above what frame() makes, and frame() installs header_func() so that GTK asks for dividers
 * as rows come and go. Callers then fill the list, with row_box() and add_end_label() or rows of
 * their own, select a row and call queue_scroll_to_selection(). That last step waits for an idle
 * callback because it needs sizes that exist only after layout.
 */
#include "pages/framed_list.hpp"

#include <algorithm>

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/viewport.h>

#include "core/main_loop.hpp"

namespace framedlist {

// The list is the caller's and must not have a parent yet. Each call makes new managed containers
// around it, so the returned box has to be packed somewhere to gain an owner.
Gtk::Box& frame(Gtk::ListBox& list, Gtk::ScrolledWindow*& scrolled) {
    auto* framebox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    framebox->get_style_context()->add_class("lang-frame");

    scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    framebox->pack_start(*scrolled, true, true, 0);

    list.set_selection_mode(Gtk::SELECTION_SINGLE);
    // A viewport of our own rather than the one the scrolled window would
    // make: ours hands the list back on a rebuild instead of destroying it.
    auto* viewport = Gtk::make_managed<Gtk::Viewport>(scrolled->get_hadjustment(), scrolled->get_vadjustment());
    viewport->add(list);
    scrolled->add(*viewport);
    // Before any row exists, so every row gets its header as it is added.
    list.set_header_func(sigc::ptr_fun(&header_func));
    return *framebox;
}

Gtk::ScrolledWindow& pack(Gtk::Box& page, Gtk::ListBox& list) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("preferences-desktop-locale", Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(128);
    icon->set_halign(Gtk::ALIGN_CENTER);
    page.pack_start(*icon, false, false, 0);

    // Filled in by frame() through its reference parameter, so it is set by the time it is
    // dereferenced below.
    Gtk::ScrolledWindow* scrolled = nullptr;
    page.pack_start(frame(list, scrolled), true, true, 0);
    return *scrolled;
}

void header_func(Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
    if (!row) return;
    // A row that has become the first, after an insertion, removal or sort, may still carry a
    // divider from its earlier place; a null header removes it.
    if (!before) {
        gtk_list_box_row_set_header(row->gobj(), nullptr);
        return;
    }
    // GTK calls this again whenever the neighbours change. Keeping the existing divider avoids
    // building a new widget each time.
    if (row->get_header()) return;
    auto* divider = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    divider->get_style_context()->add_class("lang-divider");
    divider->set_size_request(-1, 1);
    row->set_header(*divider);
}

Gtk::Box& row_box(Gtk::ListBoxRow& row, const std::string& text) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    box->get_style_context()->add_class("lang-row");
    auto* name = Gtk::make_managed<Gtk::Label>(text);
    name->set_xalign(0.0);
    name->set_hexpand(true);
    box->pack_start(*name, true, true, 0);
    row.add(*box);
    return *box;
}

// Packed from the end, so the first label added sits furthest right and later ones go to its left.
void add_end_label(Gtk::Box& box, const std::string& text, double opacity) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_opacity(opacity);
    box.pack_end(*label, false, false, 0);
}

// With a 300 px view and a 40 px row at y = 500 the result is 500 - 130 = 370, which leaves 130 px
// on either side. A row at y = 20 would give -110 and is held at 0. The lower end alone is limited
// here; the adjustment itself clamps a value beyond its upper end.
double scroll_target(double row_y, double row_height, double view_height) {
    return std::max(0.0, row_y - (view_height - row_height) / 2.0);
}

namespace {
// Owns one reference to each widget, taken in queue_scroll_to_selection() and given back in
// free_job().
struct ScrollJob {
    GtkWidget* scrolled;
    GtkWidget* row;
};

gboolean run_scroll(gpointer data) {
    auto* job = static_cast<ScrollJob*>(data);
    pellum::guarded("scroll_to_selection", [job] {
        // A rebuild in between destroyed the scrolled window: nothing to centre.
        if (!gtk_bin_get_child(GTK_BIN(job->scrolled))) return;
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(job->scrolled));
        GtkAllocation row_alloc;
        gtk_widget_get_allocation(job->row, &row_alloc);
        double view_h = gtk_widget_get_allocated_height(job->scrolled);
        gtk_adjustment_set_value(adj, scroll_target(row_alloc.y, row_alloc.height, view_h));
    });
    return G_SOURCE_REMOVE;
}

// The source's destroy notify: GLib calls it once the source is removed, whether or not
// run_scroll() ever ran, so the references are released here and not in the callback.
void free_job(gpointer data) {
    auto* job = static_cast<ScrollJob*>(data);
    g_object_unref(job->scrolled);
    g_object_unref(job->row);
    delete job;
}
}  // namespace

void queue_scroll_to_selection(Gtk::ScrolledWindow& scrolled, Gtk::ListBoxRow& row) {
    auto* job = new ScrollJob{GTK_WIDGET(g_object_ref(scrolled.gobj())), GTK_WIDGET(g_object_ref(row.gobj()))};
    // The default idle priority comes after GTK's own resize and redraw work, so pending layout is
    // done first and run_scroll() reads real positions. Run at once, a new row would still have
    // its placeholder allocation.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_scroll, job, free_job);
}

}  // namespace framedlist
