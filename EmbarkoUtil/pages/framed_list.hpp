#pragma once
// The one look and behaviour of the wizard's selection lists: a large icon,
// a framed scrolled list with a divider above every row but the first, and
// the preselected row centred once the page is laid out.
#include <gtkmm/box.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>

namespace framedlist {

// The frame (style class "lang-frame") around a scrolled window that never
// scrolls sideways, holding `list` with single selection and dividers. Sets
// `scrolled` to that window.
Gtk::Box& frame(Gtk::ListBox& list, Gtk::ScrolledWindow*& scrolled);

// Packs the icon and the frame into `page` and puts `list` (single selection,
// dividers) in the frame. Returns the scrolled window around it.
Gtk::ScrolledWindow& pack(Gtk::Box& page, Gtk::ListBox& list);

// Row header callback: no divider on the first row, one divider on every other row.
void header_func(Gtk::ListBoxRow* row, Gtk::ListBoxRow* before);

// A row of `text` on the left, with optional muted labels packed at the right end.
Gtk::Box& row_box(Gtk::ListBoxRow& row, const std::string& text);
void add_end_label(Gtk::Box& box, const std::string& text, double opacity);

// The adjustment value that centres a row: max(0, y - (view - height) / 2).
double scroll_target(double row_y, double row_height, double view_height);
// Queues one idle callback that centres `row` in `scrolled`; it keeps both
// widgets alive until it has run, so a rebuild in between is harmless.
void queue_scroll_to_selection(Gtk::ScrolledWindow& scrolled, Gtk::ListBoxRow& row);

}  // namespace framedlist
