#pragma once
// The code a keyboard list row stands for, kept on the row object itself
// under a name ("layout_code", "variant_code") so Next can read it back.
#include <string>

#include <gtkmm/listboxrow.h>

namespace keyboard_row {

inline constexpr const char* kLayoutCode = "layout_code";
inline constexpr const char* kVariantCode = "variant_code";

void set_code(Gtk::ListBoxRow& row, const char* key, const std::string& code);
// The empty text for a row that carries no such code.
std::string code(Gtk::ListBoxRow& row, const char* key);

}  // namespace keyboard_row
