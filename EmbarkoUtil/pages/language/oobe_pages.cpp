#include "pages/language/oobe_pages.hpp"

OOBEPages::OOBEPages(std::function<void()> on_complete_callback)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), on_complete(std::move(on_complete_callback)) {}

OOBEPages::~OOBEPages() = default;

void OOBEPages::_clear(Gtk::Container& container) {
    for (Gtk::Widget* child : container.get_children()) container.remove(*child);
}
