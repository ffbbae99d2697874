#pragma once
// The heading and body-text labels every screen of the wizard uses.
#include <gtkmm/label.h>

class HeaderLabel : public Gtk::Label {
public:
    explicit HeaderLabel(const Glib::ustring& text);
    void set_properties();
};

class Header2Label : public Gtk::Label {
public:
    explicit Header2Label(const Glib::ustring& text);
    void set_properties();
};

class ParagraphLabel : public Gtk::Label {
public:
    explicit ParagraphLabel(const Glib::ustring& text, Gtk::Justification align = Gtk::JUSTIFY_LEFT);
    void set_properties();
    Gtk::Justification align;
};
