#include "pages/language/oobe_pages.hpp"

OOBEPages::OOBEPages(std::function<void()> on_complete_callback)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), on_complete(std::move(on_complete_callback)) {}

OOBEPages::~OOBEPages() = default;

void OOBEPages::_clear(Gtk::Container& container) {
    for (Gtk::Widget* child : container.get_children()) container.remove(*child);
}

#include <cstdlib>

#include "core/log.hpp"

void OOBEPages::show_page(const std::string& name, const std::function<void()>& build_fn) {
    show_all();
    Gtk::Widget* page = stack.get_child_by_name(name);
    if (!page && build_fn) {
        build_fn();
        page = stack.get_child_by_name(name);
    }
    if (!page) {
        pellum::log_line("[OOBE] Missing Stack page: '" + name + "'. Falling back to 'kbd'.");
        if (stack.get_child_by_name("kbd")) stack.set_visible_child("kbd");
        return;
    }
    stack.set_visible_child(name);
}

std::string OOBEPages::get_current_language() const {
    const char* lang = std::getenv("LANG");
    std::string v = lang ? lang : "";
    v = v.substr(0, v.find('.'));
    if (v.empty() || v == "C") return "en_US";
    return v;
}
