/*
 * Keeps a heap copy of a code on a list row as named object data, freed with the row or on
 * replacement, and reads it back by value.
 */
#include "pages/keyboard/keyboard_row.hpp"

namespace keyboard_row {

void set_code(Gtk::ListBoxRow& row, const char* key, const std::string& code) {
    row.set_data(Glib::Quark(key), new std::string(code), [](void* p) { delete static_cast<std::string*>(p); });
}

std::string code(Gtk::ListBoxRow& row, const char* key) {
    auto* value = static_cast<std::string*>(row.get_data(Glib::QueryQuark(key)));
    return value ? *value : std::string();
}

}  // namespace keyboard_row
