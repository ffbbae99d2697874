#pragma once
// Small GTK helpers the shell's stages share.
#include <functional>
#include <memory>
#include <string>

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

// pellum::run_worker for work nobody asks for a second time (a check, a
// countdown, a list a page waits for): when the thread cannot start (a
// thread limit), the start is tried again each second while `alive` holds.
void run_worker_retrying(const std::string& name, std::function<void()> fn, std::weak_ptr<const bool> alive);

}  // namespace shell
