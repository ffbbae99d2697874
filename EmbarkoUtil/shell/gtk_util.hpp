#pragma once
// Small GTK helpers the shell's stages share.
#include <functional>

#include <gtkmm/container.h>
#include <gtkmm/widget.h>

namespace shell {

// Runs `fn` (inside the error boundary) when the widget's "destroy" signal
// comes; by then GTK has already taken the widget out of its parent.
void connect_destroy(Gtk::Widget& widget, std::function<void()> fn);

// gtk_widget_destroy: the widget leaves its parent and, when nothing else
// holds it, is freed. The caller must not touch it afterwards.
void destroy_widget(Gtk::Widget& widget);

// Destroys every child of `container`, in list order.
void destroy_children(Gtk::Container& container);

// Runs `fn` once after `seconds` (GLib's second-granularity timer), inside
// the error boundary.
sigc::connection timeout_once_seconds(unsigned seconds, std::function<void()> fn);

}  // namespace shell
