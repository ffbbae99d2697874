/*
 * Labels that take their text and then their look on construction: headings differ in font size,
 * 20 against 16, and paragraphs wrap.
 */
#include "shell/labels.hpp"

#include <pangomm/fontdescription.h>

HeaderLabel::HeaderLabel(const Glib::ustring& text) {
    set_text(text);
    set_properties();
}

void HeaderLabel::set_properties() {
    // override_font is gtkmm's modify_font: the label's own font.
    override_font(Pango::FontDescription("heavy 20"));
}

Header2Label::Header2Label(const Glib::ustring& text) {
    set_text(text);
    set_properties();
}

void Header2Label::set_properties() { override_font(Pango::FontDescription("heavy 16")); }

ParagraphLabel::ParagraphLabel(const Glib::ustring& text, Gtk::Justification align_) : align(align_) {
    set_text(text);
    set_properties();
}

// Reads the public align field, so a later change to it shows only after another call.
void ParagraphLabel::set_properties() {
    set_line_wrap_mode(Pango::WRAP_WORD);
    set_line_wrap(true);
    set_justify(align);
}
