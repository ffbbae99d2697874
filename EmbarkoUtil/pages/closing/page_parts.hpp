#pragma once
// Widget pieces the closing pages share: their centred boxes, a button that
// names the next page, and the spinner of the two wait pages.
#include <string>

namespace Gtk {
class Box;
class Button;
class Stack;
}  // namespace Gtk

namespace closing_parts {

// A vertical box centred both ways.
Gtk::Box* centred_column(int spacing);
// A horizontal box centred horizontally.
Gtk::Box* centred_row(int spacing);
// A button labelled with the text of `label_key` that shows `target`.
Gtk::Button* page_button(Gtk::Stack& stack, const std::string& label_key, const std::string& target);
// Fills an emptied page box with a turning 64 px spinner above a title.
void fill_wait_page(Gtk::Box& page, const std::string& title_key);

}  // namespace closing_parts
